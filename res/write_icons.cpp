// Writes icon 128 as PNG files for installation: vantreo-16.png, vantreo-32.png, vantreo-100.png.
#include "res/ArtPainter.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

// Exits with 2 on a wrong argument count and with 1 at the first failed save, leaving earlier
// images in place.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_icons OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int size : {16, 32, 100}) {
        const QString path = out.filePath(QStringLiteral("vantreo-%1.png").arg(size));
        // The suffix selects the PNG format. The folder must already exist, since nothing here
        // creates it.
        if (!res::ArtPainter::Icon(size).save(path)) {
            std::fprintf(stderr, "write_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

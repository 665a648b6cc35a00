#include "app/CRecoverApp.h"

#include "app/CRecoverDlg.h"
#include "app/QtDialogServices.h"
#include "app/QtText.h"
#include "os/DriveTable.h"
#include "res/VersionInfo.h"

#include <QCommandLineParser>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <memory>

CRecoverApp::CRecoverApp(int& argc, char** argv) : QApplication(argc, argv) {
    const res::VersionInfo& version = res::VersionInfo::Program();
    setApplicationName(QStringLiteral("vantreo"));
    setApplicationVersion(
        QStringLiteral("%1.%2.%3.%4").arg(version.major).arg(version.minor).arg(version.patch).arg(version.build));
    setDesktopFileName(QStringLiteral("vantreo"));
    // A metric twin where Arial itself is not installed.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

std::vector<CRecoverApp::RefusedImage> CRecoverApp::AddDrives(os::DriveTable& drives, const QStringList& images,
                                                              const std::string& sysRoot, const std::string& devRoot) {
    std::vector<RefusedImage> refused;
    for (const QString& image : images) {
        // Tried on a table of its own first: an image none of whose volumes can be read would
        // take letters that the images after it should have.
        os::DriveTable trial;
        RefusedImage why{image};
        if (!trial.AddImage(image.toStdString(), &why.error)) {
            refused.push_back(why);
            continue;
        }
        bool readable = false;
        for (const os::DriveEntry& entry : trial.Entries()) {
            std::unique_ptr<os::Device> device = trial.OpenDevice(entry.letter, &why.error);
            if (!device) continue;
            const ntfs::VolumeReader probe(std::move(device));
            why.error = 0;
            why.status = probe.status;
            readable = probe.valid;
            if (readable) break;
        }
        if (!readable || !drives.AddImage(image.toStdString(), &why.error)) refused.push_back(why);
    }
    drives.AddBlockDevices(sysRoot, devRoot);
    return refused;
}

bool CRecoverApp::InitInstance() {
    const res::VersionInfo& version = res::VersionInfo::Program();
    QCommandLineParser parser;
    parser.setApplicationDescription(app::QtText::FromUtf8(version.comments));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("image"),
                                 QStringLiteral("Image files (or partitioned disk images) to offer after the drives."),
                                 QStringLiteral("[image...]"));
    if (!parser.parse(arguments())) {
        std::fprintf(stderr, "vantreo: %s\n", qPrintable(parser.errorText()));
        exitCode_ = 2;
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();

    // Qt's own dialogs (the file dialog's buttons, for one) speak the user's language.
    auto* qtTexts = new QTranslator(this);
    if (qtTexts->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTexts);

    os::DriveTable drives;
    const QStringList images = parser.positionalArguments();
    const auto refused = AddDrives(drives, images);

    app::QtDialogServices services;
    CRecoverDlg dialog(drives, services, !images.isEmpty());
    for (const RefusedImage& image : refused) dialog.NoteRefusedImage(image.path, image.error, image.status);
    dialog.exec();
    if (dialog.ClosedByCheck()) exitCode_ = 1;
    return false;
}

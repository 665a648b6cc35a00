/*
 * Paints the artwork in 32-bit ARGB with smooth edges, then maps each pixel to a small fixed
 * palette. Marker and Icon draw inside a block of their own, so the painter has finished before
 * Quantize reads the pixels. MainIcon asks Icon for the three sizes it accepts and bundles them.
 * Nothing is cached: each call paints its image anew.
 */
#include "res/ArtPainter.h"

#include "res/ResourceId.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace res {
namespace {

constexpr int kMarkerWidth = 40;
constexpr int kMarkerHeight = 38;

// Nearest palette entry by squared distance; index 16, when present, stands for transparency.
QImage Quantize(const QImage& argb, const QList<QRgb>& palette, bool transparentEntry) {
    // An indexed image spends one byte on a pixel, so palette and transparent entry together may
    // not exceed 256 colours.
    QImage out(argb.size(), QImage::Format_Indexed8);
    QList<QRgb> table = palette;
    if (transparentEntry) table.push_back(qRgba(0, 0, 0, 0));
    out.setColorTable(table);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = src[x];
            if (transparentEntry && qAlpha(c) < 128) {
                // The transparent entry was appended after the palette, so its index equals
                // palette.size(): 16 for the small icons, 255 for the large one. Pixels with alpha
                // 128 or more are matched by colour alone and come out opaque.
                dst[x] = static_cast<uchar>(palette.size());
                continue;
            }
            int best = 0;
            long bestDistance = -1;
            for (int i = 0; i < palette.size(); ++i) {
                const long dr = qRed(c) - qRed(palette[i]);
                const long dg = qGreen(c) - qGreen(palette[i]);
                const long db = qBlue(c) - qBlue(palette[i]);
                const long d = dr * dr + dg * dg + db * db;
                // A negative bestDistance means nothing has been compared yet. The strict
                // comparison keeps the earliest of equally near entries.
                if (bestDistance < 0 || d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            dst[x] = static_cast<uchar>(best);
        }
    }
    return out;
}

// The emblem: a navy disc with a yellow ring, a white page and a green arrow turning back.
void PaintEmblem(QPainter& p, int size) {
    // Shapes are laid out on a 100-unit square and scaled: at size 16, s is 0.16 and the disc is
    // 15.68 pixels wide.
    const double s = size / 100.0;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 128));
    p.drawEllipse(QRectF(1 * s, 1 * s, 98 * s, 98 * s));
    p.setBrush(QColor(255, 255, 0));
    p.drawEllipse(QRectF(9 * s, 9 * s, 82 * s, 82 * s));
    p.setBrush(QColor(0, 0, 128));
    p.drawEllipse(QRectF(15 * s, 15 * s, 70 * s, 70 * s));

    QPainterPath page;
    page.moveTo(34 * s, 26 * s);
    page.lineTo(58 * s, 26 * s);
    page.lineTo(68 * s, 36 * s);
    page.lineTo(68 * s, 74 * s);
    page.lineTo(34 * s, 74 * s);
    page.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setBrush(QColor(192, 192, 192));
    QPainterPath fold;
    fold.moveTo(58 * s, 26 * s);
    fold.lineTo(58 * s, 36 * s);
    fold.lineTo(68 * s, 36 * s);
    fold.closeSubpath();
    p.drawPath(fold);

    QPen arrow(QColor(0, 128, 0), 7 * s, Qt::SolidLine, Qt::FlatCap);
    p.setPen(arrow);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise: from 200
    // degrees, at the left, over the top to the lower right. The arrow head below covers the
    // starting end.
    p.drawArc(QRectF(39 * s, 42 * s, 24 * s, 24 * s), 200 * 16, -250 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 128, 0));
    QPainterPath head;
    head.moveTo(33 * s, 52 * s);
    head.lineTo(47 * s, 52 * s);
    head.lineTo(40 * s, 62 * s);
    head.closeSubpath();
    p.drawPath(head);
}

}  // namespace

QList<QRgb> ArtPainter::SixteenColours() {
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

QImage ArtPainter::Marker(int resourceId) {
    if (resourceId < kStep1Marker || resourceId > kStep3Marker) return {};
    // The marker ids are consecutive, so 131 gives the digit 2.
    const int digit = resourceId - kStep1Marker + 1;

    // The surround is white; the window shows the colour of the first pixel as transparent.
    QImage argb(kMarkerWidth, kMarkerHeight, QImage::Format_ARGB32);
    argb.fill(Qt::white);
    {
        QPainter p(&argb);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(QColor(255, 255, 0));
        p.drawRoundedRect(QRectF(1.5, 1.5, kMarkerWidth - 3, kMarkerHeight - 3), 8, 8);
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(28);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(0, 0, kMarkerWidth, kMarkerHeight), Qt::AlignCenter, QString::number(digit));
    }
    return Quantize(argb, SixteenColours(), false);
}

QImage ArtPainter::Icon(int size) {
    if (size != 16 && size != 32 && size != 100) return {};
    QImage argb(size, size, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it must be filled before the emblem is painted
    // over it.
    argb.fill(Qt::transparent);
    {
        QPainter p(&argb);
        PaintEmblem(p, size);
    }
    if (size != 100) return Quantize(argb, SixteenColours(), true);

    // 256 colours: the 16 base colours, a 6x6x6 cube and grey steps.
    QList<QRgb> palette = SixteenColours();
    // Steps of 51 take six levels from 0 to 255. The cube's 216 colours bring the palette to 232.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) palette.push_back(qRgb(r * 51, g * 51, b * 51));
    // Adds 23 greys, from 10 to 230, and stops at 255 entries to leave the last index for
    // transparency.
    for (int i = 1; palette.size() < 255; ++i) palette.push_back(qRgb(i * 10, i * 10, i * 10));
    return Quantize(argb, palette, true);
}

QIcon ArtPainter::MainIcon() {
    QIcon icon;
    for (int size : {16, 32, 100}) icon.addPixmap(QPixmap::fromImage(Icon(size)));
    return icon;
}

}  // namespace res

#include "app/DialogUnits.h"

#include <QFontMetricsF>
#include <QtMath>

namespace app {
namespace {

// a * b / c rounded half away from zero, as the dialog manager rounds.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetricsF metrics(font);
    // The average width is that of the 52 Latin letters, rounded: (width / 26 + 1) / 2.
    const int width =
        qCeil(metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")));
    baseX_ = (width / 26 + 1) / 2;
    // The whole character cell, ascent plus descent, in whole pixels.
    baseY_ = qCeil(metrics.ascent() + metrics.descent());
}

int DialogUnits::ToPixelsX(int units) const { return MulDiv(units, baseX_, 4); }

int DialogUnits::ToPixelsY(int units) const { return MulDiv(units, baseY_, 8); }

QRect DialogUnits::ToPixels(int x, int y, int cx, int cy) const {
    // Position and size are mapped each on its own, as controls are created from a template.
    return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(cx), ToPixelsY(cy));
}

}  // namespace app

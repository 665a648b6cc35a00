#include "app/CellFont.h"

#include <QFontMetricsF>

namespace app {

QFont CellFont::Create(const QString& face, int cellHeight, int weight, bool italic) {
    QFont font(face);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(italic);
    font.setStyleStrategy(QFont::PreferDefault);
    // Measure the cell of a reference em size and scale it to the requested cell.
    constexpr int kReference = 100;
    font.setPixelSize(kReference);
    const qreal cell = QFontMetricsF(font).ascent() + QFontMetricsF(font).descent();
    const int em = cell > 0 ? qRound(cellHeight * kReference / cell) : cellHeight;
    font.setPixelSize(em > 0 ? em : 1);
    return font;
}

}  // namespace app

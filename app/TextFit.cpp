#include "app/TextFit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>

namespace app {

bool TextFit::Fits(const QLabel& label) {
    const QRect room = label.contentsRect();
    // The room the label asks of QFontMetrics when it lays its text out for a width.
    const QRect needed = QFontMetrics(label.font())
                             .boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                           static_cast<int>(label.alignment()) | Qt::TextWordWrap, label.text());
    return needed.width() <= room.width() && needed.height() <= room.height();
}

bool TextFit::Fit(QLabel& label) {
    if (Fits(label)) return true;
    QFont font = label.font();
    for (int pixels = QFontInfo(font).pixelSize() - 1; pixels >= kSmallest; --pixels) {
        font.setPixelSize(pixels);
        label.setFont(font);
        if (Fits(label)) return true;
    }
    return false;
}

}  // namespace app

/*
 * Turns a dialog template into Qt widgets. Build sets the font, derives the dialog units from it,
 * then has CreateControl make one widget for each control, choosing the Qt class by the control's
 * class name and its look by the style bits. The widgets are children of the dialog, which owns
 * them; the returned pointers are for lookup and must not outlive it. Tab order is linked while
 * the widgets are made, z-order once all exist.
 */
#include "app/DialogBuilder.h"

#include "app/CResultList.h"
#include "app/CachedLook.h"
#include "app/DialogUnits.h"
#include "app/QtText.h"
#include "res/ArtPainter.h"
#include "res/WindowStyle.h"

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace app {
namespace {

using namespace res::style;

// A marker shows the colour of its first pixel as transparent, so that its surround takes the
// dialog's own background.
QPixmap MarkerPixmap(int bitmap) {
    QImage image = res::ArtPainter::Marker(bitmap);
    // Without an image there is no first pixel to read, so the result is a null pixmap.
    if (image.isNull()) return {};
    QList<QRgb> colours = image.colorTable();
    // Pixels hold indices into the colour table, so clearing one entry makes all pixels with that
    // index transparent, not just the first.
    colours[image.pixelIndex(0, 0)] = qRgba(0, 0, 0, 0);
    image.setColorTable(colours);
    return QPixmap::fromImage(image);
}

QWidget* CreateControl(const res::DialogControl& control, QDialog& dialog, const DialogUnits& units) {
    const std::string_view cls = control.className;
    QRect rect = units.ToPixels(control.x, control.y, control.cx, control.cy);
    QWidget* widget = nullptr;
    if (cls == "Static") {
        auto* label = new QLabel(&dialog);
        // The type is a value within the masked bits, not a flag, hence the comparison after
        // masking.
        if ((control.style & kSsTypeMask) == kSsBitmap) {
            // A bitmap static takes the size of its bitmap.
            const QPixmap pixmap = MarkerPixmap(control.bitmap);
            label->setPixmap(pixmap);
            // For a null pixmap this is 0 by 0, and the label takes no room.
            rect.setSize(pixmap.size());
        } else {
            label->setText(QtText::FromUtf8(control.text));
            // Keeps text that looks like markup from being shown as rich text.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            const bool centred = (control.style & kSsTypeMask) == kSsCenter;
            label->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        }
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        widget = label;
    } else if (cls == "Edit") {
        auto* edit = new QLineEdit(&dialog);
        edit->setFrame((control.style & kBorder) != 0);
        edit->setText(QtText::FromUtf8(control.text));
        widget = edit;
    } else if (cls == "Button") {
        if ((control.style & kBsTypeMask) == kBsGroupBox) {
            widget = new CachedFrame(QtText::FromUtf8(control.text), &dialog);
            // Frames, like statics, let clicks through to what lies under them.
            widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        } else {
            auto* button = new QPushButton(QtText::FromUtf8(control.text), &dialog);
            button->setDefault((control.style & kBsTypeMask) == kBsDefPushButton);
            // A focused button then answers Enter in place of the default one.
            button->setAutoDefault(true);
            widget = button;
        }
    } else if (cls == "ComboBox") {
        auto* combo = new QComboBox(&dialog);
        combo->setEditable(false);
        // The template's height includes the dropped list; the closed box keeps its own height.
        const int field = combo->sizeHint().height();
        const int item = combo->fontMetrics().height() + 2;
        // A template height of 200 with a field of 24 and items of 20 gives (200 - 24) / 20 = 8
        // visible items. A template no taller than the field still gives one.
        combo->setMaxVisibleItems(qMax(1, (rect.height() - field) / qMax(1, item)));
        rect.setHeight(field);
        widget = combo;
    } else if (cls == "SysListView32") {
        auto* list = new CResultList(&dialog);
        list->setFrameShape((control.style & kBorder) != 0 ? QFrame::StyledPanel : QFrame::NoFrame);
        widget = list;
    } else if (cls == "msctls_progress32") {
        auto* progress = new CachedProgressBar(&dialog);
        progress->setTextVisible(false);
        progress->setRange(0, 100);
        progress->setValue(0);
        widget = progress;
    } else {
        // A class name not matched above still yields a widget, so the result is never null.
        widget = new QWidget(&dialog);
    }
    // Set after the branches, because bitmaps and combo boxes change the size in rect.
    widget->setGeometry(rect);
    widget->setFocusPolicy((control.style & kTabStop) != 0 ? Qt::StrongFocus : Qt::NoFocus);
    // An explicit false keeps the control hidden when the dialog itself is shown.
    widget->setVisible((control.style & kVisible) != 0);
    // Id 12 gives the name "control12". Controls with id -1 are named after their bitmap if they
    // have one, else left unnamed.
    if (control.id != -1)
        widget->setObjectName(QStringLiteral("control%1").arg(control.id));
    else if (control.bitmap != 0)
        widget->setObjectName(QStringLiteral("marker%1").arg(control.bitmap));
    return widget;
}

}  // namespace

std::vector<std::pair<int, QWidget*>> DialogBuilder::Build(const res::DialogTemplate& dialogTemplate, QDialog& dialog) {
    QFont font(QtText::FromUtf8(dialogTemplate.fontFace));
    font.setPointSize(dialogTemplate.fontPoints);
    // Must come before the controls are made: a combo box measures its closed height from the font
    // it inherits.
    dialog.setFont(font);
    const DialogUnits units(font);

    std::vector<std::pair<int, QWidget*>> controls;
    QWidget* previousTabStop = nullptr;
    for (const res::DialogControl& control : dialogTemplate.controls) {
        QWidget* widget = CreateControl(control, dialog, units);
        controls.emplace_back(control.id, widget);
        if ((control.style & kTabStop) != 0) {
            // Links neighbours pairwise: A, B, C become A to B, then B to C.
            if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, widget);
            previousTabStop = widget;
        }
    }
    // The first control is on top: lowering each in turn leaves the last one at the bottom.
    for (auto& [id, widget] : controls) widget->lower();

    dialog.setWindowTitle(QtText::FromUtf8(dialogTemplate.caption));
    dialog.setFixedSize(units.ToPixelsX(dialogTemplate.cx), units.ToPixelsY(dialogTemplate.cy));
    return controls;
}

}  // namespace app

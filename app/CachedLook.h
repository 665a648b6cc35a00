#pragma once

#include <QEvent>
#include <QGroupBox>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QStyleOptionProgressBar>

namespace app {

// A widget that paints its own look from a pixmap drawn once per state. For the frames and the
// bar, which a scan paints again after every record (the frames because the controls lie on
// them) in one of a handful of states: styled drawing costs far more than a copy.
template <class Base>
class CachedLook : public Base {
public:
    using Base::Base;

protected:
    // The state the look depends on beyond size, style, palette and font.
    virtual qint64 LookKey() const { return 0; }
    // Draws the look as the base class paints it, onto `painter`.
    virtual void DrawLook(QPainter& painter) const = 0;

    void paintEvent(QPaintEvent*) override {
        const qreal ratio = this->devicePixelRatioF();
        QPixmap& look = looks_[LookKey()];
        if (look.isNull()) {
            look = QPixmap(this->size() * ratio);
            look.setDevicePixelRatio(ratio);
            look.fill(Qt::transparent);
            QPainter onLook(&look);
            DrawLook(onLook);
        }
        QPainter(this).drawPixmap(0, 0, look);
    }
    void changeEvent(QEvent* event) override {
        looks_.clear();
        Base::changeEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        looks_.clear();
        Base::resizeEvent(event);
    }

private:
    QHash<qint64, QPixmap> looks_;
};

// A frame: one look for its size.
class CachedFrame final : public CachedLook<QGroupBox> {
public:
    using CachedLook::CachedLook;

protected:
    void DrawLook(QPainter& painter) const override {
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        style()->drawComplexControl(QStyle::CC_GroupBox, &option, &painter, this);
    }
};

// The progress bar: a look for each position in its range.
class CachedProgressBar final : public CachedLook<QProgressBar> {
public:
    using CachedLook::CachedLook;

protected:
    qint64 LookKey() const override {
        return (qint64{value()} << 42) ^ (qint64{minimum()} << 21) ^ qint64 { maximum() };
    }
    void DrawLook(QPainter& painter) const override {
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
    }
};

}  // namespace app

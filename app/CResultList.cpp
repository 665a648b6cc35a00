#include "app/CResultList.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Cells draw no focus of their own: the list draws it around the whole current row.
class RowFocusDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

}  // namespace

CResultList::CResultList(QWidget* parent) : QTableWidget(parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(false);
    setWordWrap(false);
    // Tab moves on to the next control, as in every other control of the window.
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    // Header clicks neither sort nor select a column.
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setMinimumSectionSize(0);
    setItemDelegate(new RowFocusDelegate(this));

    const QAbstractItemModel* rows = model();
    connect(rows, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        if (last + 1 != model()->rowCount())
            fullLayout_ = true;
        else if (appendedFrom_ < 0)
            appendedFrom_ = first;
    });
    const auto changed = [this] { fullLayout_ = true; };
    connect(rows, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(rows, &QAbstractItemModel::rowsMoved, this, changed);
    connect(rows, &QAbstractItemModel::columnsInserted, this, changed);
    connect(rows, &QAbstractItemModel::columnsRemoved, this, changed);
    connect(rows, &QAbstractItemModel::modelReset, this, changed);
    connect(rows, &QAbstractItemModel::layoutChanged, this, changed);
}

void CResultList::doItemsLayout() {
    // Testing the first appended row is enough, as later ones lie below it. Both fields must be
    // read before the reset that follows.
    const bool belowView =
        !fullLayout_ && appendedFrom_ >= 0 && rowViewportPosition(appendedFrom_) >= viewport()->height();
    appendedFrom_ = -1;
    fullLayout_ = false;
    if (belowView) {
        // With 6400 rows known, the bar waits for 100 more; below 128 rows, one is enough.
        if (rowCount() - geometryRows_ >= std::max(1, geometryRows_ / 64)) EndAppending();
        return;
    }
    geometryRows_ = rowCount();
    QTableWidget::doItemsLayout();
}

void CResultList::EndAppending() {
    geometryRows_ = rowCount();
    updateGeometries();
}

QList<int> CResultList::SelectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    // The selection model promises no row order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CResultList::mouseReleaseEvent(QMouseEvent* event) {
    QTableWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) emit Click();
}

int CResultList::ShownColumn() const {
    const QHeaderView* header = horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical) && header->sectionSize(logical) > 0) return logical;
    }
    return 0;
}

QModelIndex CResultList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int rows = model()->rowCount();
    if (rows == 0) return {};
    const QModelIndex current = currentIndex();
    int row = 0;
    switch (action) {
        case MoveHome: row = 0; break;
        case MoveEnd: row = rows - 1; break;
        case MoveLeft:
        case MoveRight:
            horizontalScrollBar()->triggerAction(action == MoveLeft ? QAbstractSlider::SliderSingleStepSub
                                                                    : QAbstractSlider::SliderSingleStepAdd);
            if (!current.isValid()) return {};
            row = current.row();
            break;
        default:
            // With no current row yet, the first key press takes the first row.
            if (current.isValid()) {
                const QModelIndex moved = QTableWidget::moveCursor(action, modifiers);
                if (!moved.isValid()) return moved;
                row = moved.row();
            }
            break;
    }
    return model()->index(row, ShownColumn());
}

void CResultList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex before = currentIndex();
    QTableWidget::keyPressEvent(event);
    // A plain move that stays on its row (Home on the first row) still leaves that row alone
    // selected, and the anchor of a later Shift move there, as a move to another row would.
    const int key = event->key();
    const bool move = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End ||
                      key == Qt::Key_PageUp || key == Qt::Key_PageDown;
    if (move && (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) == 0 && before.isValid() &&
        currentIndex() == before)
        setCurrentIndex(before);
}

void CResultList::focusInEvent(QFocusEvent* event) {
    const bool hadCurrent = currentIndex().isValid();
    QTableWidget::focusInEvent(event);
    // Qt would make the first row current, unseen; the first key press takes it instead.
    if (!hadCurrent) selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    update();
}

void CResultList::focusOutEvent(QFocusEvent* event) {
    QTableWidget::focusOutEvent(event);
    update();
}

bool CResultList::event(QEvent* event) {
    const bool handled = QTableWidget::event(event);
    // The frame shows the focus in the highlight colour, as the line edits do.
    if (event->type() == QEvent::Paint && hasFocus()) {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Highlight));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    return handled;
}

void CResultList::SetEmptyText(const QString& text) {
    emptyText_ = text;
    viewport()->update();
}

void CResultList::paintEvent(QPaintEvent* event) {
    QTableWidget::paintEvent(event);
    if (rowCount() == 0 && !emptyText_.isEmpty()) {
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
        return;
    }
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid()) return;
    const int row = current.row();
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = RowRect(row).intersected(viewport()->rect());
    option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    option.backgroundColor =
        palette().color(selectionModel()->isRowSelected(row, QModelIndex()) ? QPalette::Highlight : QPalette::Base);
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

QRect CResultList::RowRect(int row) const {
    return QRect(-horizontalOffset(), rowViewportPosition(row), horizontalHeader()->length(), rowHeight(row));
}

void CResultList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableWidget::currentChanged(current, previous);
    // The focus is drawn around the whole row, beyond the cell Qt would paint again.
    for (const QModelIndex& index : {current, previous})
        if (index.isValid()) viewport()->update(RowRect(index.row()));
}

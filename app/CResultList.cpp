/*
 * Watches the table's model so that doItemsLayout can tell rows appended at the end from other
 * structural changes. Appends leave the first new row in appendedFrom_, and other changes set
 * fullLayout_, which takes precedence. A layout for rows out of sight is then skipped, with the
 * scroll bar caught up in steps through EndAppending.
 */
#include "app/CResultList.h"

#include <QHeaderView>
#include <QMouseEvent>

#include <algorithm>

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

    const QAbstractItemModel* rows = model();
    connect(rows, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // The signal comes after the insertion: appending row 10 to ten rows gives last 10 and a
        // count of 11.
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

#pragma once

#include <QTableWidget>

// The result list: a report-style list with rows of text columns. It tells of a left-button
// click inside it, on a row or on empty space, after the click has changed the selection.
// The keyboard moves it by rows, as a file list moves: the current item is a row, kept in a
// column that shows (the first column is hidden by its zero width), Home and End go to the first
// and last row, Left and Right scroll sideways. Its focus and its current row are drawn.
class CResultList : public QTableWidget {
    Q_OBJECT
public:
    explicit CResultList(QWidget* parent = nullptr);

    // Rows selected now, in ascending order.
    QList<int> SelectedRows() const;

    // A row appended below the visible rows changes nothing but the scroll bar: the view is not
    // laid out and painted again for it, and the scroll bar follows once the rows have grown by
    // a sixty-fourth (a pixel or less of its handle), so a scan that lists thousands pays for
    // what shows.
    void doItemsLayout() override;
    // Brings the scroll bar up to every row appended so far.
    void EndAppending();
    // A word shown in the list while it has no rows; empty for none.
    void SetEmptyText(const QString& text);
    QString EmptyText() const { return emptyText_; }

    // Lays out now what changed since the last layout, which Qt would do at its next turn.
    void LayOutPending() { executeDelayedItemsLayout(); }

signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    // The first column, in the order shown, that is wide enough to be seen.
    int ShownColumn() const;
    // Row `row` across every column, in viewport coordinates.
    QRect RowRect(int row) const;

    int appendedFrom_ = -1;    // first row appended since the last layout, or -1
    int geometryRows_ = 0;     // rows the scroll bar knows of
    bool fullLayout_ = false;  // anything else changed since the last layout
    QString emptyText_;
};

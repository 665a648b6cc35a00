#pragma once

#include <QTableWidget>

// The result list: a report-style list with rows of text columns. It tells of a left-button
// click inside it, on a row or on empty space, after the click has changed the selection.
class CResultList : public QTableWidget {
    Q_OBJECT
public:
    explicit CResultList(QWidget* parent = nullptr);

    // Rows selected now, in ascending order.
    QList<int> SelectedRows() const;

signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

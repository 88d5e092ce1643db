#pragma once

#include <QPersistentModelIndex>
#include <QTableView>
#include <chrono>
#include <optional>

#include "platform/CTimerService.h"

class CActionList;
class CActionListModel;

// The action list control (control 1000): five columns, grid lines, full-row selection,
// a check box per row, in-place editing of every cell and sorting by header click. Every
// click has its key: Enter chooses the current row, F2 edits its cell, Space checks it,
// Delete deletes it and F3 sorts by its column.
class CReportCtrl : public QTableView {
    Q_OBJECT
public:
    explicit CReportCtrl(QWidget* parent = nullptr);

    // Shows list, with the columns of the action list; TIME takes the client width
    // left over by the other columns.
    void Setup(CActionList& list);
    CActionListModel* Model() const { return listModel; }

    // Every list operation of the window commits an open edit first; clearing the list
    // throws it away.
    void CommitEdit();
    void CancelEdit();
    // The cell being edited, or an invalid index.
    QModelIndex EditedCell() const;
    using QTableView::edit;

    // The row a run executes, highlighted as the run goes (-1 for none). It takes neither
    // the selection, nor the scroll while the operator works in the list, nor the focus.
    void ShowRunningRow(int row);
    int RunningRow() const { return runningRow; }
    // The list follows the running row again only once the operator has left it alone
    // this long: long enough to read a row and start typing in it, short enough that a
    // glance away finds the run in view again.
    static constexpr std::chrono::seconds kFollowHold{5};
    // The clock the hold is counted on (the window's); without one the list always follows.
    void SetClock(CTimerService* clock) { this->clock = clock; }
    // Whether the list scrolls to the running row now.
    bool Following() const;
    // Back to the running row at once, as a click of the status line asks.
    void Follow();

signals:
    // Every press and double click of any button, before the control acts on it: the row
    // and column under the pointer, -1 where there is none.
    void listClick(int row, int column);
    // Enter on a row: it is chosen, as a click chooses it.
    void chosenByKey(int row, int column);
    // Delete on a row: it goes, as "Del" takes the chosen row.
    void deleteByKey(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    void OnHeaderClicked(int column);
    // Commits the open edit and edits the cell at (row + dRow, column + dColumn); Tab
    // wraps to column 0 of the same row.
    void MoveEdit(QWidget* editor, int dRow, int dColumn);
    bool OnCheckBox(const QModelIndex& index, const QPoint& pos) const;
    // Whether index's row is the selected row with the focus, as the last press found it.
    bool IsChosenRow(const QModelIndex& index) const;

    // The operator worked in the list: the run's row is not scrolled to for a while.
    void NoteTouch();
    void ScrollToRunningRow();

    CActionListModel* listModel = nullptr;
    QPersistentModelIndex edited;
    int runningRow = -1;
    CTimerService* clock = nullptr;
    std::optional<CTimerService::TimePoint> touched;
    CTimerService::TimerId resume = 0;
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
};

#pragma once

#include <QPersistentModelIndex>
#include <QTableView>

class CActionList;
class CActionListModel;

// The action list control (control 1000): five columns, grid lines, full-row selection,
// a check box per row, in-place editing of every cell and sorting by header click.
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

signals:
    // Every press and double click of any button, before the control acts on it: the row
    // and column under the pointer, -1 where there is none.
    void listClick(int row, int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    void OnHeaderClicked(int column);
    // Commits the open edit and edits the cell at (row + dRow, column + dColumn); Tab
    // wraps to column 0 of the same row.
    void MoveEdit(QWidget* editor, int dRow, int dColumn);
    bool OnCheckBox(const QModelIndex& index, const QPoint& pos) const;
    // Whether index's row is the selected row with the focus, as the last press found it.
    bool IsChosenRow(const QModelIndex& index) const;

    CActionListModel* listModel = nullptr;
    QPersistentModelIndex edited;
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
};

#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <array>

// The rows of the action list, shared by the window and the bench thread. The window
// thread inserts, deletes and edits rows; the runner on the bench thread reads cells and
// check states, and may rewrite a cell (a TIME below the floor). Rows are inserted and
// deleted only on the window thread, so a view there always sees a consistent count.
class CActionList : public QObject {
    Q_OBJECT
public:
    enum Column { ColNo = 0, ColAction = 1, ColName = 2, ColTime = 3, ColD = 4 };
    static constexpr int kColumns = 5;

    struct Row {
        std::array<QString, kColumns> cells;
        bool checked = false;
    };

    explicit CActionList(QObject* parent = nullptr);

    int RowCount() const;
    // "" for a row or column that does not exist.
    QString Cell(int row, int column) const;
    // Not checked for a row that does not exist.
    bool Checked(int row) const;
    Row GetRow(int row) const;
    QList<Row> Rows() const;

    // Window thread only. An index at or past the end appends; returns the row's index.
    int InsertRow(int index, const QString& no);
    int InsertRows(int index, const QList<Row>& rows);
    void DeleteRow(int row);
    void DeleteAll();
    // Replaces every row at once, as loading a file does.
    void ReplaceAll(const QList<Row>& rows);
    // Moves one row, cells and check state together, to index to.
    void MoveRow(int from, int to);
    // Puts the rows in a new order: new row i is the old row order[i]. The order is
    // worked out on a snapshot, outside the lock, so that sorting a long list never holds
    // up a runner step; the runner's cell writes in the meantime travel with their rows.
    // Refused (false) when order is not a permutation of the current rows.
    bool Reorder(const QList<int>& order);
    // Column 0 of row i reads i + 1, from row max(from, 0) to the end.
    void Renumber(int from);
    // One text in a column, or one check state, for every row.
    void SetColumn(int column, const QString& text);
    void SetAllChecked(bool checked);

    // Any thread. A row that does not exist is left alone.
    void SetCell(int row, int column, const QString& text);
    void SetChecked(int row, bool checked);

signals:
    // Emitted on the window thread, with no lock held, after the change.
    void rowsInserted(int first, int count);
    void rowsRemoved(int first, int count);
    // After ReplaceAll and Reorder.
    void rowsReplaced();
    void rowMoved(int from, int to);
    // Rows first to last (inclusive) changed in place.
    void rowsChanged(int first, int last);
    // Emitted from the writer's thread, with no lock held, after the change.
    void rowChanged(int row);

private:
    mutable QMutex mutex;
    QList<Row> rows;
};

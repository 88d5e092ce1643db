#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "controls/CPiMutex.h"

// The rows of the action list, shared by the window and the bench thread.
//
// The list is a series of immutable versions. The runner on the bench thread takes the
// current one (Snapshot) and reads it without any lock; the window thread, the only one
// that changes rows, builds each new version from the current one outside every lock and
// publishes it with a pointer swap under a lock held for nothing else. So neither a long
// sort nor a 100,000-row load ever holds up a step, and a step never sees half an edit.
//
// Each row carries an id that moves with it through moves and sorts; a load or a paste
// of rows gives new ones. The runner's one write, a TIME below the floor shown as "10",
// names the row by id and the text it read, so it lands on that row or nowhere.
class CActionList : public QObject {
    Q_OBJECT
public:
    enum Column { ColNo = 0, ColAction = 1, ColName = 2, ColTime = 3, ColD = 4 };
    static constexpr int kColumns = 5;

    struct Row {
        std::array<QString, kColumns> cells;
        bool checked = false;
        // Given by the list when the row goes in; 0 for a row that is in no list.
        std::uint64_t id = 0;
    };
    using RowList = QList<Row>;
    using Snapshot = std::shared_ptr<const RowList>;

    // One version's rows with each row's place found by its id, for the runner, which
    // follows the row it is on through every edit and must not look through 100,000 rows
    // in a step to find it. The places are worked out on the window thread as the version
    // is made; edits that leave every row where it was share them with the version before.
    class Version {
    public:
        Version(RowList rows, const Version* sameOrder);
        RowList rows;
        // The index of the row with this id; -1 when no row of this version has it.
        int IndexOf(std::uint64_t id) const;
        // Every row here came in after every row of older: a load, or a clear and new
        // rows. None of older's rows is among them.
        bool AllNewerThan(const Version& older) const;

    private:
        struct Place {
            std::uint64_t id;
            int index;
        };
        // In the order of the ids.
        std::shared_ptr<const std::vector<Place>> places;
    };
    using VersionPtr = std::shared_ptr<const Version>;

    explicit CActionList(QObject* parent = nullptr);
    ~CActionList() override;

    // Any thread, never waits beyond a pointer copy.
    Snapshot Current() const;
    // The same rows with their places by id.
    VersionPtr CurrentVersion() const;
    int RowCount() const;
    // "" for a row or column that does not exist.
    QString Cell(int row, int column) const;
    // Not checked for a row that does not exist.
    bool Checked(int row) const;
    Row GetRow(int row) const;
    RowList Rows() const { return *Current(); }

    // The list's own thread (the window's) only. An index at or past the end appends;
    // returns the row's index.
    int InsertRow(int index, const QString& no);
    int InsertRows(int index, const RowList& rows);
    void DeleteRow(int row);
    void DeleteAll();
    // Replaces every row at once, as loading a file does; every row is new. Rows handed
    // over with std::move are taken as they are: a 100,000-row load is not copied again.
    void ReplaceAll(RowList rows);
    // Rows first to first + count - 1 become rows, which keep the ids they carry: the
    // way back to rows that were in the list before (undo, redo), never new rows.
    void Splice(int first, int count, const RowList& rows);
    // Moves one row, cells and check state together, to index to.
    void MoveRow(int from, int to);
    // Puts the rows in a new order: new row i is the old row order[i]. Refused (false)
    // when order is not a permutation of the current rows.
    bool Reorder(const QList<int>& order);
    // Column 0 of row i reads i + 1, from row max(from, 0) to the end.
    void Renumber(int from);
    // One text in a column, or one check state, for every row.
    void SetColumn(int column, const QString& text);
    void SetAllChecked(bool checked);
    // A row that does not exist is left alone.
    void SetCell(int row, int column, const QString& text);
    void SetChecked(int row, bool checked);

    // Any thread, never waits: the cell of the row with this id becomes text if it still
    // reads expected; otherwise (the row deleted, reloaded, or its cell edited since)
    // nothing changes. Done on the list's own thread, at once when called there.
    void RewriteCell(std::uint64_t id, int column, const QString& expected, const QString& text);
    // While the change RewriteCell makes is announced: the window tells the run's own
    // edit from the operator's.
    bool Rewriting() const { return rewriting; }

signals:
    // All emitted on the list's own thread, after the change is published.
    void rowsInserted(int first, int count);
    void rowsRemoved(int first, int count);
    // After ReplaceAll and Reorder.
    void rowsReplaced();
    void rowMoved(int from, int to);
    // Rows first to last (inclusive) changed in place.
    void rowsChanged(int first, int last);
    void rowChanged(int row);

private:
    // Whether an edit leaves every row at its index, so the version keeps its places.
    enum class Order { Same, Changed };
    // The new version takes the place of the current one; the old one is let go here, on
    // the window thread, once no step holds it any more.
    void Publish(RowList next, Order order);
    void LetGoOfOldVersions();
    void GiveIds(RowList& rows, qsizetype first, qsizetype count);

    mutable CPiMutex mutex;  // guards current: held for a pointer copy or swap only
    VersionPtr current;
    // The list's own thread only. Versions replaced while a step may still hold them: a
    // step that lets go of the last copy would free 100,000 rows on the bench thread.
    std::vector<VersionPtr> replaced;
    bool sweepArmed = false;
    bool rewriting = false;
    std::uint64_t nextId = 1;
};

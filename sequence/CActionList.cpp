/*
 * Carries out edits of the action list by copying the current rows, changing the copy, publishing
 * it as a new version and then emitting a signal that tells views what moved or changed. Edits
 * whose arguments do not fit the list return before anything is published. Publish either rebuilds
 * the id lookup or shares the previous one, depending on whether rows kept their places. Replaced
 * versions wait in a list of their own until no reader holds them, and a timer looks again while
 * some remain.
 */
#include "sequence/CActionList.h"

#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

// How soon a version that a step still held is looked at again. A step holds one for a
// few microseconds, so the first look after that nearly always frees it.
constexpr std::chrono::milliseconds kLetGoRetry{50};

}  // namespace

// Rows with ids 7, 3, 5 give the places (3,1), (5,2), (7,0). A sameOrder version must have the
// same ids at the same indexes; this is not checked, and a wrong one would make IndexOf point at
// other rows.
CActionList::Version::Version(RowList versionRows, const Version* sameOrder)
    : rows(std::move(versionRows)) {
    if (sameOrder != nullptr) {
        places = sameOrder->places;
        return;
    }
    // Built from rows, since versionRows has already been moved from.
    std::vector<Place> made;
    made.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        made.push_back({rows[i].id, static_cast<int>(i)});
    }
    // Rows are given ids in order as they go in, so a load or rows added at the end
    // leave nothing to sort.
    const auto byId = [](const Place& a, const Place& b) { return a.id < b.id; };
    if (!std::is_sorted(made.begin(), made.end(), byId)) {
        std::sort(made.begin(), made.end(), byId);
    }
    places = std::make_shared<const std::vector<Place>>(std::move(made));
}

// A binary search over the sorted ids. With ids 3, 5, 7, looking for 4 stops at 5, which does not
// match, so the result is -1; looking for 9 reaches the end, also -1.
int CActionList::Version::IndexOf(std::uint64_t id) const {
    const auto found = std::lower_bound(places->begin(), places->end(), id,
                                        [](const Place& p, std::uint64_t v) { return p.id < v; });
    return found != places->end() && found->id == id ? found->index : -1;
}

// Compares the smallest id here with the largest in older, which is enough because ids are handed
// out in rising order. Ids 4 to 6 after 1 to 3 give true; one row appended to 1 to 3 gives 1
// against 3, so false. If either version is empty the answer is true.
bool CActionList::Version::AllNewerThan(const Version& older) const {
    return places->empty() || older.places->empty() || places->front().id > older.places->back().id;
}

// Starting from an empty version keeps current from ever being null, so readers dereference it
// unchecked.
CActionList::CActionList(QObject* parent)
    : QObject(parent), current(std::make_shared<const Version>(RowList(), nullptr)) {}

CActionList::~CActionList() = default;

CActionList::Snapshot CActionList::Current() const {
    const VersionPtr version = CurrentVersion();
    // The snapshot points at the rows but shares ownership of the whole version, so holding one
    // counts in the use_count that LetGoOfOldVersions looks at.
    return {version, &version->rows};
}

CActionList::VersionPtr CActionList::CurrentVersion() const {
    const std::lock_guard lock(mutex);
    return current;
}

int CActionList::RowCount() const {
    const std::lock_guard lock(mutex);
    return static_cast<int>(current->rows.size());
}

QString CActionList::Cell(int row, int column) const {
    const std::lock_guard lock(mutex);
    const RowList& rows = current->rows;
    if (row < 0 || row >= rows.size() || column < 0 || column >= kColumns) {
        return {};
    }
    // The text is copied into the result before the lock is released; the reference to rows must
    // not be used after that, as the version may be replaced and freed.
    return rows.at(row).cells[column];
}

bool CActionList::Checked(int row) const {
    const std::lock_guard lock(mutex);
    const RowList& rows = current->rows;
    return row >= 0 && row < rows.size() && rows.at(row).checked;
}

CActionList::Row CActionList::GetRow(int row) const {
    const std::lock_guard lock(mutex);
    const RowList& rows = current->rows;
    // A missing row comes back with id 0, which no listed row has, as nextId starts at 1.
    return row >= 0 && row < rows.size() ? rows.at(row) : Row{};
}

// Order::Same is the caller's promise that no row changed its index. The version, with any sorting
// it needs, is built before the lock is taken.
void CActionList::Publish(RowList next, Order order) {
    // current changes on this thread only, so it is read here without the lock.
    VersionPtr fresh = std::make_shared<const Version>(
        std::move(next), order == Order::Same ? current.get() : nullptr);
    {
        const std::lock_guard lock(mutex);
        std::swap(current, fresh);
    }
    // After the swap fresh holds the old version. Keeping it here means it is not freed under the
    // lock, and a caller still holding its own snapshot only delays the release until a later
    // look.
    replaced.push_back(std::move(fresh));
    LetGoOfOldVersions();
}

void CActionList::LetGoOfOldVersions() {
    // A version no step holds any more has its last copy here, and nobody can take a
    // new one: it is freed on this thread.
    std::erase_if(replaced, [](const VersionPtr& version) { return version.use_count() == 1; });
    // One timer at a time is enough, since each look goes through the whole list and arms another
    // if versions remain.
    if (!replaced.empty() && !sweepArmed) {
        sweepArmed = true;
        // With this as the context object, the call is dropped if the list is destroyed first.
        QTimer::singleShot(kLetGoRetry, this, [this] {
            sweepArmed = false;
            LetGoOfOldVersions();
        });
    }
}

// Overwrites whatever ids the rows carried. With nextId 4, first 2 and count 2, rows 2 and 3 get
// ids 4 and 5.
void CActionList::GiveIds(RowList& rows, qsizetype first, qsizetype count) {
    for (qsizetype i = first; i < first + count; ++i) {
        rows[i].id = nextId++;
    }
}

int CActionList::InsertRow(int index, const QString& no) {
    Row row;
    row.cells[ColNo] = no;
    return InsertRows(index, {row});
}

int CActionList::InsertRows(int index, const RowList& added) {
    RowList next = *Current();
    // A negative index appends too: in a list of 3 rows, both -1 and 7 become 3.
    const int at = index < 0 || index > next.size() ? static_cast<int>(next.size()) : index;
    if (added.isEmpty()) {
        return at;
    }
    // Opens the whole gap at once, so the rows below shift a single time however many are added.
    next.insert(at, added.size(), Row{});
    std::copy(added.begin(), added.end(), next.begin() + at);
    // Must follow the copy, which brings along the ids in added; rows copied from this list would
    // otherwise share ids with their originals.
    GiveIds(next, at, added.size());
    Publish(std::move(next), Order::Changed);
    emit rowsInserted(at, static_cast<int>(added.size()));
    return at;
}

void CActionList::DeleteRow(int row) {
    RowList next = *Current();
    if (row < 0 || row >= next.size()) {
        return;
    }
    next.removeAt(row);
    Publish(std::move(next), Order::Changed);
    emit rowsRemoved(row, 1);
}

void CActionList::DeleteAll() {
    // Taken before publishing, because the signal has to report how many rows there were.
    const int count = RowCount();
    if (count == 0) {
        return;
    }
    Publish({}, Order::Changed);
    emit rowsRemoved(0, count);
}

// An empty next clears the list and still emits rowsReplaced, unlike DeleteAll.
void CActionList::ReplaceAll(RowList next) {
    GiveIds(next, 0, next.size());
    Publish(std::move(next), Order::Changed);
    emit rowsReplaced();
}

// The ids in rows must not also belong to rows outside the replaced range: no new ids are given
// here, and IndexOf can find only one row for an id.
void CActionList::Splice(int first, int count, const RowList& rows) {
    const Snapshot now = Current();
    const int size = static_cast<int>(now->size());
    // Written as a subtraction so that first + count cannot overflow. With 10 rows and first 8, a
    // count of 3 exceeds the 2 that are left and is refused.
    if (first < 0 || count < 0 || first > size || count > size - first) {
        return;
    }
    if (count == 0 && rows.isEmpty()) {
        return;
    }
    // The same rows in the same places, with other texts or checks: the view keeps its
    // selection and scroll, and the runner its places.
    bool sameRows = count == rows.size();
    // Equal sizes are settled before the loop, so rows.at(i) stays in range.
    for (int i = 0; sameRows && i < count; ++i) {
        sameRows = now->at(first + i).id == rows.at(i).id;
    }
    RowList next = *now;
    if (sameRows) {
        std::copy(rows.begin(), rows.end(), next.begin() + first);
        Publish(std::move(next), Order::Same);
        emit rowsChanged(first, first + count - 1);
        return;
    }
    next.remove(first, count);
    next.insert(first, rows.size(), Row{});
    std::copy(rows.begin(), rows.end(), next.begin() + first);
    Publish(std::move(next), Order::Changed);
    // A pure removal or insertion is announced as such; a mixture, such as two rows becoming
    // three, fits neither signal and is announced as a full replacement.
    if (rows.isEmpty()) {
        emit rowsRemoved(first, count);
    } else if (count == 0) {
        emit rowsInserted(first, static_cast<int>(rows.size()));
    } else {
        emit rowsReplaced();
    }
}

void CActionList::SetCell(int row, int column, const QString& text) {
    const Snapshot now = Current();
    // Writing the text already there makes no version and emits nothing.
    if (row < 0 || row >= now->size() || column < 0 || column >= kColumns ||
        now->at(row).cells[column] == text) {
        return;
    }
    RowList next = *now;
    next[row].cells[column] = text;
    Publish(std::move(next), Order::Same);
    emit rowChanged(row);
}

void CActionList::SetChecked(int row, bool checked) {
    const Snapshot now = Current();
    if (row < 0 || row >= now->size() || now->at(row).checked == checked) {
        return;
    }
    RowList next = *now;
    next[row].checked = checked;
    Publish(std::move(next), Order::Same);
    emit rowChanged(row);
}

void CActionList::RewriteCell(std::uint64_t id, int column, const QString& expected,
                              const QString& text) {
    if (QThread::currentThread() != thread()) {
        // The bench thread hands it over and goes on; the window makes the edit in its
        // turn, against the rows as they are by then.
        QMetaObject::invokeMethod(
            this, [this, id, column, expected, text] { RewriteCell(id, column, expected, text); },
            Qt::QueuedConnection);
        return;
    }
    // Id 0 marks a row that is in no list, so there is nothing to find.
    if (id == 0 || column < 0 || column >= kColumns) {
        return;
    }
    const VersionPtr now = CurrentVersion();
    const int at = now->IndexOf(id);
    if (at < 0 || now->rows.at(at).cells[column] != expected) {
        return;
    }
    // SetCell emits rowChanged before it returns, so directly connected slots see Rewriting() as
    // true; a queued slot would run after it is false again.
    rewriting = true;
    SetCell(at, column, text);
    rewriting = false;
}

void CActionList::MoveRow(int from, int to) {
    RowList next = *Current();
    if (from < 0 || from >= next.size() || to < 0 || to >= next.size() || from == to) {
        return;
    }
    // Moving 1 to 3 turns A B C D E into A C D B E. The rows in between shift as well, so the
    // places have to be rebuilt.
    next.move(from, to);
    Publish(std::move(next), Order::Changed);
    emit rowMoved(from, to);
}

bool CActionList::Reorder(const QList<int>& order) {
    RowList sorted;
    {
        // The snapshot ends with this block, so this method does not itself keep the old version
        // alive when Publish tries to free it.
        const Snapshot now = Current();
        if (order.size() != now->size()) {
            return false;
        }
        // With the length already equal, no index out of range and none repeated proves a
        // permutation. For A B C, {2, 0, 1} gives C A B, while {0, 0, 1} is refused at the second
        // 0.
        QList<bool> taken(now->size(), false);
        for (const int from : order) {
            if (from < 0 || from >= now->size() || taken[from]) {
                return false;
            }
            taken[from] = true;
        }
        sorted.reserve(now->size());
        for (const int from : order) {
            sorted.append(now->at(from));
        }
    }
    Publish(std::move(sorted), Order::Changed);
    emit rowsReplaced();
    return true;
}

void CActionList::Renumber(int from) {
    const Snapshot now = Current();
    const int first = std::max(from, 0);
    const int last = static_cast<int>(now->size()) - 1;
    // Only the numbers that change are written, so the usual case, rows already
    // numbered, copies nothing.
    int changedFirst = -1;
    // Finds the first wrong number. If row 2 of five was deleted, the numbers read 1, 2, 4, 5: the
    // search stops at index 2, and the last two rows become 3 and 4.
    for (int i = first; i <= last && changedFirst < 0; ++i) {
        if (now->at(i).cells[ColNo] != QString::number(i + 1)) {
            changedFirst = i;
        }
    }
    if (changedFirst >= 0) {
        RowList next = *now;
        for (int i = changedFirst; i <= last; ++i) {
            const QString number = QString::number(i + 1);
            if (next.at(i).cells[ColNo] != number) {
                next[i].cells[ColNo] = number;
            }
        }
        Publish(std::move(next), Order::Same);
    }
    // Sent even when no number was written, and for the whole range from first; an empty range, as
    // in an empty list, sends nothing.
    if (first <= last) {
        emit rowsChanged(first, last);
    }
}

void CActionList::SetColumn(int column, const QString& text) {
    if (column < 0 || column >= kColumns) {
        return;
    }
    RowList next = *Current();
    // An empty list has no last row, and the range in the signal would be 0 to -1.
    if (next.isEmpty()) {
        return;
    }
    for (Row& row : next) {
        row.cells[column] = text;
    }
    const int last = static_cast<int>(next.size()) - 1;
    Publish(std::move(next), Order::Same);
    emit rowsChanged(0, last);
}

// Unlike SetChecked, it does not compare first: a list that already has this state still gets a
// new version and a signal.
void CActionList::SetAllChecked(bool checked) {
    RowList next = *Current();
    if (next.isEmpty()) {
        return;
    }
    for (Row& row : next) {
        row.checked = checked;
    }
    const int last = static_cast<int>(next.size()) - 1;
    Publish(std::move(next), Order::Same);
    emit rowsChanged(0, last);
}

/*
 * Gives an action list undo and redo by comparing its rows before and after each change. Record
 * wraps a named change, and the list's signals catch the others; both end in Push, which compares
 * the rows with the copy in last and puts a Step on the undo stack. Undoing or redoing a Step goes
 * through Apply, which splices the rows back and renews last. The flags recording and applying
 * keep the signals raised meanwhile from being taken for new edits. While a run is active, undo
 * and redo are queued until RunStopped.
 */
#include "app/CListHistory.h"

#include <QSignalBlocker>
#include <QUndoCommand>
#include <utility>

namespace {

using RowList = CActionList::RowList;

// Comparing the pointers first makes the usual case quick, as most texts are untouched by an edit.
bool SameText(const QString& a, const QString& b) {
    // Rows a version shares with the one before share their texts too.
    return a.constData() == b.constData() || a == b;
}

// The id counts as well as the content, so swapping two rows that read the same is still seen as a
// change.
bool SameRow(const CActionList::Row& a, const CActionList::Row& b) {
    if (a.id != b.id || a.checked != b.checked) {
        return false;
    }
    for (int c = 0; c < CActionList::kColumns; ++c) {
        if (!SameText(a.cells[c], b.cells[c])) {
            return false;
        }
    }
    return true;
}

// The rows an edit changed: what stood at first before it, and what stands there now.
struct Change {
    // Counted from 0; the texts shown to the user add 1.
    int first = 0;
    RowList before;
    RowList after;
};

// Cuts off what both lists share at the start and at the end. From A B C D to A X C D, head is 1
// and tail is 2, which leaves B before and X after, at 1. Equal lists leave both slices empty.
Change ChangeBetween(const RowList& before, const RowList& after) {
    const int nb = static_cast<int>(before.size());
    const int na = static_cast<int>(after.size());
    int head = 0;
    while (head < nb && head < na && SameRow(before[head], after[head])) {
        ++head;
    }
    // The tail stops where the head ended, so no row is counted twice. From A to A A, assuming
    // equal rows, head is 1 and tail 0, and one A is left as added.
    int tail = 0;
    while (tail < nb - head && tail < na - head &&
           SameRow(before[nb - 1 - tail], after[na - 1 - tail])) {
        ++tail;
    }
    return {head, before.mid(head, nb - head - tail), after.mid(head, na - head - tail)};
}

// What a change nobody named did, for the step's text.
QString Described(const Change& change, bool byTheRun) {
    // Turns the position into row numbers from 1: first at 2 with three rows after the change
    // gives "rows 3 to 5".
    const int first = change.first + 1;
    const int last = change.first + static_cast<int>(change.after.size());
    if (byTheRun) {
        return QStringLiteral("TIME of row %1 set by the run").arg(first);
    }
    // An edit in place keeps the same ids in the same order. With as many rows but other ids the
    // rows have changed places and it is called a sort; a different number is named in general
    // terms.
    bool inPlace = change.before.size() == change.after.size();
    for (qsizetype i = 0; inPlace && i < change.after.size(); ++i) {
        inPlace = change.before[i].id == change.after[i].id;
    }
    if (inPlace) {
        return first == last ? QStringLiteral("Edit row %1").arg(first)
                             : QStringLiteral("Edit rows %1 to %2").arg(first).arg(last);
    }
    return change.before.size() == change.after.size() ? QStringLiteral("Sort")
                                                       : QStringLiteral("Change rows");
}

}  // namespace

// One entry of the undo stack. It holds only the rows that differ, in both versions, and the
// chosen row for each side, so it can go either way without the whole list.
class CListHistory::Step : public QUndoCommand {
public:
    Step(CListHistory& history, const QString& text, Change change, int chosenBefore,
         int chosenAfter)
        : QUndoCommand(text),
          history(history),
          change(std::move(change)),
          chosenBefore(chosenBefore),
          chosenAfter(chosenAfter) {
        // this-> is needed: the parameter of the same name hides the member and has already been
        // moved from.
        for (const RowList* slice : {&this->change.before, &this->change.after}) {
            for (const CActionList::Row& row : *slice) {
                bytes += CListHistory::BytesOf(row);
            }
        }
    }

    // The change is made already when the step is pushed.
    void redo() override {
        // QUndoStack calls redo as part of push, when the list has the change already. That first
        // call only clears the flag; later ones do the work.
        if (std::exchange(made, false)) {
            return;
        }
        history.Apply(change.first, static_cast<int>(change.before.size()), change.after,
                      chosenAfter);
    }
    void undo() override {
        // The mirror of redo: the count is that of the rows now in place, and the slice is what
        // replaces them.
        history.Apply(change.first, static_cast<int>(change.after.size()), change.before,
                      chosenBefore);
    }
    qsizetype BytesHeld() const { return bytes; }
    // The same step, made already, for a stack made again without the oldest.
    Step* Copy() const { return new Step(history, text(), change, chosenBefore, chosenAfter); }

private:
    CListHistory& history;
    Change change;
    int chosenBefore;
    int chosenAfter;
    qsizetype bytes = 0;
    // True for each new step, copies included, so a copy can be pushed onto the stack without
    // changing the list a second time.
    bool made = true;
};

// An estimate: the row itself plus two bytes for each QChar, so 30 characters add 60. Texts shared
// between steps are counted in full each time.
qsizetype CListHistory::BytesOf(const CActionList::Row& row) {
    qsizetype bytes = sizeof(CActionList::Row);
    for (const QString& cell : row.cells) {
        bytes += cell.size() * qsizetype(sizeof(QChar));
    }
    return bytes;
}

// last starts as the rows found now, so what the list already holds is no step and can't be
// undone.
CListHistory::CListHistory(CActionList& r, Chosen c, QObject* parent, qsizetype budget)
    : QObject(parent), rows(r), chosen(std::move(c)), byteBudget(budget), last(r.Rows()) {
    // Set while the stack is still empty, as QUndoStack ignores a new limit once it holds
    // commands.
    stack.setUndoLimit(kSteps);
    connect(&stack, &QUndoStack::cleanChanged, this, &CListHistory::cleanChanged);
    connect(&rows, &CActionList::rowsInserted, this, &CListHistory::OnUnrecorded);
    connect(&rows, &CActionList::rowsRemoved, this, &CListHistory::OnUnrecorded);
    connect(&rows, &CActionList::rowsReplaced, this, &CListHistory::OnUnrecorded);
    connect(&rows, &CActionList::rowMoved, this, &CListHistory::OnUnrecorded);
    connect(&rows, &CActionList::rowsChanged, this, &CListHistory::OnUnrecorded);
    connect(&rows, &CActionList::rowChanged, this, &CListHistory::OnUnrecorded);
}

// Makes one step of whatever the change does, however many signals it raises. A Record inside
// another just runs its change, which becomes part of the outer step. The chosen row is read
// before the change, as it may move.
void CListHistory::Record(const QString& text, const std::function<void()>& change) {
    if (recording) {
        change();
        return;
    }
    const int chosenBefore = chosen.get ? chosen.get() : -1;
    recording = true;
    change();
    recording = false;
    Push(text, chosenBefore);
}

void CListHistory::OnUnrecorded() {
    if (recording || applying) {
        return;
    }
    // The change has happened by now, so the chosen row from before is out of reach and the
    // present one stands for both sides.
    Push({}, chosen.get ? chosen.get() : -1);
}

void CListHistory::Push(const QString& text, int chosenBefore) {
    RowList now = rows.Rows();
    Change change = ChangeBetween(last, now);
    const bool byTheRun = rows.Rewriting();
    // Renewed even when nothing differs, and before the push, so the next comparison starts from
    // the present rows.
    last = std::move(now);
    if (change.before.isEmpty() && change.after.isEmpty()) {
        return;
    }
    // Must come before the change is moved into the step on the next line.
    const QString named = text.isEmpty() ? Described(change, byTheRun) : text;
    stack.push(
        new Step(*this, named, std::move(change), chosenBefore, chosen.get ? chosen.get() : -1));
    KeepToBudget();
}

// Counts from the newest step back and drops the oldest that no longer fit. With a budget of 100
// and steps of 50, 40 and 30, oldest first, 30 and 40 make 70, and 50 more would be too much, so
// the first step goes. The newest stays whatever its size.
void CListHistory::KeepToBudget() {
    // Only just after a push: every step is below the index, none waits to be redone.
    const int count = stack.count();
    qsizetype held = 0;
    int keepFrom = count;
    while (keepFrom > 0) {
        const qsizetype step = static_cast<const Step*>(stack.command(keepFrom - 1))->BytesHeld();
        if (keepFrom < count && held + step > byteBudget) {
            break;
        }
        held += step;
        --keepFrom;
    }
    if (keepFrom == 0) {
        return;
    }
    // QUndoStack drops from the bottom only by its count: the stack is made again from the
    // steps kept, each made already, with the saved state where it was.
    QList<Step*> kept;
    // Copies are taken first, since clearing the stack deletes the steps it owns.
    for (int i = keepFrom; i < count; ++i) {
        kept.append(static_cast<const Step*>(stack.command(i))->Copy());
    }
    const int clean = stack.cleanIndex();
    const bool wasClean = stack.isClean();
    {
        const QSignalBlocker quiet(stack);
        stack.clear();
        for (qsizetype i = 0; i < kept.size(); ++i) {
            // Moves the saved state along with the dropped steps: with keepFrom 2 and clean 3 it
            // is marked after one kept step has been pushed, at index 1.
            if (clean == keepFrom + i) {
                stack.setClean();
            }
            stack.push(kept[i]);
        }
        if (clean == count) {
            stack.setClean();
        } else if (clean < keepFrom) {
            // A cleared stack counts as clean at 0. When the saved state was among the dropped
            // steps, or there was none, that mark has to go, or undoing everything would pass for
            // saved.
            stack.resetClean();
        }
    }
    // The stack was silent while it was rebuilt, so a real difference is announced here by hand,
    // and only once.
    if (stack.isClean() != wasClean) {
        emit cleanChanged(stack.isClean());
    }
}

void CListHistory::Apply(int first, int count, const RowList& slice, int chosenRow) {
    // Splice raises the same signals as an edit by the user; without this flag each undo would be
    // recorded as a new step.
    applying = true;
    rows.Splice(first, count, slice);
    applying = false;
    // OnUnrecorded skipped this change, so the copy is renewed here. The row is chosen last, once
    // the rows it refers to are in place.
    last = rows.Rows();
    if (chosen.set) {
        chosen.set(chosenRow);
    }
}

void CListHistory::Undo() {
    if (runActive && runActive()) {
        // true stands for an undo and false for a redo, in the order they were asked for.
        waiting.append(true);
        emit waitingChanged(Waiting());
        return;
    }
    stack.undo();
}

void CListHistory::Redo() {
    if (runActive && runActive()) {
        waiting.append(false);
        emit waitingChanged(Waiting());
        return;
    }
    stack.redo();
}

void CListHistory::RunStopped() {
    if (waiting.isEmpty()) {
        return;
    }
    // Asks again before each step whether a run is active, so if one starts meanwhile the rest
    // stay queued. The signal after the loop then reports what is left.
    while (!waiting.isEmpty() && !(runActive && runActive())) {
        if (waiting.takeFirst()) {
            stack.undo();
        } else {
            stack.redo();
        }
    }
    emit waitingChanged(Waiting());
}

#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUndoStack>
#include <functional>

#include "sequence/CActionList.h"

// Undo and redo of the action list. Every change of the rows is a step, whoever made it:
// the window's buttons (each one step, named after it), a typed cell, a check box, a sort,
// a LOAD, and the runner's TIME rewrite, which comes as a step of its own so that the
// operator sees what the run changed. A step keeps only the rows it changed, before and
// after, and puts them back through the list's own Splice, ids and all, so that a run
// started after an undo follows its rows as they were.
//
// The clean state is the rows as last saved (or loaded into an unchanged list); the
// window's modified mark and the closing question read it.
//
// While a run is going, Undo and Redo wait and are done once it has stopped: the operator
// edits a running list knowingly, one change at a time, and an undo pressed by habit in
// the middle of an exposure must not take rows out from under the run.
class CListHistory : public QObject {
    Q_OBJECT
public:
    // The window's chosen row (-1 for none), which a step gives back as it was.
    struct Chosen {
        std::function<int()> get;
        std::function<void(int row)> set;
    };
    // Steps beyond this go from the bottom: enough for a working day.
    static constexpr int kSteps = 100;
    // And the oldest go while the steps hold more than this between them, rows and texts:
    // a day of LOADs of 16 MB files must not take the machine's memory.
    static constexpr qsizetype kBytes = 200 * 1024 * 1024;
    // What a row kept by a step costs, as the budget counts it.
    static qsizetype BytesOf(const CActionList::Row& row);

    CListHistory(CActionList& rows, Chosen chosen, QObject* parent = nullptr,
                 qsizetype byteBudget = kBytes);

    // change runs now and is one step named text, however many edits of the list it makes.
    void Record(const QString& text, const std::function<void()>& change);
    // Whether a run is going, read at each press.
    void SetRunActive(std::function<bool()> active) { runActive = std::move(active); }
    void Undo();
    void Redo();
    // The run has stopped: presses that waited for it are done now, in their order.
    void RunStopped();
    // Presses waiting for the run to stop.
    int Waiting() const { return static_cast<int>(waiting.size()); }

    bool IsClean() const { return stack.isClean(); }
    // The rows as they are now are the saved ones.
    void SetClean() { stack.setClean(); }
    QUndoStack& Stack() { return stack; }

signals:
    // The list's modified state changed: unsaved is the opposite of clean.
    void cleanChanged(bool clean);
    // Presses began or ceased to wait for the run's end.
    void waitingChanged(int waiting);

private:
    class Step;
    // A change nobody recorded: the view's edits, the run's rewrite, a sort.
    void OnUnrecorded();
    void Push(const QString& text, int chosenBefore);
    // Puts rows [first, first + count) back as they were, as a step's undo or redo does.
    void Apply(int first, int count, const CActionList::RowList& rows, int chosen);
    // The oldest steps go until the rest hold no more than the budget; the newest stays.
    void KeepToBudget();

    CActionList& rows;
    Chosen chosen;
    QUndoStack stack;
    std::function<bool()> runActive;
    qsizetype byteBudget;
    // The rows as of the last step, done or undone.
    CActionList::RowList last;
    bool recording = false;
    bool applying = false;
    QList<bool> waiting;  // true for an undo, false for a redo
};

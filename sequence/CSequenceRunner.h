#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

#include "controls/CStepText.h"
#include "platform/CTimerService.h"
#include "sequence/CActionList.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/ScriptProgram.h"

class CControlTexts;

// Runs the action list row by row, or the first row once per script statement, on the
// bench thread. Each row's device call comes at the start of its slot and the next row
// follows the row's TIME later, counted from the slot's scheduled start: the step's own
// work never lengthens a slot, and a 10,000-row exposure sequence ends when it should.
// A row whose device call comes more than kLateTolerance after its deadline (the machine
// held the bench thread up) moves the rest of the schedule by its lateness instead: the
// rows after it keep their whole TIME, since a UV row's slot is its dose, and rows that
// fell due meanwhile are never fired back to back.
//
// Each step reads the rows from the list's current version, without waiting for the
// window; the runner's one write to the list, a TIME below 10 ms shown as "10", lands
// on the row it read or nowhere. The run keeps to the rows as the operator sees them:
// each step finds the row the run is on again by its id and goes on below it, so a row
// inserted, deleted or moved during the run never pushes the UV OFF below out of it, and
// a cycle ends at the end of the list as it is then.
//
// A run that ends with the shutter open from one of its own UV rows (a list that ends
// on UV ON, or a stop in the middle of an exposure) closes it, unless the bench keeps it.
//
// Every call belongs on the bench thread (the window posts them), except NotePress. A
// press of "ACTION RUN" that stops a run takes effect at once, even while a step is under
// way: that step does not re-arm, and no further step comes.
class CSequenceRunner {
public:
    // Wake-up errors below this keep the schedule absolute, so they do not add up.
    static constexpr CTimerService::Duration kLateTolerance = std::chrono::microseconds(500);

    // The longest a UV row that opens the shutter waits for the mask shown before it to
    // reach the projector. A prepared frame is up within a refresh or two; a mask the
    // worker had not read yet takes its decoding time. Past this the run stops: the
    // projector is not showing what the list asks for.
    static constexpr CTimerService::Duration kMaskWaitLimit = std::chrono::seconds(2);

    // Where the run is, or where it stopped, as its status line shows it ("3 : ON"): the
    // row as the list numbers it, 0 before the first, and the text after " : ".
    struct Position {
        int row = 0;
        QString shown;
    };

    CSequenceRunner(CControlTexts& controls, CActionList& list, CRunnerDevices& devices);

    // The timer service of the bench thread; until then nothing starts.
    void Attach(CTimerService* timers);
    // The bench's choice for lists that end with the shutter open on purpose: the runs
    // that follow leave a shutter they opened open at their end.
    void KeepShutterAtEnd(bool keep) { keepShutterAtEnd = keep; }
    // The window is closing: stops a run, and nothing starts again.
    void Shutdown();

    // Any thread, never waits: "ACTION RUN" was pressed, and OnActionRun is on its way to
    // the bench. A press during a run is a stop, whatever the steps do meanwhile.
    void NotePress();
    // "ACTION RUN", and the foot switch in LIST mode: a list run starts or stops.
    void OnActionRun();
    // "Apply": the script in field 1147 is parsed and echoed, and a script run starts or
    // stops.
    void OnScriptApply();
    // "Clear": the script field is emptied; the parsed statements stay.
    void OnScriptClear();
    // "Clear List": the echo list is emptied.
    void OnScriptClearList();

    void StartRun();
    void StopRun(CRunnerDevices::RunEnd how = CRunnerDevices::RunEnd::Completed);

    // Bench thread: the mask the run showed last has reached the projector. A row waiting
    // for it goes on at once, its slot starting now.
    void MaskArrived();
    // Bench thread: a row waits for its mask to reach the projector.
    bool WaitingForMask() const { return afterMask != nullptr; }

    bool IsRunning() const { return m_bRunning == 1; }
    const ScriptProgram& Script() const { return m_script; }
    // Bench thread. Kept once the run stops, as the status line is.
    const Position& Where() const { return position; }
    // When the step now armed is due; the benchmark measures drift against it.
    CTimerService::TimePoint NextDeadline() const { return nextDeadline; }

private:
    void ArmStepTimer(int delay);
    void StepTimerProc();
    void ListStep();
    // The index in now of the row the run does next: the one below the row it is on, or
    // that row itself while the run holds on its mask.
    int NextRowIn(const CActionList::Version& now) const;
    void ScriptStep();
    void ExecuteRow(int r, const CActionList::Row& row);
    // A UV row: notes whether this run has the shutter open.
    void ApplyUv(const QString& name);
    // A MASK row whose mask is not in the store: the run waits on it, in the dark.
    void HoldOnMask(int r, const CActionList::Row& row);
    // Holds the run, its shutter closed, until the mask is on the device; then goes on
    // with then, or stops the run after kMaskWaitLimit.
    void WaitForMask(int r, std::function<void()> then);
    void MaskWaitExpired();
    // A hold-up of more than kLateTolerance moves the rest of the schedule.
    void MoveScheduleIfLate();
    // What follows a row's device call: status, TIME, the next step armed.
    void FinishRow(int r, const CActionList::Row& row);
    // The status line and Where(), which say the same.
    void ShowPosition(int row, const QString& shown);
    // Tells the devices where the run is: row r (-1 before the first), with its slot.
    void Report(int r, std::uint64_t id, int slotMs, bool held);

    CControlTexts& controls;
    CActionList& list;
    CRunnerDevices& devices;
    CTimerService* timers = nullptr;
    // The scheduled start of the step now running, and of the step armed next; the run's
    // own start, from which the time it has gone counts.
    CTimerService::TimePoint runStart{};
    CTimerService::TimePoint slotStart{};
    CTimerService::TimePoint nextDeadline{};

    std::atomic<int> m_bRunning = 0;  // read by NotePress from any thread
    std::atomic<bool> stopPressed = false;
    int m_bScriptRun = 0;
    // The next row's index in seen, the version the last step read.
    int m_nRow = 0;
    CActionList::VersionPtr seen;
    // The row the run is on in seen: the one it executed last (done), or the one it holds
    // on for its mask. No row (id 0) before the run's first.
    std::uint64_t onId = 0;
    int onIndex = 0;
    bool onDone = false;
    int m_nCycle = 0;
    int m_nCycles = 1;
    int m_bCycleStarted = 0;
    CTimerService::TimerId m_nRunTimer = 0;
    int m_nStepDelay = 1000;
    Position position;
    // The status line and the cycle count, made at every row.
    CStepText statusText;
    CStepText cycleText{16};
    // A UV row of this run opened the shutter, and no row has closed it since.
    bool shutterOpenedByRun = false;
    // The run closed that shutter while it waits on a missing mask; it reopens when the
    // mask is back.
    bool shutterClosedForMask = false;
    bool keepShutterAtEnd = false;
    // A row waits for its mask to reach the projector: what it does then, and since when.
    std::function<void()> afterMask;
    int maskWaitRow = 0;
    CTimerService::TimePoint maskWaitStart{};
    ScriptProgram m_script;
    QString m_strScript;
};

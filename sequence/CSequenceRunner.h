#pragma once

#include <QString>
#include <atomic>

#include "platform/CTimerService.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/ScriptProgram.h"

class CActionList;
class CControlTexts;

// Runs the action list row by row, or the first row once per script statement, on the
// bench thread. Each row's device call comes at the start of its slot and the next row
// follows the row's TIME later, counted from the slot's scheduled start: the step's own
// work never lengthens a slot, and a 10,000-row exposure sequence ends when it should.
//
// Every call belongs on the bench thread (the window posts them), except NotePress. A
// press of "ACTION RUN" that stops a run takes effect at once, even while a step is under
// way: that step does not re-arm, and no further step comes.
class CSequenceRunner {
public:
    CSequenceRunner(CControlTexts& controls, CActionList& list, CRunnerDevices& devices);

    // The timer service of the bench thread; until then nothing starts.
    void Attach(CTimerService* timers);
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

    bool IsRunning() const { return m_bRunning == 1; }
    const ScriptProgram& Script() const { return m_script; }
    // When the step now armed is due; the benchmark measures drift against it.
    CTimerService::TimePoint NextDeadline() const { return nextDeadline; }

private:
    void ArmStepTimer(int delay);
    void StepTimerProc();
    void ListStep();
    void ScriptStep();
    void ExecuteRow(int r);

    CControlTexts& controls;
    CActionList& list;
    CRunnerDevices& devices;
    CTimerService* timers = nullptr;
    // The scheduled start of the step now running, and of the step armed next.
    CTimerService::TimePoint slotStart{};
    CTimerService::TimePoint nextDeadline{};

    std::atomic<int> m_bRunning = 0;  // read by NotePress from any thread
    std::atomic<bool> stopPressed = false;
    int m_bScriptRun = 0;
    int m_nRunRows = 0;
    int m_nRow = 0;
    int m_nCycle = 0;
    int m_nCycles = 1;
    int m_bCycleStarted = 0;
    CTimerService::TimerId m_nRunTimer = 0;
    int m_nStepDelay = 1000;
    ScriptProgram m_script;
    QString m_strScript;
};

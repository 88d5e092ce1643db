#include "sequence/CSequenceRunner.h"

#include <QLoggingCategory>
#include <algorithm>
#include <utility>

#include "controls/CControlTexts.h"
#include "controls/ControlId.h"
#include "controls/TextValue.h"
#include "platform/MonotonicTime.h"
#include "sequence/ActionScript.h"
#include "sequence/CActionList.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/RowKind.h"

namespace {

// Every run's start and end and every row it starts, with the slot's scheduled start and
// how late the step came: QT_LOGGING_RULES="zelk.runner.debug=true".
Q_LOGGING_CATEGORY(lcRunner, "zelk.runner", QtInfoMsg)

// The operator lets go of the button before the first row acts.
constexpr int kFirstStepDelay = 100;
// The shortest slot the bench keeps; a shorter TIME is taken as this and shown so.
constexpr int kMinStepDelay = 10;
// A mask that is not in the store yet is asked for again this often; the operator adds
// it, or stops the run.
constexpr int kMaskRetryDelay = 1000;

}  // namespace

CSequenceRunner::CSequenceRunner(CControlTexts& controls, CActionList& list,
                                 CRunnerDevices& devices)
    : controls(controls),
      list(list),
      devices(devices),
      m_strScript(ActionScript::DefaultScript()) {}

void CSequenceRunner::Attach(CTimerService* newTimers) {
    timers = newTimers;
}

void CSequenceRunner::Shutdown() {
    if (m_bRunning == 1) {
        StopRun(CRunnerDevices::RunEnd::Closing);
    }
    // The timer service goes with the bench thread; a foot-switch press that is still
    // queued must not start a run on it.
    timers = nullptr;
}

void CSequenceRunner::NotePress() {
    if (m_bRunning == 1) {
        stopPressed = true;
    }
}

void CSequenceRunner::OnActionRun() {
    m_bScriptRun = 0;
    // A run that ended by itself after the operator pressed to stop it stays ended.
    if (stopPressed.exchange(false) || m_bRunning == 1) {
        StopRun(CRunnerDevices::RunEnd::Operator);
    } else {
        StartRun();
    }
}

void CSequenceRunner::OnScriptApply() {
    m_strScript = controls.Text(ControlId::Script);
    if (m_strScript.isEmpty()) {
        return;
    }
    const QStringList shown = controls.Items(ControlId::ScriptEcho);
    QStringList echo = shown;
    const bool valid = ActionScript::ParseScript(m_strScript, m_script, echo);
    if (echo != shown) {
        controls.SetItems(ControlId::ScriptEcho, echo);
    }
    if (!valid) {
        return;
    }
    m_bScriptRun = 1;
    if (m_bRunning == 0) {
        StartRun();
    } else {
        StopRun(CRunnerDevices::RunEnd::Operator);
    }
}

void CSequenceRunner::OnScriptClear() {
    m_strScript.clear();
    controls.SetText(ControlId::Script, QString());
}

void CSequenceRunner::OnScriptClearList() {
    controls.SetItems(ControlId::ScriptEcho, {});
}

void CSequenceRunner::StartRun() {
    if (timers == nullptr) {
        return;
    }
    timers->Cancel(m_nRunTimer);
    m_nCycles = TextValue::IntOf(controls.Text(ControlId::Cycles));
    m_nRow = 0;
    seen.reset();
    onId = 0;
    m_nCycle = 0;
    m_bCycleStarted = 0;
    if (m_bScriptRun == 1) {
        m_script.nStep = 0;
    }
    shutterOpenedByRun = false;
    shutterClosedForMask = false;
    controls.SetText(ControlId::ActionRun, QStringLiteral("Action:Start"));
    m_bRunning = 1;
    controls.SetText(ControlId::Cycle, QStringLiteral("0/%1").arg(m_nCycles));
    ShowPosition(0, {});
    slotStart = timers->Now();
    runStart = slotStart;
    qCDebug(lcRunner) << (m_bScriptRun == 1 ? "script run of" : "list run of") << list.RowCount()
                      << "rows," << m_nCycles << "cycles";
    devices.RunStarted(m_nCycles, m_bScriptRun == 1, runStart);
    Report(-1, 0, kFirstStepDelay, false);
    ArmStepTimer(kFirstStepDelay);
}

void CSequenceRunner::StopRun(CRunnerDevices::RunEnd how) {
    const bool wasRunning = m_bRunning == 1;
    if (timers != nullptr) {
        timers->Cancel(m_nRunTimer);
    }
    m_nRunTimer = 0;
    m_bRunning = 0;
    m_bCycleStarted = 0;
    m_nCycle = 0;
    m_nRow = 0;
    // The version goes back to the window, which frees it.
    seen.reset();
    // Nobody may be at the bench when the run ends, and the light would stay on the
    // sample until someone comes.
    if (wasRunning && shutterOpenedByRun && devices.ShutterOpen() == 1) {
        devices.RunEndsWithShutterOpen(!keepShutterAtEnd);
        if (!keepShutterAtEnd) {
            devices.SetShutter(0);
        }
    }
    // A shutter closed for a missing mask stays closed: the operator stopped the run.
    shutterOpenedByRun = false;
    shutterClosedForMask = false;
    afterMask = nullptr;
    controls.SetText(ControlId::ActionRun, QStringLiteral("Action:Stop"));
    if (wasRunning) {
        qCDebug(lcRunner) << "run ended:" << CRunnerDevices::NameOf(how);
        devices.RunEnded(how);
    }
    devices.RunReported({});
    devices.RunStopped();
}

void CSequenceRunner::ArmStepTimer(int delay) {
    nextDeadline = slotStart + std::chrono::milliseconds(delay);
    m_nRunTimer = timers->ArmAt(nextDeadline, [this] { StepTimerProc(); });
}

void CSequenceRunner::StepTimerProc() {
    m_nRunTimer = 0;
    slotStart = nextDeadline;
    if (stopPressed) {
        return;
    }
    if (m_bScriptRun == 1) {
        ScriptStep();
    } else {
        ListStep();
    }
}

void CSequenceRunner::ListStep() {
    if (m_bRunning == 0) {
        return;
    }
    // The rows as they are now, read without waiting for the window; edits made after
    // this are met at the next step.
    CActionList::VersionPtr version = list.CurrentVersion();
    if (version != seen) {
        m_nRow = NextRowIn(*version);
        seen = std::move(version);
    }
    const CActionList::RowList& rows = seen->rows;
    const int count = static_cast<int>(rows.size());
    const auto checked = [&](int r) { return r < count && rows.at(r).checked; };
    // A list with no checked row ends the run once its cycles are counted through. One
    // full pass shows that: counting a large cycles field through row by row would hold
    // the bench thread for minutes.
    int unchecked = 0;
    for (;;) {
        if (m_nRow >= count) {
            m_nCycle += 1;
            if (m_nCycle > m_nCycles) {
                StopRun();
                return;
            }
            m_nRow = 0;
        } else if (m_bCycleStarted == 0) {
            m_nCycle += 1;
            m_nRow = 0;
            m_bCycleStarted = 1;
        }
        if (checked(m_nRow)) {
            break;
        }
        m_nRow += 1;
        if (++unchecked > count) {
            StopRun();
            return;
        }
    }
    ExecuteRow(m_nRow, rows.at(m_nRow));
}

int CSequenceRunner::NextRowIn(const CActionList::Version& now) const {
    if (onId == 0) {
        return 0;
    }
    const int count = static_cast<int>(now.rows.size());
    const int after = onDone ? 1 : 0;
    // An edit in place, a check, a TIME rewrite or rows added below leave the row where
    // it was: no lookup.
    if (onIndex < count && now.rows.at(onIndex).id == onId) {
        return onIndex + after;
    }
    if (const int at = now.IndexOf(onId); at >= 0) {
        return at + after;
    }
    // The row was deleted: the next is the first row below it that is still there, which
    // the operator now sees in its place.
    if (seen && !now.AllNewerThan(*seen)) {
        const CActionList::RowList& before = seen->rows;
        for (qsizetype i = onIndex + 1; i < before.size(); ++i) {
            if (const int at = now.IndexOf(before.at(i).id); at >= 0) {
                return at;
            }
        }
    }
    // Every row is new, as after a LOAD: the run goes on at the same place in the list,
    // so a file loaded again over itself to put its masks back runs as it was.
    return std::min(onIndex + after, count);
}

void CSequenceRunner::ScriptStep() {
    if (m_bRunning == 0) {
        return;
    }
    if (m_script.nStep >= m_script.nStatements) {
        StopRun();
        return;
    }
    const CActionList::Snapshot rows = list.Current();
    ExecuteRow(m_nRow, m_nRow < rows->size() ? rows->at(m_nRow) : CActionList::Row{});
}

void CSequenceRunner::ApplyUv(const QString& name) {
    // The lamp driver decides which texts switch the shutter; the runner only watches
    // what the row did to it.
    const bool wasOpen = devices.ShutterOpen() == 1;
    devices.ApplyUVText(name);
    if (devices.ShutterOpen() != 1) {
        shutterOpenedByRun = false;
    } else if (!wasOpen) {
        shutterOpenedByRun = true;
    }
}

void CSequenceRunner::HoldOnMask(int r, const CActionList::Row& row) {
    const QString& path = row.cells[CActionList::ColD];
    // No close since this run opened the shutter: the light would stay on the sample,
    // through the previous pattern, for as long as the mask is missing.
    if (!shutterClosedForMask && shutterOpenedByRun && devices.ShutterOpen() == 1) {
        devices.SetShutter(0);
        shutterClosedForMask = true;
    }
    ShowPosition(r + 1, QStringLiteral("mask missing: ") + path);
    Report(r, row.id, RunTime::SlotMs(row), true);
    m_nStepDelay = kMaskRetryDelay;
    timers->Cancel(m_nRunTimer);
    if (m_bRunning == 1 && !stopPressed) {
        ArmStepTimer(m_nStepDelay);
    }
}

void CSequenceRunner::WaitForMask(int r, std::function<void()> then) {
    afterMask = std::move(then);
    maskWaitRow = r;
    maskWaitStart = timers->Now();
    timers->Cancel(m_nRunTimer);
    m_nRunTimer = timers->ArmAt(maskWaitStart + kMaskWaitLimit, [this] { MaskWaitExpired(); });
}

void CSequenceRunner::MaskArrived() {
    if (!afterMask || m_bRunning == 0) {
        return;
    }
    const std::function<void()> then = std::exchange(afterMask, nullptr);
    devices.WaitedForMask(maskWaitRow, timers->Now() - maskWaitStart);
    if (stopPressed) {
        timers->Cancel(m_nRunTimer);
        m_nRunTimer = 0;
        return;
    }
    // The open first: the row's end cancels the limit's timer as it arms the next step.
    then();
}

void CSequenceRunner::MaskWaitExpired() {
    if (!afterMask) {
        return;
    }
    m_nRunTimer = 0;
    afterMask = nullptr;
    if (m_bRunning == 0) {
        return;
    }
    qCDebug(lcRunner) << "row" << maskWaitRow + 1 << ": the mask did not reach the projector";
    devices.MaskNeverArrived(maskWaitRow, kMaskWaitLimit);
    StopRun(CRunnerDevices::RunEnd::Fault);
}

void CSequenceRunner::MoveScheduleIfLate() {
    if (const CTimerService::TimePoint now = timers->Now(); now - slotStart > kLateTolerance) {
        slotStart = now;
    }
}

void CSequenceRunner::ShowPosition(int row, const QString& shown) {
    position = {row, shown};
    if (row == 0) {
        controls.SetText(ControlId::Status, QStringLiteral(" "));
        return;
    }
    controls.SetText(ControlId::Status, (statusText.Begin() << row << u" : " << shown).Text());
}

void CSequenceRunner::Report(int r, std::uint64_t id, int slotMs, bool held) {
    RunTime::Report report;
    report.running = true;
    report.row = r;
    report.id = id;
    report.cycle = m_nCycle;
    report.cycles = m_nCycles;
    report.script = m_bScriptRun == 1;
    report.step = m_script.nStep;
    report.steps = m_script.nStatements;
    report.elapsed = slotStart - runStart;
    report.slotMs = slotMs;
    report.held = held;
    devices.RunReported(report);
}

void CSequenceRunner::ExecuteRow(int r, const CActionList::Row& row) {
    const QString& action = row.cells[CActionList::ColAction];
    const std::optional<RowKind> kind = RowKindOf(action);
    const QString& name = row.cells[CActionList::ColName];
    const QString& value = kind == RowKind::Mask ? row.cells[CActionList::ColD] : name;
    // The shutter opens only on the pattern the list asks for, not on the one before it
    // or on a dark device; the row starts once the mask is up.
    if (kind == RowKind::Uv && !devices.MaskOnDevice() && devices.OpensShutter(name)) {
        WaitForMask(r, [this, r, row] { ExecuteRow(r, row); });
        return;
    }
    qCDebug(lcRunner).nospace()
        << "t_ns=" << MonotonicTime::NowNs() << " row " << r + 1 << ' ' << action << ' ' << value
        << " late " << std::chrono::duration<double, std::micro>(timers->Now() - slotStart).count()
        << " us";
    devices.RowStarted(r, m_nCycle, action, value, slotStart);
    // The row's device call starts its slot. Read just before it, so that a hold-up
    // anywhere before the call (a late wake-up, a long scan of unchecked rows, the
    // record) counts, and the call's own work does not.
    MoveScheduleIfLate();
    // A row of no kind the bench knows takes its slot and does nothing.
    if (kind) {
        switch (*kind) {
            case RowKind::Mask:
                if (devices.ShowMask(row.cells[CActionList::ColD]) == 0) {
                    // The run stays on this row, whatever is put in above it meanwhile.
                    onId = row.id;
                    onIndex = r;
                    onDone = false;
                    HoldOnMask(r, row);
                    return;
                }
                if (std::exchange(shutterClosedForMask, false)) {
                    // The exposure the wait interrupted goes on once the new pattern is up.
                    const auto reopen = [this, r, row] {
                        devices.SetShutter(1);
                        devices.RowExecuted(r);
                        FinishRow(r, row);
                    };
                    if (!devices.MaskOnDevice()) {
                        WaitForMask(r, [this, reopen] {
                            MoveScheduleIfLate();
                            reopen();
                        });
                        return;
                    }
                    reopen();
                    return;
                }
                break;
            case RowKind::Uv:
                ApplyUv(name);
                break;
            case RowKind::Valve:
                devices.ApplyValveText(name);
                break;
            case RowKind::Press:
                devices.ApplyPress(name);
                break;
        }
    }
    devices.RowExecuted(r);
    FinishRow(r, row);
}

void CSequenceRunner::FinishRow(int r, const CActionList::Row& row) {
    const QString& name = row.cells[CActionList::ColName];
    controls.SetText(ControlId::Cycle,
                     (cycleText.Begin() << m_nCycle << u" / " << m_nCycles).Text());
    ShowPosition(r + 1, name);
    m_bCycleStarted = 1;

    const QString& time = row.cells[CActionList::ColTime];
    m_nStepDelay = TextValue::IntOf(time);
    if (m_nStepDelay < kMinStepDelay) {
        m_nStepDelay = kMinStepDelay;
        // On the row read, and only while it still shows what was read: the operator
        // may have moved, sorted, edited or reloaded the rows since.
        list.RewriteCell(row.id, CActionList::ColTime, time, QString::number(kMinStepDelay));
    }

    if (m_bScriptRun == 1) {
        m_script.nStep += 1;
    } else {
        onId = row.id;
        onIndex = r;
        onDone = true;
        m_nRow += 1;
    }
    Report(r, row.id, m_nStepDelay, false);

    timers->Cancel(m_nRunTimer);
    if (m_bRunning == 1 && !stopPressed) {
        ArmStepTimer(m_nStepDelay);
    }
}

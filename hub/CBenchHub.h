#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "controls/ControlId.h"
#include "devices/pressure/CPressControl.h"
#include "devices/uv/CUVControl.h"
#include "devices/valves/CValveControl.h"
#include "guard/CShutterGuard.h"
#include "hub/CDayFiles.h"
#include "hub/CMaskHashes.h"
#include "hub/CRunRecord.h"
#include "hub/CTappedLink.h"
#include "masks/CDMDManager.h"
#include "masks/CMaskProjector.h"
#include "platform/CBenchConfig.h"
#include "platform/CBenchThread.h"
#include "platform/CLatestPost.h"
#include "sequence/CFootSwitch.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/CSequenceRunner.h"
#include "serial/CComPortUI.h"
#include "serial/CgtComPort.h"

class CActionList;
class CControlTexts;
class CDriverOwner;

// The bench side of the program: the bench thread, the two serial links, the lamp,
// pressure and valve drivers, the foot switch, the runner and the mask store. Every
// device command passes through here: a button posts a request, and the request runs on
// the bench thread with the hub, never with the window. The window reaches the bench
// only through Post; the bench reaches the window only through the control texts and
// the window's posted focus and message requests (its CDriverOwner).
class CBenchHub : public CRunnerDevices {
public:
    using Request = std::function<void(CBenchHub& hub)>;

    // texts and rows are shared with the window; window takes focus and message requests
    // from any thread without waiting. No device is touched until the start-up steps.
    // makeTimers stands in for the bench's timerfd timers (tests).
    CBenchHub(CControlTexts& texts, CActionList& rows, CDriverOwner& window,
              CBenchThread::TimerMaker makeTimers = {});
    ~CBenchHub() override;
    CBenchHub(const CBenchHub&) = delete;
    CBenchHub& operator=(const CBenchHub&) = delete;

    // Start-up, once the window's controls are bound and its own defaults set. The bench
    // thread with its timers, then each device's start-up, in the order below; each posts
    // its device work, so a missing instrument never holds up the window. False, after
    // saying why in a message and on stderr, when the bench has no timer service: nothing
    // is then started, and the program is to end.
    bool Start();

    // The one teardown of every way out (the window's buttons, Esc, its close box, a
    // logout, a signal). The pedal first, so that it cannot start a run once the run is
    // stopped; then the run, so that no step reaches a device; then the shutter's close,
    // in every command set whose shutter may be open, written out (500 ms at most) before
    // anything else; then the devices in the reverse of their order, each driver before
    // the link it uses; then the thread. The valves stay as they are: switching all of
    // them at once can do harm of its own. Safe to call twice.
    void Shutdown();

    // Runs request on the bench thread, after everything posted before it. Never waits.
    void Post(Request request);
    // Runs request on the bench thread and waits for it: start-up, teardown and tests
    // only, never a button.
    void Call(const Request& request);
    // Asks the bench a question and hands the answer to answer on context's thread (the
    // window), so the window never waits for the bench.
    template <typename Answer>
    void Ask(std::function<Answer(CBenchHub&)> question, QObject* context,
             std::function<void(const Answer&)> answer) {
        Post([question = std::move(question), context, answer = std::move(answer)](CBenchHub& h) {
            QMetaObject::invokeMethod(
                context, [answer, value = question(h)] { answer(value); }, Qt::QueuedConnection);
        });
    }

    // "ACTION RUN", from the window or from the pedal's LIST mode: a press during a run
    // counts at once, even before the request reaches the bench.
    void ActionRun();
    // Any thread, without waiting: what the window asks about before it closes.
    bool IsRunActive() const { return m_runner.IsRunning(); }
    bool ShutterBelievedOpen() const { return m_uv && m_uv->ShutterBelievedOpen(); }

    // The link behind a COM button (ControlId::UvCom or ControlId::PressCom): after OK in
    // its settings dialog, the record chosen there and the reopen. Bench thread.
    CComPortUI& PortSettings(int link);
    void ReopenLink(int link, const CComPortUI& chosen);

    // Where shown masks go, and who follows the run's rows (-1 once it stops), both told
    // on the bench thread and neither allowed to wait; null for none. Set before
    // StartBench; the window's objects outlive the bench thread.
    void SetProjector(CMaskProjector* projector);
    // What the runs that follow record of the projector. Bench thread.
    void SetProjectorHeader(const std::optional<CRunRecord::Header::Projector>& projector,
                            const QString& missing) {
        m_projectorHeader = projector;
        m_projectorMissing = missing;
    }
    void FollowRun(std::function<void(int row)> follower) { m_follower = std::move(follower); }
    // Who hears where the run is and how long it has gone, on the same terms.
    void ReportRun(std::function<void(const RunTime::Report&)> reporter) {
        m_reporter = std::move(reporter);
    }

    // CRunnerDevices: what a sequence row does, on the bench thread, and what the run
    // record notes of each run. A mask the store does not have changes nothing on the
    // projector; the runner tries the row again.
    int ShowMask(const QString& path) override;
    void ApplyUVText(const QString& text) override;
    void ApplyValveText(const QString& text) override { m_valve.ApplyValveText(text); }
    void ApplyPress(const QString& text) override { m_press->ApplyPress(text); }
    int ShutterOpen() override { return m_uv->ShutterOpen(); }
    void SetShutter(int open) override;
    void RunStarted(int cycles, bool script, CTimerService::TimePoint origin) override;
    void RowStarted(int row, int cycle, const QString& kind, const QString& value,
                    CTimerService::TimePoint scheduled) override {
        m_rowNow = {0, row, cycle};
        m_record.Row(row, cycle, kind, value, scheduled);
    }
    // Light only through the mask on the projector (ZELK_UV_WAITS_FOR_MASK).
    bool OpensShutter(const QString& text) override { return CUVControl::OpensShutter(text); }
    bool MaskOnDevice() override;
    void WaitedForMask(int row, CTimerService::Duration waited) override;
    void MaskNeverArrived(int row, CTimerService::Duration limit) override;
    // Bench thread, posted by the projector: frame (as ShowMask returned it) is on the
    // device since ns.
    void MaskPresented(std::uint64_t frame, qint64 ns);
    void RunEnded(RunEnd how) override;
    void RunEndsWithShutterOpen(bool closing) override;

    // The file the action list's rows are, for the records of the runs that follow: the
    // path of the last LOAD or SAVE and the SHA-256 of its bytes, or an empty path once
    // the rows differ from it. Bench thread; the window posts it.
    void SetSequenceFile(const QString& path, const QByteArray& sha256) {
        m_record.SetSequenceFile(path, sha256);
    }
    // The sample and the note of the next run, for its record. Bench thread.
    void SetSample(const QString& sample, const QString& note) { m_record.SetSample(sample, note); }
    // An operator's action at the panel or the pedal (action: "AUTO", "MANUAL", "valve",
    // ...; value: what it acted on): outside a run it is a line of the record's manual
    // session, and the shutter commands work sends are noted with action as their cause.
    void ByHand(const char* action, const std::function<void()>& work, const QString& value = {});
    // The operator took (local) or gave back local control at the bench: a line of the
    // manual session, or of the run under way, whose remote client is refused meanwhile.
    void NoteLocalControl(bool local);
    // Who else hears of a mask file the store took or checked again (the projector), on
    // the store's thread. The mask's hash is kept for the record in any case.
    void OnMaskRegistered(std::function<void(const QString& path)> handler) {
        m_maskRegistered = std::move(handler);
    }
    CMaskHashes& MaskHashes() { return m_maskHashes; }
    // The id of the run under way, else of the manual session; "" before either. Bench
    // thread.
    QString RecordSession() const { return m_record.SessionId(); }
    void RowExecuted(int row) override;
    void RunStopped() override;
    void RunReported(const RunTime::Report& report) override {
        if (m_reporter) {
            m_reporter(report);
        }
    }

    // The remote side's requests, on the bench thread. An exposure of the given duration
    // closed by the bench's own timer, as AUTO's is, its shutter lines noted with cause;
    // the Shutter Time field stays as the operator left it. False, with nothing sent, for
    // a duration the lamp cannot time.
    bool ExposeFor(std::chrono::milliseconds duration, const char* cause);
    // A list run of cycles cycles, as ACTION RUN starts it, the Cycles field showing them;
    // and its stop, as the operator's; with lost (why its remote client went away), a
    // fault of that cause.
    void StartRemoteRun(int cycles);
    void StopRemoteRun(const QString& lost = {});
    int RowCount() const;
    CControlTexts& Texts() { return m_controls; }
    // Whether the lamp's link is open now.
    bool LampLinkOpen() const { return m_links[kLampLink].port.isOpened(); }
    // Who hears each record line as written (the record's writer thread, copy only).
    void OnRecordLine(std::function<void(const std::string& line)> listener) {
        m_record.OnLine(std::move(listener));
    }

    // The parts, for requests running on the bench thread.
    CSequenceRunner& Runner() { return m_runner; }
    CFootSwitch& Foot() { return m_foot; }
    CUVControl& Uv() { return *m_uv; }
    // Once StartBench has returned true.
    CPressControl& Press() { return *m_press; }
    CValveControl& Valves() { return m_valve; }
    CBenchThread& Thread() { return m_bench; }
    // The mask store: filled from the window, read by the runner; safe from any thread.
    CDMDManager& Masks() { return m_dmd; }

private:
    // One serial instrument's link, as its COM button shows it.
    struct Link {
        int control;       // its COM button
        const char* name;  // the run record's word for it
        // The instrument's own port and rate, written over the general defaults.
        void (*portDefaults)(CComPortUI& settings);
        // Said when the link is lost during a run, which then stops, and for the lamp
        // outside a run while its shutter may be open; nullptr where the run can go on
        // without the instrument.
        const char* lostDuringRun;
        CComPortUI settings;
        CgtComPort port;
    };
    enum : std::size_t { kLampLink, kPressureLink };

    // The start-up steps, in the order Start takes them.
    // The bench thread with its timers, and the drivers that need them; the runner idle,
    // with its step delay and script.
    bool StartBench();
    // The pedal's port message, if any, is the one box the operator meets at start.
    void InitFootSwitch();
    // The store is ready before LOAD or ADD MASK can reach it.
    void InitMasks();
    // The links open before their drivers start, since each driver's first poll or query
    // goes out on its link. The lamp first: where its port is missing, its scan may take
    // the pressure controller's, and the pressure link then scans in its turn.
    void OpenSerialPorts();
    void InitLamp();
    void InitPressure();
    // The valves last: the DAQ card opens, and the panel shows every valve off.
    void AttachValves();

    // The shutter guard, started before the first lamp command; its loss, or a guard that
    // could not start, is shown on the UV panel.
    void StartGuard();
    void ShowGuardDown(const QString& why);
    // The lamp's tty for the guard and the crash handlers, once it is open.
    void TellGuardLampOpen();

    Link& LinkOf(int control);
    void OnLinkLost(Link& link, const QString& why);
    // A deadline the timer service could not arm: whatever waited on it (a row's end, the
    // close after AUTO) will not come, so the run stops and the shutter closes now.
    void OnTimerFault(const QString& why);
    // Sends the closes and waits for them to leave; says on stderr when they may not have.
    // backlogDropped: bytes the lamp had not taken were thrown away first, and a close may
    // have been among them.
    void CloseShutterAndDrain(bool backlogDropped);

    CControlTexts& m_controls;
    CActionList& m_rows;
    CDriverOwner& m_window;
    CBenchThread m_bench;
    // Before the devices, and gone after them: the lamp driver, the pressure link and the
    // card tell it what they carry.
    CRunRecord m_record;
    // The days before today compressed at start, on a thread of their own; the folder's
    // lock held until the end.
    CDayFiles m_dayFiles{CRunRecord::Folder()};
    std::thread m_compressing;
    CMaskHashes m_maskHashes;
    std::function<void(const QString& path)> m_maskRegistered;
    // Between the run's word that it ends with its shutter open and its end: the close
    // that follows is the run's own.
    bool m_runEnding = false;
    // The devices in the order they start; teardown runs in reverse.
    CSequenceRunner m_runner{m_controls, m_rows, *this};
    CFootSwitch m_foot;
    CDMDManager m_dmd;
    // Before the links and gone after them: it holds a copy of the lamp's tty, and is told
    // goodbye only at the end of the teardown.
    CShutterGuard m_guard;
    // ZELK_VALVES_AT_EXIT=off, read once at start: the teardown and the guard both follow it.
    bool m_valvesOffAtExit = false;
    // The serial instruments, in the order their links open.
    std::array<Link, 2> m_links{{
        {ControlId::UvCom,
         "lamp",
         &CUVControl::SetPortDefaults,
         "Lamp link lost: the shutter may be open.",
         {},
         {}},
        {ControlId::PressCom, "pressure", &CPressControl::SetPortDefaults, nullptr, {}, {}},
    }};
    // The pressure driver's link, with the record listening for setpoints and readings;
    // the lamp driver tells the record its shutter commands itself.
    CTappedLink m_pressLink{m_links[kPressureLink].port, [this](bool sent, const QByteArray& l) {
                                m_record.PressureLine(sent, l);
                            }};
    // The drivers are made once the bench thread's timers exist, and only then: none on a
    // bench that never started.
    std::optional<CUVControl> m_uv;
    std::optional<CPressControl> m_press;
    CValveControl m_valve;
    CMaskProjector* m_projector = nullptr;
    std::optional<CRunRecord::Header::Projector> m_projectorHeader;
    QString m_projectorMissing;
    // Bench thread. Whether a UV row after a MASK row waits for its frame: unset, while an
    // output is chosen.
    CBenchConfig::MaskWait m_maskWait = CBenchConfig::MaskWait::WithOutput;
    // The row under way, and the frames shown and not yet presented, with their rows, for
    // the record; a frame a later one replaced before it went up is never presented.
    struct MaskFrame {
        std::uint64_t frame = 0;
        int row = 0;
        int cycle = 0;
    };
    MaskFrame m_rowNow;
    // The window's word that a frame is up, with neither a lock nor an allocation: a
    // window thread preempted inside malloc would otherwise hold up the step that opens
    // the shutter. Made and destroyed on the bench thread; only the newest is taken.
    struct PresentedFrame {
        std::uint64_t frame = 0;
        qint64 ns = 0;
    };
    std::unique_ptr<CLatestPost<PresentedFrame>> m_presentedPost;
    std::atomic<CLatestPost<PresentedFrame>*> m_presentedTo = nullptr;
    QList<MaskFrame> m_framesShown;
    // The run's last mask, and whether a UV row that opens the shutter waits for it.
    QString m_maskPath;
    std::uint64_t m_maskFrame = 0;
    bool m_maskAwaited = false;
    std::function<void(int row)> m_follower;
    std::function<void(const RunTime::Report&)> m_reporter;
    bool shutDown = false;
    // Bench thread: a fault is on its way to OnTimerFault, and the operator was told once.
    bool timerFaultPending = false;
    bool timerFaultShown = false;
};

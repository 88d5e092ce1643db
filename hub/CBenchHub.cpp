#include "hub/CBenchHub.h"

#include <QDate>
#include <algorithm>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "devices/uv/LampModels.h"
#include "hub/CTappedOutput.h"
#include "platform/CBenchConfig.h"
#include "platform/CDaqOutput.h"
#include "platform/CPpdevPort.h"
#include "sequence/CActionList.h"
#include "sequence/RowKind.h"
#include "serial/SerialLink.h"

using namespace std::chrono_literals;

namespace {

// How long the way out waits for the shutter's close to leave for the lamp: at 9600 baud
// the command takes a few ms, and a lamp that reads nothing must not hold the exit.
constexpr auto kCloseDrain = 500ms;

}  // namespace

CBenchHub::CBenchHub(CControlTexts& texts, CActionList& rows, CDriverOwner& window,
                     CBenchThread::TimerMaker makeTimers)
    : m_controls(texts),
      m_rows(rows),
      m_window(window),
      m_bench(std::move(makeTimers)),
      // What the card is, or why it is not there, on the controls that name it; every
      // write it takes goes on the run record.
      m_valve(
          m_window,
          std::make_unique<CTappedOutput>(
              std::make_unique<CDaqOutput>([this](const QString& note) {
                  m_controls.SetTip(ControlId::DeviceId, note);
                  m_controls.SetTip(ControlId::DeviceRun, note);
              }),
              [this](int port, std::uint8_t lines, const CTappedOutput::Image& image, int code) {
                  m_record.ValveWrite(port, lines, image, code);
                  // Only a bench whose valves must end off needs the guard
                  // to know them.
                  if (m_valvesOffAtExit) {
                      m_guard.Valves(m_valve.Device(), std::uint32_t(image[0]) | image[1] << 8 |
                                                           image[2] << 16 |
                                                           std::uint32_t(image[3]) << 24);
                  }
              })) {
    // Each link hands its lines to its own driver (from the driver's Init), and its loss
    // to the hub; there is no routing by port number.
    for (Link& link : m_links) {
        link.port.setLostHandler([this, &link](const QString& why) { OnLinkLost(link, why); });
    }
    // The guard and the crash handlers write to the lamp's descriptor: they let go of its
    // number before it closes, however it closes.
    m_links[kLampLink].port.SetClosingHandler([this] { m_guard.LampClosed(); });
    m_record.SetFailureHandler([this](const QString& text) { m_window.ShowMessage(text); });
    // A guard's close after the program's death belongs to the run it cut short.
    m_record.OnSession([this](const QString& id) { m_guard.Session(id); });
    m_dmd.OnRegistered([this](const QString& path) {
        m_maskHashes.Watch(path);
        if (m_maskRegistered) {
            m_maskRegistered(path);
        }
    });
    // A run held on a mask whose file had gone goes on once the file is back: the store
    // takes it again on the hasher's thread, which reads files anyway.
    m_maskHashes.OnFileBack([this](const QString& path) { m_dmd.FileBack(path); });
}

CBenchHub::~CBenchHub() {
    // The store goes before the hasher's thread does.
    m_maskHashes.OnFileBack({});
    Shutdown();
}

bool CBenchHub::Start() {
    QString note;
    m_valvesOffAtExit = CBenchConfig::ValvesAtExitSetting(&note) == CBenchConfig::ValvesAtExit::Off;
    if (!note.isEmpty()) {
        qWarning("%s", qPrintable(note));
    }
    // Before any thread of the bench: the first reading of the local time zone is
    // glibc's, and no other thread may be reading it then.
    const QDate today = QDate::currentDate();
    if (!StartBench()) {
        return false;
    }
    m_compressing = std::thread([this, today] {
        QStringList notes;
        m_dayFiles.CompressOldDays(today, &notes);
        for (const QString& n : notes) {
            qWarning("run record: %s", qPrintable(n));
        }
    });
    StartGuard();
    InitFootSwitch();
    InitMasks();
    OpenSerialPorts();
    InitLamp();
    InitPressure();
    AttachValves();
    return true;
}

bool CBenchHub::StartBench() {
    if (!m_bench.Start()) {
        const QString text =
            QStringLiteral(
                "The bench's timer cannot be made (%1), so no sequence step and no "
                "shutter close after AUTO could be timed. The bench is not started, "
                "and ZELK Lite ends.")
                .arg(m_bench.TimerFault());
        qCritical("%s", qPrintable(text));
        m_window.ShowMessage(text);
        return false;
    }
    m_uv.emplace(m_window, m_links[kLampLink].port, m_bench.Timers());
    // The guard closes what the driver believes open, in the command set it was opened in.
    m_uv->OnShutterBelief([this](const LampCommandSet& set, CUVControl::Belief belief) {
        if (const int number = LampModels::NumberOf(set); number >= 0) {
            m_guard.Shutter(number, static_cast<CShutterGuard::Belief>(belief));
        }
    });
    m_uv->OnModel([this](int number) { m_guard.ModelInUse(number); });
    m_uv->OnShutterSent([this](const LampCommandSet&, const char* command, bool open) {
        m_record.Shutter(command, open);
    });
    if (m_bench.SchedulingNote().contains(u"refused")) {
        qInfo("%s", qPrintable(m_bench.SchedulingNote()));
    }
    m_press.emplace(m_window, m_pressLink, m_bench.Timers());
    QString note;
    const bool keepShutter =
        CBenchConfig::RunEndShutterSetting(&note) == CBenchConfig::RunEndShutter::Keep;
    if (!note.isEmpty()) {
        qWarning("%s", qPrintable(note));
    }
    note.clear();
    const CBenchConfig::MaskWait maskWait = CBenchConfig::MaskWaitSetting(&note);
    if (!note.isEmpty()) {
        qWarning("%s", qPrintable(note));
    }
    Post([keepShutter, maskWait](CBenchHub& h) {
        h.m_runner.Attach(&h.m_bench.Timers());
        h.m_runner.KeepShutterAtEnd(keepShutter);
        h.m_maskWait = maskWait;
        h.m_presentedPost = std::make_unique<CLatestPost<PresentedFrame>>(
            [&h](PresentedFrame& shown) { h.MaskPresented(shown.frame, shown.ns); });
        h.m_presentedTo.store(h.m_presentedPost.get(), std::memory_order_release);
        // Heard inside the failed arm, in the middle of a step: the stop and the close
        // come on the next turn, once, however many arms fail meanwhile.
        h.m_bench.Timers().SetFaultHandler([&h](const QString& why) {
            if (!h.timerFaultPending) {
                h.timerFaultPending = true;
                h.Post([why](CBenchHub& hub) { hub.OnTimerFault(why); });
            }
        });
    });
    return true;
}

void CBenchHub::InitFootSwitch() {
    Post([](CBenchHub& h) {
        h.m_foot.InitFootSwitch(
            &h.m_window, &h.m_bench.Timers(), CPpdevPort::Lpt1(),
            {.autoExpose = [&h] { h.ByHand("pedal AUTO", [&h] { h.m_uv->AutoExpose(); }); },
             .toggleShutter = [&h] { h.ByHand("pedal MANUAL", [&h] { h.m_uv->ToggleShutter(); }); },
             .actionRun = [&h] { h.ActionRun(); },
             .runActive = [&h] { return h.IsRunActive(); }});
    });
}

void CBenchHub::InitMasks() {
    // Filled from the window (LOAD, ADD MASK, Replace) and only read by the runner, so
    // it is ready before the window takes its first click.
    m_dmd.Init(&m_window);
}

void CBenchHub::OpenSerialPorts() {
    Post([](CBenchHub& h) {
        for (Link& link : h.m_links) {
            // A write that waits on a slow device is timed on the bench's clock.
            link.port.SetTimers(&h.m_bench.Timers());
        }
        for (Link& link : h.m_links) {
            QString tip;
            const QString text =
                SerialLink::OpenAtStartup(link.settings, link.port, link.portDefaults, &tip);
            // The tip before the text: whoever sees the new text finds its tip already.
            h.m_controls.SetTip(link.control, tip);
            h.m_controls.SetText(link.control, text);
        }
        h.TellGuardLampOpen();
    });
}

void CBenchHub::InitLamp() {
    Post([](CBenchHub& h) {
        h.m_uv->Init();
        h.m_controls.SetText(ControlId::UvIntensity, QStringLiteral("0"));
        h.m_controls.SetText(ControlId::UvShutterTime, QStringLiteral("0"));
    });
}

void CBenchHub::InitPressure() {
    Post([](CBenchHub& h) { h.m_press->Init(); });
}

void CBenchHub::StartGuard() {
    CShutterGuard::Setup setup;
    for (const LampModels::Model& model : LampModels::All()) {
        if (model.number >= int(setup.closeCommands.size())) {
            setup.closeCommands.resize(model.number + 1);
        }
        // As the link writes it, with its CR.
        setup.closeCommands[model.number] = QByteArray(model.commands->shutterClose) + '\r';
    }
    setup.modelInUse = CUVControl::kLc8;
    setup.recordFolder = CRunRecord::Folder();
    setup.valvesOffAtExit = m_valvesOffAtExit;
    // On the bench thread: the guard's end is heard there, with the links.
    Post([setup](CBenchHub& h) {
        if (!h.m_guard.Start(setup)) {
            h.ShowGuardDown(h.m_guard.Error());
            return;
        }
        h.m_guard.OnLost([&h](const QString& why) { h.ShowGuardDown(why); });
    });
}

void CBenchHub::ShowGuardDown(const QString& why) {
    const QString text = QStringLiteral(
                             "Shutter guard not running: the shutter stays open if this "
                             "program is killed. %1")
                             .arg(why);
    qWarning("%s", qPrintable(text));
    m_controls.SetTip(ControlId::UvGroup, text);
    m_controls.SetText(ControlId::UvGroup, QStringLiteral(" UV Control (no guard) "));
}

void CBenchHub::TellGuardLampOpen() {
    if (CgtComPort& lamp = m_links[kLampLink].port; lamp.isOpened()) {
        m_guard.LampOpened(lamp.Handle());
    }
}

void CBenchHub::AttachValves() {
    Post([](CBenchHub& h) {
        h.m_valve.SetOffAtClose(h.m_valvesOffAtExit);
        h.m_valve.Attach();
    });
}

void CBenchHub::Shutdown() {
    if (shutDown) {
        return;
    }
    shutDown = true;
    // Within 800 ms of start-up the pressure driver's first query is still armed, and
    // the lamp's poll may be; both go before their links. A bench that never started
    // runs none of this, and has no lamp driver.
    Call([](CBenchHub& h) {
        // A lamp that stopped reading would get the close only after the whole backlog,
        // opens among them, long after the program has gone: what it has not taken goes
        // first, so that the closes below, the run's own among them, are what it reads
        // next. Whatever the backlog held may have been a close that now never arrives,
        // so then every lamp known gets one.
        const bool dropped = h.m_links[kLampLink].port.DiscardUnsent() > 0;
        // The window waits in this call, so it posts no frame meanwhile.
        h.m_presentedTo.store(nullptr, std::memory_order_release);
        h.m_presentedPost.reset();
        h.m_foot.Stop();
        h.m_runner.Shutdown();
        h.m_record.SetCause("exit");
        h.CloseShutterAndDrain(dropped);
        h.m_valve.CloseDevice();
        if (h.m_press) {
            h.m_press->CancelTimer();
        }
        h.m_links[kPressureLink].port.Release();
        h.m_uv->CancelTimers();
        h.m_links[kLampLink].port.Release();
        h.m_record.SetCause(nullptr);
        h.m_record.Close();
        // Last: a crash anywhere in the teardown still has the guard behind it.
        h.m_guard.Goodbye();
    });
    m_bench.Stop();
    if (m_compressing.joinable()) {
        m_compressing.join();
    }
}

void CBenchHub::Post(Request request) {
    m_bench.Post([this, request = std::move(request)] { request(*this); });
}

void CBenchHub::Call(const Request& request) {
    m_bench.Call([this, &request] { request(*this); });
}

void CBenchHub::ActionRun() {
    m_runner.NotePress();
    Post([](CBenchHub& h) { h.m_runner.OnActionRun(); });
}

void CBenchHub::SetProjector(CMaskProjector* projector) {
    m_projector = projector;
    if (projector != nullptr) {
        projector->OnPresented([this](std::uint64_t frame, qint64 ns) {
            if (CLatestPost<PresentedFrame>* to = m_presentedTo.load(std::memory_order_acquire)) {
                to->Post({frame, ns});
            }
        });
    }
}

int CBenchHub::ShowMask(const QString& path) {
    const int shown = m_dmd.ShowMask(path);
    if (shown == 0) {
        m_record.MaskMissing(path);
        return shown;
    }
    m_record.MaskShown(path, m_maskHashes.Hash(path));
    m_maskPath = path;
    m_maskFrame = m_projector != nullptr ? m_projector->ShowMask(path) : 0;
    m_maskAwaited = m_maskWait == CBenchConfig::MaskWait::Always ||
                    (m_maskWait == CBenchConfig::MaskWait::WithOutput && m_maskFrame != 0);
    if (m_maskFrame != 0) {
        // A few rows of short masks may be on their way to the window at once.
        if (m_framesShown.size() >= 8) {
            m_framesShown.removeFirst();
        }
        m_framesShown.append({m_maskFrame, m_rowNow.row, m_rowNow.cycle});
    }
    return shown;
}

void CBenchHub::MaskPresented(std::uint64_t frame, qint64 ns) {
    const auto it = std::ranges::find(m_framesShown, frame, &MaskFrame::frame);
    if (it != m_framesShown.end()) {
        m_record.MaskPresented(it->row, it->cycle, ns);
        m_framesShown.erase(m_framesShown.begin(), it + 1);
    }
    if (frame == m_maskFrame && m_maskAwaited) {
        m_maskAwaited = false;
        m_runner.MaskArrived();
    }
}

bool CBenchHub::MaskOnDevice() {
    // The window's word may still be on its way while the frame is already up: a row due
    // just after the presentation opens on its schedule.
    if (m_maskAwaited && m_maskFrame != 0 && m_projector->LastPresented() >= m_maskFrame) {
        m_maskAwaited = false;
    }
    return !m_maskAwaited;
}

void CBenchHub::WaitedForMask(int row, CTimerService::Duration waited) {
    m_record.MaskWait(row, waited);
}

void CBenchHub::MaskNeverArrived(int row, CTimerService::Duration limit) {
    QString why;
    if (m_maskFrame == 0) {
        why = QStringLiteral(
            "no projector screen is chosen, and ZELK_UV_WAITS_FOR_MASK=1 holds every UV row "
            "that follows a MASK row until its mask is on it");
    } else {
        why = m_projector->WhyNotShown(m_maskPath);
        if (why.isEmpty()) {
            why = QStringLiteral("the mask %1 was not on its screen %2 s after its row")
                      .arg(m_maskPath)
                      .arg(std::chrono::duration<double>(limit).count());
        }
    }
    m_record.Fault("mask not on the projector", why);
    const QString said = QStringLiteral(
                             "The mask did not reach the projector: %1.\nThe run "
                             "was stopped at row %2, with the shutter closed.")
                             .arg(why)
                             .arg(row + 1);
    qWarning("%s", qPrintable(QString(said).replace(u'\n', u' ')));
    m_window.ShowMessage(said);
}

void CBenchHub::ApplyUVText(const QString& text) {
    m_record.SetCause("row");
    m_uv->ApplyUVText(text);
    m_record.SetCause(nullptr);
}

void CBenchHub::SetShutter(int open) {
    // Otherwise the run closes its shutter while it waits for a missing mask, and opens it
    // again once the mask is back.
    m_record.SetCause(m_runEnding ? "run end" : "mask wait");
    m_uv->SetShutter(open);
    m_record.SetCause(nullptr);
}

void CBenchHub::RunStarted(int cycles, bool script, CTimerService::TimePoint origin) {
    CRunRecord::Header header;
    if (const auto models = LampModels::All();
        m_uv && m_uv->Model() >= 0 && m_uv->Model() < int(models.size())) {
        header.lamp = QString::fromLatin1(models[m_uv->Model()].shown).trimmed();
    }
    header.intensity = m_controls.Text(ControlId::UvIntensity);
    header.exposureMs = m_controls.Text(ControlId::UvShutterTime);
    header.valves = m_valve.GetValveText();
    if (m_press) {
        header.psi = m_press->Setpoint();
    }
    const CActionList::Snapshot list = m_rows.Current();
    for (const CActionList::Row& row : *list) {
        if (RowKindOf(row.cells[CActionList::ColAction]) != RowKind::Mask) {
            continue;
        }
        const QString& path = row.cells[CActionList::ColD];
        if (std::ranges::none_of(header.masks, [&](const auto& m) { return m.first == path; })) {
            header.masks.append({path, m_maskHashes.Hash(path)});
        }
    }
    header.projector = m_projectorHeader;
    header.projectorMissing = m_projectorMissing;
    m_runEnding = false;
    m_maskAwaited = false;
    m_framesShown.clear();
    m_record.Begin(cycles, script, header, origin);
}

void CBenchHub::RunEndsWithShutterOpen(bool closing) {
    m_record.ShutterOpenAtEnd(closing);
    m_runEnding = true;
}

void CBenchHub::RunEnded(RunEnd how) {
    m_runEnding = false;
    m_record.End(how);
}

void CBenchHub::ByHand(const char* action, const std::function<void()>& work,
                       const QString& value) {
    m_record.Action(action, value);
    m_record.SetCause(action);
    work();
    m_record.SetCause(nullptr);
}

void CBenchHub::NoteLocalControl(bool local) {
    m_record.Note("local control", local ? QStringLiteral("on") : QStringLiteral("off"));
}

bool CBenchHub::ExposeFor(std::chrono::milliseconds duration, const char* cause) {
    bool opened = false;
    ByHand(cause, [&] { opened = Uv().AutoExpose(duration); });
    return opened;
}

void CBenchHub::StartRemoteRun(int cycles) {
    m_controls.SetText(ControlId::Cycles, QString::number(cycles));
    ByHand("remote Run", [this] {
        if (!m_runner.IsRunning()) {
            m_runner.OnActionRun();
        }
    });
}

void CBenchHub::StopRemoteRun(const QString& lost) {
    if (!m_runner.IsRunning()) {
        return;
    }
    if (!lost.isEmpty()) {
        m_record.Fault("remote client lost", lost);
    }
    m_runner.StopRun(lost.isEmpty() ? RunEnd::Operator : RunEnd::Fault);
}

int CBenchHub::RowCount() const {
    return m_rows.RowCount();
}

void CBenchHub::RowExecuted(int row) {
    m_record.RowDone();
    if (m_follower) {
        m_follower(row);
    }
}

void CBenchHub::RunStopped() {
    if (m_projector != nullptr) {
        m_projector->Blank();
    }
    if (m_follower) {
        m_follower(-1);
    }
}

CBenchHub::Link& CBenchHub::LinkOf(int control) {
    const auto it = std::ranges::find(m_links, control, &Link::control);
    Q_ASSERT(it != m_links.end());
    return it != m_links.end() ? *it : m_links.front();
}

CComPortUI& CBenchHub::PortSettings(int link) {
    return LinkOf(link).settings;
}

void CBenchHub::ReopenLink(int control, const CComPortUI& chosen) {
    Link& link = LinkOf(control);
    link.settings = chosen;
    QString tip;
    const QString text = SerialLink::Reopen(link.settings, link.port, &tip);
    m_controls.SetTip(link.control, tip);
    m_controls.SetText(link.control, text);
    // A close that fell due while the lamp was away is the first thing it hears.
    if (&link == &m_links[kLampLink] && link.port.isOpened()) {
        TellGuardLampOpen();
        m_record.SetCause("link reopened");
        m_uv->LinkOpened();
        m_record.SetCause(nullptr);
    } else if (&link == &m_links[kLampLink]) {
        m_uv->LinkClosed();
    }
}

void CBenchHub::CloseShutterAndDrain(bool backlogDropped) {
    CgtComPort& lamp = m_links[kLampLink].port;
    // The run closes its own shutter as it stops, just before: that close is written out
    // here too.
    if (!m_uv->CloseEveryOpenShutter(backlogDropped) && lamp.BytesWaiting() == 0) {
        return;
    }
    if (!lamp.isOpened()) {
        // Nothing could be sent. Said only when the bench itself left the shutter open; a
        // bench with no lamp attached has nothing to report.
        if (m_uv->ShutterBelievedOpen()) {
            qWarning(
                "lamp link closed: the shutter close could not be sent; the shutter may "
                "be open");
        }
        return;
    }
    if (!lamp.drain(kCloseDrain)) {
        qWarning(
            "lamp link: the shutter close was not written within %d ms; the shutter may "
            "be open",
            int(kCloseDrain.count()));
    }
}

void CBenchHub::OnLinkLost(Link& link, const QString& why) {
    QString tip;
    const QString text = SerialLink::Lose(link.settings, why, &tip);
    m_controls.SetTip(link.control, tip);
    m_controls.SetText(link.control, text);
    if (&link == &m_links[kLampLink]) {
        m_uv->LinkClosed();
    }
    m_record.Fault("link lost", why, link.name);
    if (link.lostDuringRun == nullptr) {
        return;
    }
    if (!m_runner.IsRunning()) {
        // Outside a run too: an exposure by hand, or one whose close after AUTO can no
        // longer reach the lamp, is light the operator must go and stop.
        if (&link == &m_links[kLampLink] &&
            (m_uv->ShutterBelievedOpen() || m_uv->AutoClosePending())) {
            qWarning("%s", link.lostDuringRun);
            m_window.ShowMessage(QLatin1String(link.lostDuringRun));
        }
        return;
    }
    // A run going on without its lamp would open and close nothing while the operator
    // trusts its doses. The row under way is the one the status line shows ("3 : ON").
    const CSequenceRunner::Position at = m_runner.Where();
    m_runner.StopRun(CRunnerDevices::RunEnd::Fault);
    // Blanks at the end of a NAME say nothing to the operator.
    QString shown = at.shown;
    while (!shown.isEmpty() && shown.back().isSpace()) {
        shown.chop(1);
    }
    QString where;
    if (at.row == 0) {
        where = QStringLiteral("The run was stopped before its first row.");
    } else if (shown.isEmpty()) {
        where = QStringLiteral("The run was stopped at row %1.").arg(at.row);
    } else {
        where = QStringLiteral("The run was stopped at row %1 (%2).").arg(at.row).arg(shown);
    }
    const QString said = QLatin1String(link.lostDuringRun) + u'\n' + where;
    qWarning("%s", qPrintable(QString(said).replace(u'\n', u' ')));
    m_window.ShowMessage(said);
}

void CBenchHub::OnTimerFault(const QString& why) {
    timerFaultPending = false;
    const bool running = m_runner.IsRunning();
    m_record.Fault("timer failed", why);
    if (running) {
        m_runner.StopRun(CRunnerDevices::RunEnd::Fault);
    }
    m_record.SetCause("timer fault");
    const bool closed = m_uv->CloseEveryOpenShutter();
    m_record.SetCause(nullptr);
    if (timerFaultShown) {
        return;
    }
    timerFaultShown = true;
    QString text = QStringLiteral(
                       "The bench's timer failed (%1): no sequence step and no "
                       "shutter close after AUTO can be timed.")
                       .arg(why);
    if (running) {
        text += QStringLiteral(" The run was stopped.");
    }
    // A close kept for a lamp that is not on its link closed nothing yet.
    if (closed && m_uv->CloseKept()) {
        text += QStringLiteral(
            " The shutter may be open: its close waits for the lamp's link, which is closed.");
    } else if (closed) {
        text += QStringLiteral(" The shutter was closed.");
    }
    text += QStringLiteral(" Close ZELK Lite and start it again.");
    qCritical("%s", qPrintable(text));
    m_window.ShowMessage(text);
}

#include "devices/uv/CUVControl.h"

#include <cstring>

#include <QLatin1String>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "controls/TextValue.h"
#include "devices/uv/LampModels.h"
#include "devices/uv/LampReply.h"
#include "serial/CComPortUI.h"
#include "serial/CLineLink.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kPollAfterStart = 800ms;
constexpr auto kPollAfterModelChange = 200ms;

}  // namespace

CUVControl::CUVControl(CDriverOwner& o, CLineLink& link, CTimerService& t)
    : owner(o), port(link), commands(LampModels::CommandSetOf(kLc8)), timers(t) {}

void CUVControl::SetPortDefaults(CComPortUI& settings) {
    settings.portNumber = 4;
    settings.portName = QStringLiteral("COM4");
    settings.baudRate = 9600;
}

void CUVControl::Init() {
    controlMode = 0;
    lampOn = 0;
    shutterOpen = 0;
    model = kLc8;
    commands = LampModels::CommandSetOf(model);
    expectedReply = LampReply::kNothing;
    // A close still kept stays: it is owed to whatever lamp is on the link.
    const auto told = std::exchange(shutterIn, {});
    believedOpen = false;
    for (const auto& [set, belief] : told) {
        if (belief != Belief::Unknown && onBelief) {
            onBelief(*set, Belief::Unknown);
        }
    }
    if (onModel) {
        onModel(model);
    }
    port.setLineHandler([this](const QByteArray& line) { ParseLine(line); });

    timers.Cancel(replyTimer);
    replyTimer = 0;
    lampStatus = QStringLiteral("Lamp Status: IDLE");
    SetSilence(port.isOpened() ? Silence::None : Silence::NoLink);
    owner.Controls().SetSelection(ControlId::UvModel, 0);
    Show(ControlId::UvLamp, QStringLiteral("Lamp OFF"));
    intensity = 0;
    Show(ControlId::UvIntensity, QStringLiteral("0"));
    xciteLevel = 0;
    StartPoll(kPollAfterStart);
}

void CUVControl::SetModel(int index) {
    model = index;
    commands = LampModels::CommandSetOf(model);
    if (onModel) {
        onModel(model);
    }
    owner.FocusControl(ControlId::UvGroup);
    StartPoll(kPollAfterModelChange);
}

void CUVControl::SendCommand(const QByteArray& text) {
    if (commands == nullptr) {
        return;
    }
    Write(text);
}

void CUVControl::Write(const QByteArray& line) {
    if (!keptCloses.empty() && port.isOpened()) {
        SendKeptCloses();
    }
    port.sendLine(line);
}

void CUVControl::ParseLine(const QByteArray& line) {
    if (commands == nullptr) {
        return;
    }
    using Kind = LampReply::Kind;
    const LampReply reply = commands->parseReply(line, expectedReply);
    if (reply.kind != Kind::Ignored) {
        Answered();
    }
    switch (reply.kind) {
        case Kind::Ignored:
            return;
        case Kind::Dropped:
            break;
        case Kind::Exposure:
            exposureMs = reply.value;
            Show(ControlId::UvShutterTime, QString::number(exposureMs));
            break;
        case Kind::Intensity:
            intensity = reply.value;
            Show(ControlId::UvIntensity, QString::number(intensity));
            break;
        case Kind::UnknownLevel:
            Show(ControlId::UvIntensity, QString::number(intensity));
            break;
        case Kind::IntensityDone:
            Ask(commands->askIntensity);
            break;
        case Kind::Control:
            controlMode = reply.value;
            Show(ControlId::UvControl,
                 controlMode == 1 ? QStringLiteral("COM") : QStringLiteral("FRONT"));
            break;
        case Kind::Status:
            if (!lampStatusStale) {
                ShowLampStatus(reply.status);
            }
            break;
    }
    if (commands->answersInTurn) {
        expectedReply = LampReply::kNothing;
    }
}

void CUVControl::ShowLampStatus(LampReply::LampStatus status) {
    using Status = LampReply::LampStatus;
    switch (status) {
        case Status::Off:
            lampOn = 0;
            Show(ControlId::UvLamp, QStringLiteral("Lamp OFF"));
            ShowStatus(QStringLiteral("Lamp Status: OFF"));
            break;
        case Status::On:
            lampOn = 1;
            Show(ControlId::UvLamp, QStringLiteral("Lamp ON"));
            ShowStatus(QStringLiteral("Lamp Status: ON"));
            break;
        case Status::Stable:
            // Lit and warmed up: the operator waits for this before exposing, so the
            // status says so rather than a plain "ON". The lamp is lit, and the next LAMP
            // press must switch it off.
            lampOn = 1;
            Show(ControlId::UvLamp, QStringLiteral("Lamp ON"));
            ShowStatus(QStringLiteral("Lamp Status: STABLE"));
            NoteShutter(commands, Belief::Closed);
            if (shutterOpen == 1) {
                shutterOpen = 0;
                Show(ControlId::UvManual, QStringLiteral("Closed"));
            }
            break;
        case Status::ShutterOpen:
            NoteShutter(commands, Belief::Open);
            if (shutterOpen == 0) {
                shutterOpen = 1;
                Show(ControlId::UvManual, QStringLiteral("Opened"));
            }
            break;
        case Status::Min:
            Show(ControlId::UvLamp, QStringLiteral("Lamp MIN"));
            break;
        case Status::Max:
            Show(ControlId::UvLamp, QStringLiteral("Lamp MAX"));
            break;
    }
}

void CUVControl::ShowStatus(const QString& text) {
    lampStatus = text;
    if (silence == Silence::None) {
        Show(ControlId::UvStatus, text);
    }
}

void CUVControl::SetSilence(Silence why) {
    silence = why;
    QString status;  // what the status shows: the lamp's own word where it has spoken
    QString tip;
    switch (why) {
        case Silence::None:
            status = lampStatus;
            break;
        case Silence::NoReply:
            status = QStringLiteral("Lamp Status: no reply");
            tip = QStringLiteral(
                      "The lamp has not answered \"%1\" for %2 s on %3: is it switched on, is "
                      "its cable in, and are DEVICE and COM its model and its port?")
                      .arg(QLatin1String(unanswered))
                      .arg(kReplyWait.count() / 1000.0)
                      .arg(port.device().isEmpty() ? QStringLiteral("its link") : port.device());
            break;
        case Silence::NoLink:
            status = QStringLiteral("Lamp Status: no lamp link");
            tip = QStringLiteral(
                "The lamp's link is not open, so nothing reaches the lamp: the COM button's "
                "tooltip says why. Press COM and OK to open it.");
            break;
    }
    // The tip first: whoever sees the new text finds its tip already.
    owner.Controls().SetTip(ControlId::UvStatus, tip);
    Show(ControlId::UvStatus, status);
}

void CUVControl::WatchForReply(const char* question) {
    // A question that cannot go out awaits nothing: the status already says why.
    if (replyTimer != 0 || !port.isOpened()) {
        return;
    }
    unanswered = question;
    replyTimer = timers.ArmAfter(kReplyWait, [this] {
        replyTimer = 0;
        SetSilence(Silence::NoReply);
    });
}

void CUVControl::Answered() {
    timers.Cancel(replyTimer);
    replyTimer = 0;
    if (silence == Silence::NoReply) {
        SetSilence(Silence::None);
    }
}

void CUVControl::StartPoll(CTimerService::Duration delay) {
    // A new poll replaces one still under way: the operator changed the model, and a
    // half-done poll of the old one would only confuse the replies.
    timers.Cancel(pollTimer);
    pollTimer = 0;
    const TimePoint due = timers.Now() + delay;
    ArmPoll(due, [this, due] { AskInTurn(0, due); });
}

void CUVControl::ArmPoll(TimePoint at, std::function<void()> step) {
    pollTimer = timers.ArmAt(at, [this, step = std::move(step)] {
        pollTimer = 0;
        step();
    });
}

void CUVControl::QueryStatus() {
    if (commands == nullptr) {
        return;
    }
    timers.Cancel(pollTimer);
    pollTimer = 0;
    AskInTurn(0, timers.Now());
}

void CUVControl::AskInTurn(int question, TimePoint start) {
    if (commands == nullptr || question >= int(commands->poll.size())) {
        return;
    }
    Ask(commands->poll[question]);
    // From the start, not from now, so a late wake does not push the later questions.
    const int next = question + 1;
    if (next < int(commands->poll.size())) {
        ArmPoll(start + next * commands->pollGap, [this, next, start] { AskInTurn(next, start); });
    }
}

void CUVControl::Ask(const LampCommandSet::Question& question) {
    // A question that awaits nothing leaves an earlier question's answer awaited.
    if (question.awaits != LampReply::kNothing) {
        expectedReply = question.awaits;
    }
    if (commands == nullptr || question.command == nullptr) {
        return;
    }
    SendCommand(question.command);
    WatchForReply(question.command);
    if (commands->askLamp.command != nullptr &&
        std::strcmp(question.command, commands->askLamp.command) == 0) {
        lampStatusStale = false;
    }
}

void CUVControl::AskAfter(const LampCommandSet::Question LampCommandSet::*question,
                          TimerId& pending) {
    // One question after a quick run of presses: the LC8 takes one question at a time.
    timers.Cancel(pending);
    pending = 0;
    if (commands == nullptr || (commands->*question).command == nullptr) {
        return;
    }
    // Only to the lamp that got the command: a model changed meanwhile has its own poll.
    pending = timers.ArmAfter(commands->pollGap, [this, question, &pending, set = commands] {
        pending = 0;
        if (commands == set) {
            Ask(set->*question);
        }
    });
}

void CUVControl::ToggleControl() {
    if (commands != nullptr) {
        SendCommand(controlMode == 0 ? commands->computerControl : commands->frontControl);
    }
    controlMode = controlMode == 0 ? 1 : 0;
    AskAfter(&LampCommandSet::askControl, controlAskTimer);
}

void CUVControl::ToggleLamp() {
    if (commands != nullptr) {
        SendCommand(lampOn == 0 ? commands->lampOn : commands->lampOff);
        // A status the lamp sends now may answer a question put before the command: it
        // says what the lamp was, and would undo the belief until the question after.
        lampStatusStale = commands->askLamp.command != nullptr;
    }
    lampOn = lampOn == 0 ? 1 : 0;
    AskAfter(&LampCommandSet::askLamp, lampAskTimer);
}

void CUVControl::SendShutter(const LampCommandSet* set, int open) {
    if (set != nullptr && !port.isOpened()) {
        // An open counts even when it could not go out, a close only when it did: better
        // a needless close later than none. The panel shows what the lamp may have.
        if (open) {
            NoteShutter(set, Belief::Open);
        } else {
            KeepClose(set);
            if (ShutterIn(set) == Belief::Open) {
                shutterOpen = 1;
                Show(ControlId::UvManual, QStringLiteral("Opened"));
            }
            return;
        }
    } else if (set != nullptr) {
        // This close answers for a kept one of its own set; any other kept close still
        // goes first.
        if (!open) {
            std::erase_if(keptCloses, [set](const KeptClose& close) { return close.set == set; });
        }
        // Written whatever model is chosen now: the close after AUTO, or the way out's,
        // belongs to the lamp that opened.
        const char* command = open ? set->shutterOpen : set->shutterClose;
        Write(command);
        if (onShutterSent) {
            onShutterSent(*set, command, open != 0);
        }
        NoteShutter(set, open ? Belief::Open : Belief::Closed);
    }
    shutterOpen = open ? 1 : 0;
    Show(ControlId::UvManual, open ? QStringLiteral("Opened") : QStringLiteral("Closed"));
}

void CUVControl::KeepClose(const LampCommandSet* set) {
    auto kept = std::ranges::find(keptCloses, set, &KeptClose::set);
    if (kept == keptCloses.end()) {
        kept = keptCloses.insert(kept, {set});
    }
    // Said only where the bench itself left the shutter open: a bench with no lamp
    // attached, whose way out keeps a close for the lamp never told, has nothing to say.
    // Once for each close kept: a run of UV rows on a dead link must not flood stderr.
    if (kept->told || ShutterIn(set) != Belief::Open) {
        return;
    }
    kept->told = true;
    qWarning(
        "lamp link closed: the %s's shutter close (%s) could not be sent; it goes out first "
        "when the link opens again (COM, OK). The shutter may be open.",
        set->name, set->shutterClose);
    QStringList tip;
    for (const KeptClose& close : keptCloses) {
        if (close.told) {
            tip << QStringLiteral(
                       "The shutter may be open: the %1's close could not be sent, the "
                       "lamp link is closed. It goes out first when COM and OK open "
                       "the link again.")
                       .arg(QLatin1String(close.set->name));
        }
    }
    owner.Controls().SetTip(ControlId::UvManual, tip.join(u'\n'));
}

void CUVControl::SendKeptCloses() {
    auto kept = std::exchange(keptCloses, {});
    // The model chosen now first: its lamp is the one most likely on the link.
    std::stable_partition(kept.begin(), kept.end(),
                          [this](const KeptClose& close) { return close.set == commands; });
    owner.Controls().SetTip(ControlId::UvManual, QString());
    for (const KeptClose& close : kept) {
        SendShutter(close.set, 0);
    }
}

void CUVControl::LinkOpened() {
    if (!port.isOpened()) {
        return;
    }
    if (!keptCloses.empty()) {
        SendKeptCloses();
    }
    if (silence == Silence::NoLink) {
        SetSilence(Silence::None);
    }
}

void CUVControl::LinkClosed() {
    timers.Cancel(replyTimer);
    replyTimer = 0;
    // The lamp may have been switched, or another put in its place, while it was away.
    lampStatus = QStringLiteral("Lamp Status: IDLE");
    SetSilence(Silence::NoLink);
}

void CUVControl::SetShutter(int open) {
    if (!open) {
        // Closed by hand or by a UV row: the pending AUTO close has nothing left to do,
        // and must not cut short a later open. A close in another command set is none
        // for the lamp that opened the shutter, whose own close still stands.
        CancelAutoClose(commands);
    }
    SendShutter(commands, open);
}

void CUVControl::ToggleShutter() {
    SetShutter(shutterOpen == 1 ? 0 : 1);
}

void CUVControl::AutoExpose() {
    const QString field = owner.Controls().Text(ControlId::UvShutterTime);
    const int ms = TextValue::IntOf(field);
    // A negative time would never close, and one past what the lamp's own time setting
    // holds is a slip of the keyboard (an extra digit), not an exposure of days.
    if (commands != nullptr &&
        (ms < 0 || std::chrono::milliseconds(ms) > commands->longestExposure)) {
        owner.ShowMessage(QStringLiteral("Shutter Time \"%1\" ms is outside the %2's range "
                                         "of 0 to %3 ms. AUTO did not open the shutter.")
                              .arg(field.trimmed(), QLatin1String(commands->name))
                              .arg(commands->longestExposure.count()));
        return;
    }
    // No time means the operator closes by hand; an earlier AUTO's close then still
    // stands, so the shutter never stays open on a mistyped field.
    if (ms <= 0) {
        SendShutter(commands, 1);
        return;
    }
    OpenTimed(std::chrono::milliseconds(ms));
}

bool CUVControl::AutoExpose(std::chrono::milliseconds duration) {
    // A remote client has no field to mistype, but it has no close of its own either: a
    // duration the bench cannot time is refused, never opened.
    if (commands == nullptr || duration <= std::chrono::milliseconds::zero() ||
        duration > commands->longestExposure) {
        return false;
    }
    OpenTimed(duration);
    return true;
}

void CUVControl::OpenTimed(std::chrono::milliseconds duration) {
    // The dose runs from the start of the open command's write to the start of the
    // close's; both take the same time on the line, so it cancels out.
    const TimePoint opening = timers.Now();
    const LampCommandSet* opener = commands;
    SendShutter(opener, 1);
    CancelAutoClose(opener);
    // Closed in the command set that opened it, whatever the device list says by then.
    autoCloseTimers[opener] = timers.ArmAt(opening + duration, [this, opener] {
        autoCloseTimers.erase(opener);
        SendShutter(opener, 0);
    });
}

void CUVControl::CancelAutoClose(const LampCommandSet* set) {
    if (const auto pending = autoCloseTimers.find(set); pending != autoCloseTimers.end()) {
        timers.Cancel(pending->second);
        autoCloseTimers.erase(pending);
    }
}

void CUVControl::ReadExposure() {
    if (commands != nullptr) {
        Ask(commands->askExposure);
    }
}

void CUVControl::ReadIntensity() {
    if (commands != nullptr) {
        Ask(commands->askIntensity);
    }
}

void CUVControl::WriteExposure() {
    const QString field = owner.Controls().Text(ControlId::UvShutterTime);
    if (commands == nullptr) {
        return;
    }
    const auto command = commands->exposureCommand(field);
    if (!command) {
        return;
    }
    SendCommand(*command);
    if (commands->readBackAfter > LampCommandSet::Duration::zero()) {
        ArmStep(commands->readBackAfter, [this] { ReadExposure(); });
    }
}

void CUVControl::StepIntensity(bool up) {
    if (commands != nullptr && commands->levelCommand != nullptr) {
        // Even a step past the end awaits a level: the lamp may still be answering the
        // last level question of a held arrow.
        expectedReply = commands->askIntensity.awaits;
        const int next = xciteLevel + (up ? 1 : -1);
        if (next > commands->topLevel || next < 0) {
            return;
        }
        xciteLevel = next;
        SendCommand(commands->levelCommand(xciteLevel));
        ArmStep(commands->readBackAfter, [this] { ReadIntensity(); });
        return;
    }
    // Compared before stepping: a wild reply can leave any number in intensity.
    if (up ? intensity >= 100 : intensity <= 0) {
        intensity = up ? 100 : 0;
        return;
    }
    intensity += up ? 1 : -1;
    if (commands == nullptr) {
        return;
    }
    SendCommand(up ? commands->intensityUp : commands->intensityDown);
    // The field follows the lamp: the hold gets "INT0OK", which asks where it ended. The
    // hold stops the lamp that is stepping, whatever the device list says by then.
    ArmStep(commands->holdAfter, [this, set = commands] { SendCommand(set->intensityHold); });
}

void CUVControl::SetLevel(int level) {
    if (TopLevel() == 0 || level < 0 || level > commands->topLevel) {
        return;
    }
    expectedReply = commands->askIntensity.awaits;
    xciteLevel = level;
    SendCommand(commands->levelCommand(xciteLevel));
    ArmStep(commands->readBackAfter, [this] { ReadIntensity(); });
}

void CUVControl::ApplyUVText(const QString& text) {
    // Exact texts only: a row edited to "On" or " ON" is not taken as a shutter command.
    if (OpensShutter(text)) {
        SetShutter(1);
    } else if (text == u"OFF" || text == u"off") {
        SetShutter(0);
    }
}

void CUVControl::ArmStep(CTimerService::Duration delay, std::function<void()> step) {
    auto self = std::make_shared<TimerId>(0);
    *self = timers.ArmAfter(delay, [this, self, step = std::move(step)] {
        stepTimers.erase(*self);
        step();
    });
    stepTimers.insert(*self);
}

bool CUVControl::CloseEveryOpenShutter(bool alsoBelievedClosed) {
    const bool hadKept = CloseKept();
    LinkOpened();
    std::vector<const LampCommandSet*> toClose;
    // The model chosen now first: its lamp is the one most likely on the link.
    if (commands != nullptr && (alsoBelievedClosed || ShutterIn(commands) != Belief::Closed)) {
        toClose.push_back(commands);
    }
    for (const auto& [set, state] : shutterIn) {
        if ((state == Belief::Open || (alsoBelievedClosed && state == Belief::Closed)) &&
            set != commands) {
            toClose.push_back(set);
        }
    }
    for (const KeptClose& close : keptCloses) {
        if (std::ranges::find(toClose, close.set) == toClose.end()) {
            toClose.push_back(close.set);
        }
    }
    for (const LampCommandSet* set : toClose) {
        CancelAutoClose(set);
        SendShutter(set, 0);
    }
    return hadKept || !toClose.empty();
}

CUVControl::Belief CUVControl::ShutterIn(const LampCommandSet* set) const {
    const auto known = shutterIn.find(set);
    return known != shutterIn.end() ? known->second : Belief::Unknown;
}

void CUVControl::NoteShutter(const LampCommandSet* set, Belief state) {
    const Belief was = ShutterIn(set);
    shutterIn[set] = state;
    believedOpen = std::any_of(shutterIn.begin(), shutterIn.end(),
                               [](const auto& entry) { return entry.second == Belief::Open; });
    if (state != was && onBelief) {
        onBelief(*set, state);
    }
}

void CUVControl::CancelTimers() {
    timers.Cancel(pollTimer);
    for (TimerId* id : {&replyTimer, &lampAskTimer, &controlAskTimer}) {
        timers.Cancel(*id);
        *id = 0;
    }
    for (const auto& [set, id] : autoCloseTimers) {
        timers.Cancel(id);
    }
    for (const TimerId id : stepTimers) {
        timers.Cancel(id);
    }
    pollTimer = 0;
    autoCloseTimers.clear();
    stepTimers.clear();
}

void CUVControl::Show(int id, const QString& text) {
    owner.Controls().SetText(id, text);
}

#include "devices/uv/CUVControl.h"

#include <iterator>
#include <memory>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "controls/TextValue.h"
#include "devices/uv/Lc8Protocol.h"
#include "devices/uv/XciteProtocol.h"
#include "serial/CComPortUI.h"
#include "serial/CLineLink.h"

using namespace std::chrono_literals;

namespace {

// The LC8 answers one question before it takes the next, and needs about 100 ms for it.
constexpr auto kLc8QuestionGap = 100ms;
// The XCITE needs longer between a setting and a question about it.
constexpr auto kXciteGap = 200ms;
// The LC8 keeps stepping while "INT1" or "INT2" lasts; "INT0" this soon after makes one
// click of the arrows one small step.
constexpr auto kIntensityStepTime = 35ms;
constexpr auto kPollAfterStart = 800ms;
constexpr auto kPollAfterModelChange = 200ms;

}  // namespace

void CUVControl::SetPortDefaults(CComPortUI& settings) {
    settings.portNumber = 4;
    settings.portName = QStringLiteral("COM4");
    settings.baudRate = 9600;
}

void CUVControl::Init(CDriverOwner* newOwner, CLineLink* newPort) {
    controlMode = 0;
    lampOn = 0;
    shutterOpen = 0;
    model = kLc8;
    expectedReply = XciteProtocol::kNothing;
    owner = newOwner;
    port = newPort;
    if (port != nullptr) {
        port->setLineHandler([this](const QByteArray& line) { ParseLine(line); });
    }

    Show(ControlId::UvStatus, QStringLiteral("Lamp Status: IDLE"));
    if (owner != nullptr) {
        owner->Controls().SetSelection(ControlId::UvModel, 0);
    }
    Show(ControlId::UvLamp, QStringLiteral("Lamp OFF"));
    intensity = 0;
    Show(ControlId::UvIntensity, QStringLiteral("0"));
    xciteLevel = 0;
    StartPoll(kPollAfterStart);
}

void CUVControl::SetModel(int index) {
    model = index;
    if (owner != nullptr) {
        owner->FocusControl(ControlId::UvGroup);
    }
    StartPoll(kPollAfterModelChange);
}

void CUVControl::SendCommand(const QByteArray& text) {
    if ((model != kLc8 && model != kXcite) || port == nullptr) {
        return;
    }
    port->sendLine(text);
}

void CUVControl::ParseLine(const QByteArray& line) {
    if (model == kLc8) {
        ParseLc8Line(line);
    } else if (model == kXcite) {
        ParseXciteLine(line);
    }
}

void CUVControl::ParseLc8Line(const QByteArray& line) {
    using Kind = Lc8Protocol::Reply::Kind;
    using Status = Lc8Protocol::LampStatus;
    const Lc8Protocol::Reply reply = Lc8Protocol::ParseLine(line);
    switch (reply.kind) {
        case Kind::Ignored:
            break;
        case Kind::Exposure:
            exposureMs = reply.value;
            Show(ControlId::UvShutterTime, QString::number(exposureMs));
            break;
        case Kind::IntensityDone:
            SendCommand(Lc8Protocol::kAskIntensity);
            break;
        case Kind::Intensity:
            intensity = reply.value;
            Show(ControlId::UvIntensity, QString::number(intensity));
            break;
        case Kind::Control:
            controlMode = reply.value;
            Show(ControlId::UvControl,
                 controlMode == 1 ? QStringLiteral("COM") : QStringLiteral("FRONT"));
            break;
        case Kind::Status:
            switch (reply.status) {
                case Status::Off:
                    lampOn = 0;
                    Show(ControlId::UvLamp, QStringLiteral("Lamp OFF"));
                    Show(ControlId::UvStatus, QStringLiteral("Lamp Status: OFF"));
                    break;
                case Status::On:
                    lampOn = 1;
                    Show(ControlId::UvLamp, QStringLiteral("Lamp ON"));
                    Show(ControlId::UvStatus, QStringLiteral("Lamp Status: ON"));
                    break;
                case Status::Stable:
                    // Lit and warmed up: the operator waits for this before exposing, so
                    // the status says so rather than a plain "ON". The lamp is lit, and
                    // the next LAMP press must switch it off.
                    lampOn = 1;
                    Show(ControlId::UvLamp, QStringLiteral("Lamp ON"));
                    Show(ControlId::UvStatus, QStringLiteral("Lamp Status: STABLE"));
                    if (shutterOpen == 1) {
                        shutterOpen = 0;
                        Show(ControlId::UvManual, QStringLiteral("Closed"));
                    }
                    break;
                case Status::ShutterOpen:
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
            break;
    }
}

void CUVControl::ParseXciteLine(const QByteArray& line) {
    using Kind = XciteProtocol::Reply::Kind;
    const XciteProtocol::Reply reply = XciteProtocol::ParseLine(line, expectedReply);
    switch (reply.kind) {
        case Kind::Ignored:
            return;
        case Kind::Dropped:
            break;
        case Kind::Intensity:
            if (reply.value >= 0) {
                intensity = reply.value;
            }
            Show(ControlId::UvIntensity, QString::number(intensity));
            break;
        case Kind::Exposure:
            exposureMs = reply.value;
            Show(ControlId::UvShutterTime, QString::number(exposureMs));
            break;
    }
    expectedReply = XciteProtocol::kNothing;
}

void CUVControl::StartPoll(CTimerService::Duration delay) {
    // A new poll replaces one still under way: the operator changed the model, and a
    // half-done poll of the old one would only confuse the replies.
    if (timers == nullptr) {
        return;
    }
    timers->Cancel(pollTimer);
    pollTimer = 0;
    pollStep = 0;
    const TimePoint due = timers->Now() + delay;
    ArmPoll(due, [this, due] { OnPollTimer(due); });
}

void CUVControl::ArmPoll(TimePoint at, std::function<void()> step) {
    pollTimer = timers->ArmAt(at, [this, step = std::move(step)] {
        pollTimer = 0;
        step();
    });
}

void CUVControl::OnPollTimer(TimePoint due) {
    if (model == kLc8) {
        AskStatus(0, due);
        return;
    }
    if (model != kXcite) {
        return;
    }
    switch (pollStep) {
        case 0:
            SendCommand(XciteProtocol::kAskStatus);
            pollStep = 1;
            break;
        case 1:
            ReadIntensity();
            pollStep = 2;
            break;
        default:
            ReadExposure();
            pollStep = 0;
            return;
    }
    // From the deadline, not from now, so a late wake does not push the later questions.
    const TimePoint next = due + kXciteGap;
    ArmPoll(next, [this, next] { OnPollTimer(next); });
}

void CUVControl::QueryStatus() {
    if (timers == nullptr) {
        SendCommand(Lc8Protocol::kAskStatus);
        return;
    }
    timers->Cancel(pollTimer);
    pollTimer = 0;
    AskStatus(0, timers->Now());
}

void CUVControl::AskStatus(int question, TimePoint start) {
    static constexpr const char* kQuestions[] = {Lc8Protocol::kAskStatus, Lc8Protocol::kAskExposure,
                                                 Lc8Protocol::kAskIntensity,
                                                 Lc8Protocol::kAskControl};
    SendCommand(kQuestions[question]);
    const int next = question + 1;
    if (next < int(std::size(kQuestions)) && timers != nullptr) {
        ArmPoll(start + next * kLc8QuestionGap, [this, next, start] { AskStatus(next, start); });
    }
}

void CUVControl::ToggleControl() {
    if (model == kXcite) {
        SendCommand(XciteProtocol::kControlToggle);
    } else {
        SendCommand(controlMode == 0 ? Lc8Protocol::kComputerControl : Lc8Protocol::kFrontControl);
    }
    controlMode = controlMode == 0 ? 1 : 0;
}

void CUVControl::ToggleLamp() {
    if (model == kXcite) {
        SendCommand(XciteProtocol::kLampToggle);
    } else {
        SendCommand(lampOn == 0 ? Lc8Protocol::kLampOn : Lc8Protocol::kLampOff);
    }
    lampOn = lampOn == 0 ? 1 : 0;
}

void CUVControl::SendShutter(int open) {
    if (model == kXcite) {
        SendCommand(open ? XciteProtocol::kShutterOpen : XciteProtocol::kShutterClose);
    } else {
        SendCommand(open ? Lc8Protocol::kShutterOpen : Lc8Protocol::kShutterClose);
    }
    shutterOpen = open ? 1 : 0;
    Show(ControlId::UvManual, open ? QStringLiteral("Opened") : QStringLiteral("Closed"));
}

void CUVControl::SetShutter(int open) {
    if (!open && timers != nullptr) {
        // Closed by hand or by a UV row: the pending AUTO close has nothing left to do,
        // and must not cut short a later open.
        timers->Cancel(autoCloseTimer);
        autoCloseTimer = 0;
    }
    SendShutter(open);
}

void CUVControl::ToggleShutter() {
    SetShutter(shutterOpen == 1 ? 0 : 1);
}

void CUVControl::AutoExpose() {
    // The dose runs from the start of the open command's write to the start of the
    // close's; both take the same time on the line, so it cancels out.
    const TimePoint opening = timers != nullptr ? timers->Now() : TimePoint{};
    SendShutter(1);
    const int ms =
        owner != nullptr ? TextValue::IntOf(owner->Controls().Text(ControlId::UvShutterTime)) : 0;
    // No time means the operator closes by hand; an earlier AUTO's close then still
    // stands, so the shutter never stays open on a mistyped field.
    if (ms <= 0 || timers == nullptr) {
        return;
    }
    timers->Cancel(autoCloseTimer);
    autoCloseTimer = timers->ArmAt(opening + std::chrono::milliseconds(ms), [this] {
        autoCloseTimer = 0;
        CloseAfterAuto();
    });
}

void CUVControl::CloseAfterAuto() {
    SendShutter(0);
}

void CUVControl::ReadExposure() {
    if (model == kXcite) {
        expectedReply = XciteProtocol::kExposure;
        SendCommand(XciteProtocol::kAskExposure);
    } else {
        SendCommand(Lc8Protocol::kAskExposure);
    }
}

void CUVControl::ReadIntensity() {
    if (model == kXcite) {
        expectedReply = XciteProtocol::kIntensity;
        SendCommand(XciteProtocol::kAskIntensity);
    } else {
        SendCommand(Lc8Protocol::kAskIntensity);
    }
}

void CUVControl::WriteExposure() {
    const QString field =
        owner != nullptr ? owner->Controls().Text(ControlId::UvShutterTime) : QString();
    if (model == kXcite) {
        const auto command = XciteProtocol::ExposureCommand(TextValue::DecimalOf(field));
        if (!command) {
            return;
        }
        SendCommand(*command);
        ArmStep(kXciteGap, &CUVControl::ReadExposure);
        return;
    }
    // The LC8 shows the time it took in its next "AT0" reply; the field keeps what the
    // operator typed until then.
    SendCommand(Lc8Protocol::ExposureCommand(TextValue::IntOf(field)));
}

void CUVControl::StepIntensity(bool up) {
    if (model == kXcite) {
        // Even a step past the end awaits a level: the lamp may still be answering the
        // last "ii" of a held arrow.
        expectedReply = XciteProtocol::kIntensity;
        const int next = xciteLevel + (up ? 1 : -1);
        if (next > XciteProtocol::kTopLevel || next < 0) {
            return;
        }
        xciteLevel = next;
        SendCommand(XciteProtocol::LevelCommand(xciteLevel));
        ArmStep(kXciteGap, &CUVControl::ReadIntensity);
        return;
    }
    // Compared before stepping: a wild reply can leave any number in intensity.
    if (up ? intensity >= 100 : intensity <= 0) {
        intensity = up ? 100 : 0;
        return;
    }
    intensity += up ? 1 : -1;
    SendCommand(up ? Lc8Protocol::kIntensityUp : Lc8Protocol::kIntensityDown);
    // The field follows the lamp: "INT0" gets "INT0OK", which asks where it ended.
    ArmStep(kIntensityStepTime, &CUVControl::SendIntensityHold);
}

void CUVControl::SendIntensityHold() {
    SendCommand(Lc8Protocol::kIntensityHold);
}

void CUVControl::ApplyUVText(const QString& text) {
    // Exact texts only: a row edited to "On" or " ON" is not taken as a shutter command.
    if (text == u"ON" || text == u"on") {
        SetShutter(1);
    } else if (text == u"OFF" || text == u"off") {
        SetShutter(0);
    }
}

void CUVControl::ArmStep(CTimerService::Duration delay, void (CUVControl::*step)()) {
    if (timers == nullptr) {
        return;
    }
    auto self = std::make_shared<TimerId>(0);
    *self = timers->ArmAfter(delay, [this, self, step] {
        stepTimers.erase(*self);
        (this->*step)();
    });
    stepTimers.insert(*self);
}

void CUVControl::CancelTimers() {
    if (timers == nullptr) {
        return;
    }
    timers->Cancel(pollTimer);
    timers->Cancel(autoCloseTimer);
    for (const TimerId id : stepTimers) {
        timers->Cancel(id);
    }
    pollTimer = 0;
    autoCloseTimer = 0;
    stepTimers.clear();
}

void CUVControl::Show(int id, const QString& text) {
    if (owner != nullptr) {
        owner->Controls().SetText(id, text);
    }
}

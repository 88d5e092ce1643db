/*
 * Keeps a pressure controller and the window's pressure fields in step over a serial line. Init
 * must run first: it installs the reply handler, fills the fields and arms one delayed status
 * query. Replies then go through ParseReply into the INPUT and OUTPUT fields. Setpoints come from
 * a step, the desired field or a caller's text, and each leaves through SendSetpoint.
 */
#include "devices/pressure/CPressControl.h"

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "controls/TextValue.h"
#include "devices/pressure/PressProtocol.h"
#include "serial/CComPortUI.h"
#include "serial/CLineLink.h"

namespace {

constexpr std::chrono::milliseconds kStartupQueryDelay{800};

// Two decimals with a point in every locale, the form DecimalOf reads back: 2.0 gives "2.00".
QString Psi(double value) {
    return QString::asprintf("%.2f", value);
}

}  // namespace

CPressControl::CPressControl(CDriverOwner& owner, CLineLink& link, CTimerService& timers)
    : owner(owner), port(link), timers(timers) {}

void CPressControl::SetPortDefaults(CComPortUI& settings) {
    settings.baudRate = 19200;
    settings.portNumber = 3;
    // Built from the number just set, so 3 gives "COM3".
    settings.portName = QStringLiteral("COM%1").arg(settings.portNumber);
}

void CPressControl::Init() {
    // Set before the query is armed, so its answer finds a parser. The handler holds this object's
    // address.
    port.setLineHandler([this](const QByteArray& line) { ParseReply(line); });
    fullScale = PressProtocol::kFullScale;
    setpoint = 2.0;
    CControlTexts& texts = owner.Controls();
    texts.SetText(ControlId::PressOutput, Psi(setpoint));
    texts.SetText(ControlId::PressDesired, Psi(setpoint));
    texts.SetText(ControlId::PressStep, QStringLiteral("0.2"));
    address = PressProtocol::kAddress;
    StartTimer(kTimerStatusQuery, kStartupQueryDelay);
}

void CPressControl::CancelTimer() {
    timers.Cancel(timerId);
    timerId = 0;
}

void CPressControl::StartTimer(int mode, CTimerService::Duration period) {
    // At most one timer is pending: a new start replaces the old one.
    CancelTimer();
    // OnTimer chooses its action by this mode, so it is set before arming.
    timerMode = mode;
    timerId = timers.ArmAfter(period, [this] { OnTimer(); });
}

void CPressControl::OnTimer() {
    // The query is sent once; the controller is not polled after start-up.
    timerId = 0;
    if (timerMode == kTimerStatusQuery) {
        QueryStatus();
    }
}

void CPressControl::SendCommand(const QByteArray& text) {
    port.sendLine(text);
}

void CPressControl::ParseReply(const QByteArray& line) {
    const PressProtocol::ReplyFields fields = PressProtocol::SplitReply(line);
    // Eight-bit text as it came: every byte shows as one character, whatever it holds.
    if (fields.input) {
        owner.Controls().SetText(ControlId::PressInput, QString::fromLatin1(*fields.input));
    }
    // StepSetpoint reads this field, so the next step starts from what the controller reported.
    if (fields.output) {
        owner.Controls().SetText(ControlId::PressOutput, QString::fromLatin1(*fields.output));
    }
}

void CPressControl::QueryStatus() {
    SendCommand(PressProtocol::kStatusQuery);
}

void CPressControl::StepSetpoint(int up) {
    CControlTexts& texts = owner.Controls();
    // The field, not the last setpoint sent, is the base: "2.00" with step "0.2" goes up to 2.20.
    // Text without a number counts as 0.
    setpoint = TextValue::DecimalOf(texts.Text(ControlId::PressOutput));
    const double step = TextValue::DecimalOf(texts.Text(ControlId::PressStep));
    // Only the bound the step moves toward: an OUTPUT the operator typed above full
    // scale still steps down from where it is.
    if (up == 1) {
        setpoint += step;
        if (setpoint > fullScale) {
            setpoint = fullScale;
        }
    } else {
        setpoint -= step;
        // From 0.10 a step of 0.2 down ends at 0, not -0.10.
        if (setpoint < 0) {
            setpoint = 0;
        }
    }
    SendSetpoint();
    texts.SetText(ControlId::PressOutput, Psi(setpoint));
    owner.FocusControl(ControlId::UvRead);
}

void CPressControl::SetDesired() {
    // OUTPUT is left as it was, so a later step does not start from this value.
    setpoint = TextValue::DecimalOf(owner.Controls().Text(ControlId::PressDesired));
    SendSetpoint();
}

void CPressControl::ApplyPress(const QString& text) {
    setpoint = TextValue::DecimalOf(text);
    SendSetpoint();
}

void CPressControl::SendSetpoint() {
    SendCommand(PressProtocol::SetpointCommand(setpoint, fullScale, address));
}

#include "sequence/CFootSwitch.h"

#include <QLoggingCategory>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "platform/MonotonicTime.h"

namespace {

// Each debounced press and release of the pedal, with its CLOCK_MONOTONIC time:
// QT_LOGGING_RULES="zelk.foot.debug=true".
Q_LOGGING_CATEGORY(lcFoot, "zelk.foot", QtInfoMsg)

constexpr int kModeButtons[] = {ControlId::FootAuto, ControlId::FootManual, ControlId::FootList};

}  // namespace

QString CFootSwitch::OpenFailedMessage() {
    return QStringLiteral(
        "PortTalk: Couldn't access PortTalk Driver, Please ensure driver is loaded.");
}

QString CFootSwitch::ReadFailedMessage(int error) {
    return QStringLiteral("Error occured during inportb while talking to PortTalk driver %1\n")
        .arg(error);
}

QString CFootSwitch::WriteFailedMessage(int error) {
    return QStringLiteral("Error occured during outportb while talking to PortTalk driver %1")
        .arg(error);
}

QString CFootSwitch::NoFootSwitch() {
    return QStringLiteral("LPT1: this bench has no foot switch (ZELK_LPT1 is set but empty).");
}

QString CFootSwitch::NoPedalMessage(const QString& why) {
    return QStringLiteral("FOOT stays off: the foot switch cannot be read. %1").arg(why);
}

void CFootSwitch::InitFootSwitch(CDriverOwner* newOwner, CTimerService* newTimers,
                                 std::unique_ptr<CParallelPort> newPort, Actions newActions) {
    StopSampling();
    owner = newOwner;
    timers = newTimers;
    port = std::move(newPort);
    actions = std::move(newActions);
    lptReady = 0;

    CControlTexts& controls = owner->Controls();
    for (const int id : kModeButtons) {
        controls.SetEnabled(id, false);
        // The store keeps no radio group of its own.
        controls.SetChecked(id, id == ControlId::FootAuto);
    }
    controls.SetChecked(ControlId::Foot, false);

    noPort.clear();
    controls.SetTip(ControlId::Foot, {});
    if (port == nullptr) {
        // The bench's wiring says it has no pedal: nothing failed, so no box at each start.
        noPort = NoFootSwitch();
        controls.SetTip(ControlId::Foot, noPort);
    } else if (const int error = port->Open(); error == 0) {
        lptReady = 1;
        lptName = QStringLiteral("LPT1");
        lptData = CParallelPort::kLpt1Data;
        lptStatus = CParallelPort::kLpt1Status;
    } else {
        // The box keeps the words operators know; the cause goes where they look next.
        noPort = port->Explain(error);
        const QString said = noPort + QStringLiteral(" The pedal counts as released.");
        controls.SetTip(ControlId::Foot, said);
        qWarning("foot switch: %s", qPrintable(said));
        owner->ShowMessage(OpenFailedMessage());
    }
    ResetFootSwitch();
}

void CFootSwitch::OnFootCheck() {
    if (owner == nullptr) {
        return;
    }
    CControlTexts& controls = owner->Controls();
    const bool on = controls.Checked(ControlId::Foot);
    if (on && lptReady == 0) {
        controls.SetChecked(ControlId::Foot, false);
        owner->ShowMessage(NoPedalMessage(noPort));
        return;
    }
    for (const int id : kModeButtons) {
        controls.SetEnabled(id, on);
    }
    qCDebug(lcFoot) << (on ? "sampling every 20 ms" : "sampling stopped");
    if (on) {
        ResetFootSwitch();
        StartSampling();
    } else {
        StopSampling();
        WriteLptData(0);
    }
}

void CFootSwitch::Stop() {
    if (Sampling()) {
        StopSampling();
        WriteLptData(0);
    }
}

void CFootSwitch::ResetFootSwitch() {
    debouncer.Reset();
    readError = 0;
}

quint8 CFootSwitch::ReadLptStatus() {
    // A pedal that cannot be read counts as released: held in MANUAL, the shutter closes
    // when the port fails, and no failure ever passes for a press.
    if (lptReady == 0) {
        return kPedalBit;
    }
    quint8 value = 0;
    const int error = port->Read(lptStatus, value);
    if (error == 0) {
        if (readError != 0) {
            owner->Controls().SetTip(ControlId::Foot, {});
        }
        readError = 0;
        return value;
    }
    // Said once while the port keeps failing: a box every 20 ms would bury the window.
    if (error != readError) {
        const QString said = port->Explain(error) +
                             QStringLiteral(" Reading the pedal failed; it counts as released.");
        owner->Controls().SetTip(ControlId::Foot, said);
        qWarning("foot switch: %s", qPrintable(said));
        owner->ShowMessage(ReadFailedMessage(error));
    }
    readError = error;
    return kPedalBit;
}

void CFootSwitch::WriteLptData(quint8 value) {
    if (lptReady == 0) {
        return;
    }
    if (const int error = port->Write(lptData, value); error != 0) {
        owner->ShowMessage(WriteFailedMessage(error));
    }
}

void CFootSwitch::PollFootSwitch() {
    const int level = (ReadLptStatus() & kPedalBit) >> 6;
    switch (debouncer.Sample(level)) {
        case CFootDebouncer::Event::Press:
            OnFootEvent(true);
            break;
        case CFootDebouncer::Event::Release:
            OnFootEvent(false);
            break;
        case CFootDebouncer::Event::None:
            break;
    }
}

void CFootSwitch::OnFootEvent(bool press) {
    const bool runActive = actions.runActive && actions.runActive();
    qCDebug(lcFoot).nospace() << "t_ns=" << MonotonicTime::NowNs()
                              << (press ? " pressed" : " released")
                              << (runActive ? ", ignored during a run" : "");
    if (runActive) {
        return;
    }
    const CControlTexts& controls = owner->Controls();
    const auto call = [](const std::function<void()>& action) {
        if (action) {
            action();
        }
    };
    if (controls.Checked(ControlId::FootAuto)) {
        if (press) {
            call(actions.autoExpose);
        }
    } else if (controls.Checked(ControlId::FootManual)) {
        call(actions.toggleShutter);
    } else if (controls.Checked(ControlId::FootList)) {
        call(actions.actionRun);
    }
}

void CFootSwitch::StartSampling() {
    StopSampling();
    nextSample = timers->Now() + kSamplePeriod;
    sampleTimer = timers->ArmAt(nextSample, [this] { OnSampleDue(); });
}

void CFootSwitch::StopSampling() {
    if (timers != nullptr) {
        timers->Cancel(sampleTimer);
    }
    sampleTimer = 0;
}

void CFootSwitch::OnSampleDue() {
    // Armed before the sample, so a slow action does not shift the 20 ms grid.
    nextSample += kSamplePeriod;
    const auto now = timers->Now();
    if (nextSample < now) {
        // The bench was held up for more than a period. Samples taken in a burst would all
        // read the same instant and could pass one bounce for a settled press.
        nextSample += ((now - nextSample) / kSamplePeriod + 1) * kSamplePeriod;
    }
    sampleTimer = timers->ArmAt(nextSample, [this] { OnSampleDue(); });
    // The click on "FOOT" reaches the store at once and the bench a moment later; a sample
    // in between must not act for a pedal the operator has just switched off.
    if (owner->Controls().Checked(ControlId::Foot)) {
        PollFootSwitch();
    }
}

#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

#include "devices/pressure/PressProtocol.h"
#include "platform/CTimerService.h"

class CComPortUI;
class CDriverOwner;
class CLineLink;

// The pressure controller driver: sends setpoints in psi, asks for the controller's
// status, and shows the two readings the controller reports in the pressure panel. Every
// operation runs on the bench thread.
class CPressControl {
public:
    // owner, link and timers (the bench thread's) outlive the driver. Making it touches
    // no device and arms nothing; Init starts it.
    CPressControl(CDriverOwner& owner, CLineLink& link, CTimerService& timers);

    // The link's own port and rate, written over the general defaults.
    static void SetPortDefaults(CComPortUI& settings);
    // Takes the link's lines, shows the panel's start-up values and arms the one status
    // query that follows.
    void Init();
    // Teardown: the start-up query must not fire into a driver that is going away.
    void CancelTimer();

    // One command line; the link ends it with the controller's CR.
    void SendCommand(const QByteArray& text);
    // One reply line, without its terminator.
    void ParseReply(const QByteArray& line);

    // The STATUS button.
    void QueryStatus();
    // The step arrows: 1 = one step up, 0 = one step down.
    void StepSetpoint(int up);
    // The SET button.
    void SetDesired();
    // A PRESS row's parameter: the setpoint in psi.
    void ApplyPress(const QString& text);
    // The setpoint in psi, as last set or sent.
    double Setpoint() const { return setpoint; }

private:
    enum : int { kTimerStatusQuery = 1 };

    void StartTimer(int mode, CTimerService::Duration period);
    void OnTimer();
    void SendSetpoint();

    CDriverOwner& owner;
    double fullScale = 30.0;
    double setpoint = 2.0;
    CLineLink& port;  // the instrument's link; lines in, lines out
    CTimerService::TimerId timerId = 0;
    int timerMode = 0;
    QByteArray address = PressProtocol::kAddress;
    CTimerService& timers;
};

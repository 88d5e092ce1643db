#pragma once

#include <QString>

class CComPortUI;
class CDriverOwner;
class CgtComPort;

// The pressure controller driver.
class CPressControl {
public:
    // The link's own port and rate, written over the general defaults.
    void SetPortDefaults(CComPortUI& settings) { Q_UNUSED(settings); }
    // Data has arrived on the link's port.
    void OnReceive() {}
    void Init(CDriverOwner* newOwner, CgtComPort* newPort) {
        owner = newOwner;
        port = newPort;
    }
    // A PRESS row's parameter: the setpoint in psi.
    void ApplyPress(const QString& text) { Q_UNUSED(text); }

private:
    CDriverOwner* owner = nullptr;
    CgtComPort* port = nullptr;
};

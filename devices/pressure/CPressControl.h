#pragma once

#include <QString>

class CDriverOwner;
class CgtComPort;

// The pressure controller driver.
class CPressControl {
public:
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

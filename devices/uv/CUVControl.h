#pragma once

#include <QString>

class CComPortUI;
class CDriverOwner;
class CgtComPort;

// The UV lamp driver.
class CUVControl {
public:
    // The link's own port and rate, written over the general defaults.
    void SetPortDefaults(CComPortUI& settings) { Q_UNUSED(settings); }
    // Data has arrived on the link's port.
    void OnReceive() {}
    void Init(CDriverOwner* newOwner, CgtComPort* newPort) {
        owner = newOwner;
        port = newPort;
    }
    // A UV row's parameter: opens or closes the shutter.
    void ApplyUVText(const QString& text) { Q_UNUSED(text); }
    // The AUTO button: opens the shutter and closes it after the shutter time.
    void AutoExpose() {}
    // The MANUAL button: opens a closed shutter, closes an open one.
    void ToggleShutter() {}

private:
    CDriverOwner* owner = nullptr;
    CgtComPort* port = nullptr;
};

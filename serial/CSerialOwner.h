#pragma once

#include <QtGlobal>

// What a serial port object knows of the window that opened it. Both calls come on the
// bench thread, where the port lives.
class CSerialOwner {
public:
    virtual ~CSerialOwner() = default;

    // Received data is waiting on port lParam (the serial library's message 0x7E8, whose
    // WPARAM carries nothing). Returns 1.
    virtual long OnSerialData(quintptr wParam, qintptr lParam) = 0;
    // The device behind port portNumber went away (an adapter unplugged, the far end of
    // a pseudo-terminal closed); the port has been closed.
    virtual void OnSerialLost(int portNumber) = 0;
};

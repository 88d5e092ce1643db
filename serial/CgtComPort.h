#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <memory>

#include "serial/CLineLink.h"

class QSerialPort;

// The serial port of one link, over QSerialPort. It lives on the bench thread, and every
// call on it comes from there. It frames what arrives into lines for its receiver, holds
// the port against a second opener, and closes the port when the device goes away, so
// the drivers above it see a line link and nothing of the tty.
class CgtComPort : public CLineLink {
public:
    CgtComPort();
    ~CgtComPort() override;

    // COMn as this machine names it: $ZELK_COMn when set, else /dev/ttyS(n-1).
    static QString DevicePathOf(int portNumber);

    // The record's port and line settings (parity 0 none, 1 odd, 2 even; stop bits 0 one,
    // 1 one and a half, 2 two).
    bool openPort(const CComPortUI& settings) override;
    bool isOpened() const override;
    void closePort() override;
    // Written and flushed at once: a shutter command is timed at this call.
    void sendLine(const QByteArray& text) override;

    // Teardown only, on the bench thread, which it holds for at most limit: waits until
    // what was sent has left this program and the tty's transmit queue, so that a shutter
    // close sent on the way out reaches the lamp before the port closes. True when nothing
    // is left to send (also when the port is closed).
    bool drain(std::chrono::milliseconds limit);

    // Lets go of the device and its notifiers. They belong to the bench thread, so the
    // owner calls this there before the thread ends.
    void Release();

private:
    void OnError(int error);

    std::unique_ptr<QSerialPort> serial;
    int portNumber = 0;
    bool closeQueued = false;
    quint64 generation = 0;  // counts the opens, so a late close spares a reopened port
};

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/CTimerService.h"
#include "serial/CLineLink.h"

class QSerialPort;

// The serial port of one link, over QSerialPort. It lives on the bench thread, and every
// call on it comes from there. It frames what arrives into lines for its receiver, holds
// the port against a second opener, and closes the port when the device goes away, so
// the drivers above it see a line link and nothing of the tty.
//
// A device that is slow to read is not a lost one: when the tty's transmit buffer is full
// the bytes wait here, in order, and go out as the device takes them, without the bench
// thread ever blocking. Only a hang-up, a read error of a device that has gone, or a
// write that has taken no byte for kStallLimit closes the link.
class CgtComPort : public CLineLink {
public:
    // Long enough for a lamp controller busy with its own work, or a terminal paused by
    // hand for a couple of minutes, to carry on where it stopped with every command in
    // order; a device that is unplugged or switched off is seen at once by its hang-up,
    // not by this. A waiting write is looked at every kStallCheck, so the link goes
    // within a second after the limit.
    static constexpr std::chrono::seconds kStallLimit{300};
    static constexpr std::chrono::seconds kStallCheck{1};

    CgtComPort();
    ~CgtComPort() override;

    // COMn as this machine names it: $ZELK_COMn when set, else /dev/ttyS(n-1).
    static QString DevicePathOf(int portNumber);
    // Why COMn on device did not open, with error (errno) and what to do: "COM4 →
    // /dev/ttyS3: Permission denied. Add the user to the dialout group and log in again."
    static QString Explain(int portNumber, const QString& device, int error);

    // The clock that times a write that waits (the bench's timer service). Without one a
    // waiting write is never taken for a lost link.
    void SetTimers(CTimerService* timerService);

    // The record's port and line settings (parity 0 none, 1 odd, 2 even; stop bits 0 one,
    // 2 two). One and a half stop bits are refused: Linux's serial ports cannot send them.
    bool openPort(const CComPortUI& settings) override;
    bool isOpened() const override;
    void closePort() override;
    // Written and flushed at once: a shutter command is timed at this call. What the tty
    // cannot take now waits, after everything sent before it.
    void sendLine(const QByteArray& text) override;

    // Bytes sent that the device has not taken yet.
    qint64 BytesWaiting() const;
    // The tty's descriptor while the port is open, -1 otherwise.
    int Handle() const;
    // Teardown: what was sent and has not left, in this program's queue and in the tty's,
    // is thrown away, so that the next command is the next thing the device reads. The
    // bytes thrown away, as far as the tty tells (a pseudo-terminal does not count its own).
    qint64 DiscardUnsent();
    // Teardown only, on the bench thread, which it holds for at most limit: waits until
    // what was sent has left this program and the tty's transmit queue, so that a shutter
    // close sent on the way out reaches the lamp before the port closes. True when nothing
    // is left to send (also when the port is closed).
    bool drain(std::chrono::milliseconds limit);

    // Lets go of the device and its notifiers. They belong to the bench thread, so the
    // owner calls this there before the thread ends.
    void Release();
    // Heard just before the port's descriptor closes, whichever way it closes (closePort,
    // Release, a loss): whoever holds a copy of its number must stop writing to it first.
    void SetClosingHandler(std::function<void()> handler) { onClosing = std::move(handler); }

private:
    bool Refuse(OpenFailure failure);
    bool RefuseOpenError(const QString& name, const QString& path);
    void Unlock();
    void Closed();
    void StopWatch();
    void OnError(int error);
    bool DeviceGone() const;
    void WatchWrites();
    void CheckStall();
    void QueueLoss(const QString& why);

    std::unique_ptr<QSerialPort> serial;
    std::function<void()> onClosing;
    CTimerService* timers = nullptr;
    CTimerService::TimerId stallTimer = 0;
    qint64 accepted = 0;                   // bytes handed to the port since it opened
    qint64 takenSeen = 0;                  // of them, taken by the tty at the last look
    CTimerService::TimePoint lastTaken{};  // when a look last found bytes taken
    int portNumber = 0;
    QString held;  // the device's real path while this link holds it
    bool closeQueued = false;
    quint64 generation = 0;  // counts the opens, so a late close spares a reopened port
};

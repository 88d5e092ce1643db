#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

class CSerialOwner;
class QSerialPort;

// The serial port of one link. It lives on the bench thread, and every call on it comes
// from there. The drivers see only sendString and receiveString; tests put a few-line
// fake in its place.
class CgtComPort {
public:
    CgtComPort();
    virtual ~CgtComPort();
    CgtComPort(const CgtComPort&) = delete;
    CgtComPort& operator=(const CgtComPort&) = delete;

    // COMn as this machine names it: $ZELK_COMn when set, else /dev/ttyS(n-1).
    static QString DevicePathOf(int portNumber);

    // Opens COM portNumber with the line settings of the settings record (parity 0 none,
    // 1 odd, 2 even; stop bits 0 one, 1 one and a half, 2 two). 1 on success. From then
    // on owner hears of every arrival of data, and of the device going away.
    virtual int openPort(int portNumber, CSerialOwner* owner, quint32 baudRate, quint8 dataBits,
                         quint8 parity, quint8 stopBits);
    // 1 while a port is open.
    virtual int isOpened() const;
    virtual int closePort();
    // Writes the bytes as they are; the caller has added the terminator. The second
    // argument is always 0. With no port open the bytes are dropped.
    virtual int sendString(const QByteArray& text, int flags);
    // Everything received since the previous call: part of a line, a line or several.
    virtual quint32 receiveString(QByteArray& text);

    // Lets go of the device and its notifiers. They belong to the bench thread, so the
    // window calls this there before the thread ends.
    void Release();

private:
    void OnError(int error);

    std::unique_ptr<QSerialPort> serial;
    CSerialOwner* owner = nullptr;
    int portNumber = 0;
    bool closeQueued = false;
    quint64 generation = 0;  // counts the opens, so a late close spares a reopened port
};

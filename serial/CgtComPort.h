#pragma once

#include <QByteArray>
#include <QtGlobal>

// The serial port of one link. It lives on the bench thread, and every call on it comes
// from there. The drivers see only sendString and receiveString; tests put a few-line
// fake in its place.
class CgtComPort {
public:
    CgtComPort() = default;
    virtual ~CgtComPort() = default;
    CgtComPort(const CgtComPort&) = delete;
    CgtComPort& operator=(const CgtComPort&) = delete;

    // 1 while a port is open.
    virtual int isOpened() const { return 0; }
    // Writes the bytes as they are; the caller has added the terminator. The second
    // argument is always 0. With no port open the bytes are dropped.
    virtual int sendString(const QByteArray& text, int flags) {
        Q_UNUSED(text);
        Q_UNUSED(flags);
        return 0;
    }
    // Everything received since the previous call: part of a line, a line or several.
    virtual quint32 receiveString(QByteArray& text) {
        text.clear();
        return 0;
    }
};

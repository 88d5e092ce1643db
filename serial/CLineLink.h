#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class CComPortUI;

// What an instrument driver knows of its transport: open it, send a line, hear each
// whole line that arrives, and hear that the link was lost and why. A command goes out as
// its text and one CR; received text is cut at every CR and at every LF, an empty line
// included (the XCITE's CR LF gives its reply and then an empty line, which its parser
// needs to see). Every call and every callback belongs to the bench thread.
class CLineLink {
public:
    using LineHandler = std::function<void(const QByteArray& line)>;
    using LostHandler = std::function<void(const QString& reason)>;

    // Why the last open failed, for the operator.
    struct OpenFailure {
        QString device;   // the device tried, "" when none was (a hidden port)
        QString brief;    // a few words for a list: "missing", "in use by COM4", ...
        QString message;  // the whole sentence: the device, the system's words, a hint
    };

    CLineLink() = default;
    virtual ~CLineLink() = default;
    CLineLink(const CLineLink&) = delete;
    CLineLink& operator=(const CLineLink&) = delete;

    // Opens the record's COM port with its line settings; false, with the reason in
    // openError(), when it does not open. An open link is closed first.
    virtual bool openPort(const CComPortUI& settings) = 0;
    virtual bool isOpened() const = 0;
    virtual void closePort() = 0;
    // Sends text and the CR that ends a command. Dropped while the link is closed.
    virtual void sendLine(const QByteArray& text) = 0;
    // Why the last open failed, for the operator: the device, the system's words and
    // what to do; "" after an open that worked.
    QString openError() const { return lastOpenFailure.message; }
    const OpenFailure& openFailure() const { return lastOpenFailure; }
    // The device the link has open, as the system names it; "" when closed or unknown.
    QString device() const { return isOpened() ? openedDevice : QString(); }

    // Who hears the lines: the instrument's driver, from its Init on.
    void setLineHandler(LineHandler handler) { onLine = std::move(handler); }
    // Who hears that the link was lost: its owner. A line cut short by the loss is not
    // delivered.
    void setLostHandler(LostHandler handler) { onLost = std::move(handler); }

protected:
    // Received bytes as they came; every completed line goes to the receiver. A line that
    // runs on without CR or LF (a wrong baud rate, a babbling device) keeps its first
    // 4 KiB only.
    void deliver(QByteArrayView received);
    // The link has gone; a partial line is dropped with it.
    void reportLost(const QString& reason);
    void setOpenFailure(OpenFailure failure) { lastOpenFailure = std::move(failure); }
    void setDevice(const QString& path) { openedDevice = path; }
    // A fresh start after an open: no half line of an earlier device carries over.
    void resetFraming() { lineBuffer.clear(); }

private:
    LineHandler onLine;
    LostHandler onLost;
    QByteArray lineBuffer;
    OpenFailure lastOpenFailure;
    QString openedDevice;
};

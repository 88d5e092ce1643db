#pragma once

#include <QByteArray>
#include <QList>
#include <functional>

#include "platform/CTimerService.h"
#include "serial/CLineLink.h"

// A line link with no device behind it, for tests, fuzz targets and benchmarks: it notes
// every line sent as the bytes that would go on the line (text and CR), with the clock's
// time when it has one, and takes whatever the test hands in as received.
class CFakeLineLink : public CLineLink {
public:
    struct Write {
        CTimerService::TimePoint at;
        QByteArray bytes;  // as on the line, CR included
    };

    // clock stamps each write; without one every write is at the zero time.
    explicit CFakeLineLink(const CTimerService* clock = nullptr, bool open = true)
        : clock(clock), open(open) {}

    bool openPort(const CComPortUI& settings) override;
    bool isOpened() const override { return open; }
    void closePort() override { open = false; }
    void sendLine(const QByteArray& text) override;

    // Bytes as the instrument sent them: any piece of a line, a line or several.
    void Receive(QByteArrayView bytes) { deliver(bytes); }
    // The device goes away: the link closes and says why.
    void Lose(const QString& reason);

    // Which opens succeed; every one when unset. failure is the reason a refused open gives.
    std::function<bool(const CComPortUI& settings)> opens;
    OpenFailure failure{QString(), QStringLiteral("missing"), QStringLiteral("no such device")};
    QList<Write> writes;
    QList<int> openedPorts;  // the port number of every open asked for, in order

private:
    const CTimerService* clock;
    bool open;
};

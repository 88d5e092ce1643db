#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>

// The simulator's log: one line per event, tab-separated, for tests and benchmarks:
//   <CLOCK_MONOTONIC seconds, 9 decimals> TAB <device> TAB <event> TAB <text>
// events: rx (a command received), tx (a reply written), and open, unplug, plug, drop,
// ready. The text is escaped: \r \n \t \\ and \xNN for other bytes outside 32 to 126.
class CSimLog {
public:
    explicit CSimLog(std::FILE* out) : out(out) {}

    static qint64 NowNs();
    static QByteArray Escape(const QByteArray& text);
    // The line as written, without its newline.
    static QByteArray Format(qint64 ns, const QByteArray& device, const QByteArray& event,
                             const QByteArray& text);

    void Write(qint64 ns, const QByteArray& device, const QByteArray& event,
               const QByteArray& text = {});

private:
    std::FILE* out;
};

/*
 * Turns simulator events into single lines of tab-separated text. Write has Format build the line
 * and Format passes the text through Escape, so a tab or line end inside a command cannot split a
 * record.
 */
#include "tools/sim/CSimLog.h"

#include <time.h>

qint64 CSimLog::NowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

QByteArray CSimLog::Escape(const QByteArray& text) {
    QByteArray out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            // Doubled, so that a backslash in the data cannot be read as the start of an escape.
            out += "\\\\";
        } else if (u < 32 || u > 126) {
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray CSimLog::Format(qint64 ns, const QByteArray& device, const QByteArray& event,
                           const QByteArray& text) {
    char stamp[32];
    // The fraction is padded to nine digits: 1'050'000'000 ns gives "1.050000000".
    std::snprintf(stamp, sizeof stamp, "%lld.%09lld", static_cast<long long>(ns / 1'000'000'000),
                  static_cast<long long>(ns % 1'000'000'000));
    return QByteArray(stamp) + '\t' + device + '\t' + event + '\t' + Escape(text);
}

void CSimLog::Write(qint64 ns, const QByteArray& device, const QByteArray& event,
                    const QByteArray& text) {
    const QByteArray line = Format(ns, device, event, text) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), out);
    // Flushed per line, so that a reader following the log sees the event at once.
    std::fflush(out);
}

/*
 * Turns commands into line bytes and cuts received bytes into lines, with one loop serving both
 * the byte and the text buffer.
 */
#include "serial/CLineFramer.h"

#include <utility>

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// The caller's buffer carries a partial line between calls: "AB", then "C\r\nD", hands over "ABC"
// and an empty line and leaves "D" waiting.
template <typename Buffer, typename Append, typename OnLine>
void FeedInto(Buffer& lineBuffer, QByteArrayView received, Append append, const OnLine& onLine) {
    for (const char c : received) {
        if (c == kCr || c == kLf) {
            // Emptied before the handler runs, so a handler that clears or feeds the buffer does
            // not change the line it was given.
            const Buffer line = std::exchange(lineBuffer, Buffer());
            onLine(line);
        } else if (lineBuffer.size() < CLineFramer::kMaxLine) {
            append(lineBuffer, c);
        }
    }
}

}  // namespace

QByteArray CLineFramer::Command(const QString& text) {
    return CommandOf(text.toLatin1());
}

QByteArray CLineFramer::CommandOf(QByteArrayView text) {
    return text.toByteArray() + kCr;
}

void CLineFramer::Feed(QByteArray& lineBuffer, QByteArrayView received,
                       const std::function<void(const QByteArray& line)>& onLine) {
    FeedInto(
        lineBuffer, received, [](QByteArray& b, char c) { b.append(c); }, onLine);
}

void CLineFramer::Feed(QString& lineBuffer, QByteArrayView received,
                       const std::function<void(const QString& line)>& onLine) {
    FeedInto(
        lineBuffer, received, [](QString& b, char c) { b.append(QLatin1Char(c)); }, onLine);
}

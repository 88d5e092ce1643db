#include "serial/CLineFramer.h"

#include <utility>

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

}  // namespace

QByteArray CLineFramer::Command(const QString& text) {
    return text.toLatin1() + kCr;
}

void CLineFramer::Feed(QByteArray& lineBuffer, QByteArrayView received,
                       const std::function<void(const QByteArray& line)>& onLine) {
    for (const char c : received) {
        if (c == kCr || c == kLf) {
            const QByteArray line = std::exchange(lineBuffer, QByteArray());
            onLine(line);
        } else {
            lineBuffer.append(c);
        }
    }
}

void CLineFramer::Feed(QString& lineBuffer, QByteArrayView received,
                       const std::function<void(const QString& line)>& onLine) {
    for (const char c : received) {
        if (c == kCr || c == kLf) {
            const QString line = std::exchange(lineBuffer, QString());
            onLine(line);
        } else {
            lineBuffer.append(QLatin1Char(c));
        }
    }
}

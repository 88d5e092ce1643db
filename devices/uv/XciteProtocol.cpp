#include "devices/uv/XciteProtocol.h"

#include <QString>
#include <algorithm>
#include <limits>

#include "controls/TextValue.h"

namespace XciteProtocol {

int PercentOfLevel(int level) {
    static constexpr int kPercent[kTopLevel + 1] = {0, 12, 25, 50, 100};
    return level >= 0 && level <= kTopLevel ? kPercent[level] : -1;
}

Reply ParseLine(const QByteArray& line, int awaited) {
    using Kind = Reply::Kind;
    // Lines with an "e" are the lamp's error and echo texts, never an answer; the answer
    // may still follow.
    if (line.contains('e')) {
        return {Kind::Ignored, 0};
    }
    if (awaited != kIntensity && awaited != kExposure) {
        return {Kind::Dropped, 0};
    }
    // The lamp ends its numbers with CR LF, so an empty line comes between answers.
    if (line.isEmpty()) {
        return {Kind::Ignored, 0};
    }
    const int number = TextValue::IntOf(QString::fromLatin1(line));
    if (awaited == kIntensity) {
        return {Kind::Intensity, PercentOfLevel(number)};
    }
    const long long ms = number * 100LL;
    return {Kind::Exposure,
            static_cast<int>(std::clamp<long long>(ms, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()))};
}

QByteArray LevelCommand(int level) {
    return "i" + QByteArray::number(level);
}

std::optional<QByteArray> ExposureCommand(double ms) {
    if (!(ms >= 200 && ms <= 9999000)) {
        return std::nullopt;
    }
    const int tenths = static_cast<int>(ms / 100);
    // The lamp reads at least four digits below one second and three below ten.
    const QByteArray digits = QByteArray::number(tenths);
    if (tenths < 10) {
        return "c000" + digits;
    }
    if (tenths < 100) {
        return "c0" + digits;
    }
    return "c" + digits;
}

}  // namespace XciteProtocol

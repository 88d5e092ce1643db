#include "devices/uv/XciteProtocol.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <limits>

#include "controls/TextValue.h"

namespace XciteProtocol {

namespace {

using namespace std::chrono_literals;
using Question = LampCommandSet::Question;

constexpr Question kAskIntensity{"ii", LampReply::kIntensity};
constexpr Question kAskExposure{"cc", LampReply::kExposure};
// The panel shows nothing of the answer to "tt", so it leaves whatever was awaited.
constexpr Question kPoll[] = {{"tt"}, kAskIntensity, kAskExposure};

std::optional<QByteArray> ExposureOfField(const QString& field) {
    return ExposureCommand(TextValue::DecimalOf(field));
}

}  // namespace

constexpr LampCommandSet kCommandSet = {
    .name = "XCITE",
    .shutterOpen = "mm",
    .shutterClose = "zz",
    .longestExposure = 9999000ms,
    // One toggle for the lamp, and one for the control, which is a bare CR.
    .lampOn = "ss",
    .lampOff = "ss",
    .computerControl = "",
    .frontControl = "",
    .askExposure = kAskExposure,
    .askIntensity = kAskIntensity,
    .poll = kPoll,
    // The XCITE needs longer between a setting and a question about it.
    .pollGap = 200ms,
    .exposureCommand = ExposureOfField,
    .readBackAfter = 200ms,
    .levelCommand = LevelCommand,
    .topLevel = kTopLevel,
    .parseReply = ParseLine,
    .answersInTurn = true,
};

int PercentOfLevel(int level) {
    static constexpr int kPercent[kTopLevel + 1] = {0, 12, 25, 50, 100};
    return level >= 0 && level <= kTopLevel ? kPercent[level] : -1;
}

LampReply ParseLine(const QByteArray& line, int awaited) {
    using Kind = LampReply::Kind;
    // Lines with an "e" are the lamp's error and echo texts, never an answer; the answer
    // may still follow.
    if (line.contains('e')) {
        return {Kind::Ignored, 0};
    }
    if (awaited != LampReply::kIntensity && awaited != LampReply::kExposure) {
        return {Kind::Dropped, 0};
    }
    // The lamp ends its numbers with CR LF, so an empty line comes between answers.
    if (line.isEmpty()) {
        return {Kind::Ignored, 0};
    }
    const int number = TextValue::IntOf(QString::fromLatin1(line));
    if (awaited == LampReply::kIntensity) {
        const int percent = PercentOfLevel(number);
        return percent >= 0 ? LampReply{Kind::Intensity, percent}
                            : LampReply{Kind::UnknownLevel, 0};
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

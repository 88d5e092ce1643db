#include "devices/uv/Lc8Protocol.h"

#include <QString>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>

#include "controls/TextValue.h"

namespace Lc8Protocol {

namespace {

using namespace std::chrono_literals;
using Kind = LampReply::Kind;
using LampStatus = LampReply::LampStatus;
using Question = LampCommandSet::Question;

// Everything after the three letters of the match at p; a CR or LF that slipped into the
// line is no part of the number.
QByteArray ValueAfter(const QByteArray& line, qsizetype p) {
    QByteArray value = line.mid(p + 3);
    value.replace('\r', QByteArray()).replace('\n', QByteArray());
    return value;
}

int Saturated(long long v) {
    return int(
        std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

LampReply StatusReply(const QByteArray& line) {
    static const struct {
        const char* line;
        LampStatus status;
    } kCodes[] = {
        {"INP00", LampStatus::Off},    {"INP01", LampStatus::On},
        {"INP03", LampStatus::Stable}, {"INP07", LampStatus::ShutterOpen},
        {"INP08", LampStatus::Min},    {"INP09", LampStatus::Min},
        {"INP10", LampStatus::Max},    {"INP11", LampStatus::Max},
    };
    for (const auto& code : kCodes) {
        if (line == code.line) {
            return {Kind::Status, 0, code.status};
        }
    }
    return {};
}

LampReply IntensityReply(const QByteArray& line) {
    if (line == "INT0OK") {
        return {Kind::IntensityDone, 0, {}};
    }
    qsizetype p = line.indexOf("INT0");
    if (p < 0) {
        p = line.indexOf("INT100");
    }
    if (p < 0) {
        return {};
    }
    return {Kind::Intensity, TextValue::IntOf(QString::fromLatin1(ValueAfter(line, p))), {}};
}

LampReply ControlReply(const QByteArray& line) {
    if (line == "CNT0" || line == "CNT0OK") {
        return {Kind::Control, 0, {}};
    }
    if (line == "CNT1" || line == "CNT1OK") {
        return {Kind::Control, 1, {}};
    }
    return {};
}

constexpr Question kAskExposure{"ATQ"};
constexpr Question kAskIntensity{"INTQ"};
constexpr Question kAskLamp{"INP"};
constexpr Question kAskControl{"CNTQ"};
constexpr Question kPoll[] = {kAskLamp, kAskExposure, kAskIntensity, kAskControl};

std::optional<QByteArray> ExposureOfField(const QString& field) {
    return ExposureCommand(TextValue::IntOf(field));
}

LampReply ReplyOf(const QByteArray& line, int /*awaited*/) {
    return ParseLine(line);
}

}  // namespace

constexpr LampCommandSet kCommandSet = {
    .name = "LC8",
    .shutterOpen = "S1",
    .shutterClose = "S0",
    // "AT0" and the seconds with one decimal: 999.9 s at most.
    .longestExposure = 999900ms,
    .lampOn = "L1",
    .lampOff = "L0",
    .computerControl = "CNT1",
    .frontControl = "CNT0",
    .askExposure = kAskExposure,
    .askIntensity = kAskIntensity,
    // After "L1" or "L0" the LC8 says nothing: without the question LAMP and the status
    // would go on showing the state at start-up. Control asks too, so that a lamp that
    // did not take the switch shows the mode it kept.
    .askLamp = kAskLamp,
    .askControl = kAskControl,
    .poll = kPoll,
    // The LC8 answers one question before it takes the next, and needs about 100 ms for it.
    .pollGap = 100ms,
    // The LC8 shows the time it took in its next "AT0" reply; the field keeps what the
    // operator typed until then.
    .exposureCommand = ExposureOfField,
    .intensityUp = "INT1",
    .intensityDown = "INT2",
    .intensityHold = "INT0",
    // The LC8 keeps stepping while "INT1" or "INT2" lasts; "INT0" this soon after makes one
    // click of the arrows one small step.
    .holdAfter = 35ms,
    .parseReply = ReplyOf,
};

LampReply ParseLine(const QByteArray& line) {
    // The lamp's replies echo the command they answer; the first match decides, so an
    // exposure reply that happens to contain "INT" is still an exposure.
    if (const qsizetype p = line.indexOf("AT0"); p >= 0) {
        return {Kind::Exposure, MsOfSeconds(ValueAfter(line, p)), {}};
    }
    if (line.contains("INP")) {
        return StatusReply(line);
    }
    if (line.contains("INT")) {
        return IntensityReply(line);
    }
    if (line.contains("CNT")) {
        return ControlReply(line);
    }
    return {};
}

int MsOfSeconds(const QByteArray& text) {
    // Read digit by digit rather than through a double: 0.29 s times 1000 in binary is
    // 289.999..., and the operator typed 290.
    const char* p = text.constData();
    const char* end = p + text.size();
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) {
        ++p;
    }
    long long sign = 1;
    if (p != end && (*p == '+' || *p == '-')) {
        sign = *p == '-' ? -1 : 1;
        ++p;
    }
    constexpr long long kCap = std::numeric_limits<int>::max() / 1000 + 1;
    long long whole = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        whole = std::min(kCap, whole * 10 + (*p - '0'));
    }
    long long thousandths = 0;
    if (p != end && *p == '.') {
        ++p;
        for (int place = 100; p != end && *p >= '0' && *p <= '9'; ++p, place /= 10) {
            thousandths += (*p - '0') * place;
        }
    }
    return Saturated(sign * (whole * 1000 + thousandths));
}

QByteArray ExposureCommand(int ms) {
    QByteArray seconds;
    if (ms % 500 == 250 || ms % 500 == -250) {
        // A time on a quarter second (1250 ms) is an exact half in binary. The lamp has
        // always been sent those rounded away from zero (AT001.3); the C library would
        // round to even (AT001.2).
        const long long tenths = ms / 100 + (ms > 0 ? 1 : -1);
        seconds = (tenths < 0 ? "-" : "") + QByteArray::number(std::llabs(tenths) / 10) + '.' +
                  QByteArray::number(std::llabs(tenths) % 10);
    } else {
        // to_chars, not printf: the desktop's locale must not turn the point into a comma.
        char buffer[32];
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, ms / 1000.0, std::chars_format::fixed, 1);
        seconds = QByteArray(buffer, result.ptr - buffer);
    }
    if (seconds.size() < 4) {
        seconds.prepend('0');
    }
    return "AT0" + seconds;
}

}  // namespace Lc8Protocol

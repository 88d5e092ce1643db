#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <optional>

#include "serial/CLineFramer.h"

// The pressure controller's line protocol, as text in and values or text out, with no
// port, timer or window involved.
namespace PressProtocol {

// The controller's full scale: 64000 counts are this many psi.
inline constexpr double kFullScale = 30.0;
inline constexpr int kFullScaleCount = 64000;
inline constexpr char kAddress[] = "A";
inline constexpr char kStatusQuery[] = "a";

// A reply line is capped where the serial layer caps every instrument's lines: the
// controller's replies are a few dozen characters, and a longer line is noise on the link.
inline constexpr qsizetype kMaxLineLength = CLineFramer::kMaxLine;

// The controller takes the setpoint as a count of its full scale, truncated toward zero.
// A setpoint beyond what an int holds is sent as the nearest int the command can carry.
int SetpointCount(double psi, double fullScale = kFullScale);
// The setpoint command without its terminator, as "A4266" for 2.0 psi.
QByteArray SetpointCommand(double psi, double fullScale = kFullScale,
                           QByteArrayView address = kAddress);

// Fields 2 and 3 of a reply line, exactly as received. The controller puts signs before
// its readings, and they separate fields: "A +014.70 +002.00" gives 014.70 and 002.00.
struct ReplyFields {
    std::optional<QByteArray> input;
    std::optional<QByteArray> output;
};
ReplyFields SplitReply(QByteArrayView line);

// The serial layer's framing: lines at every CR and every LF (so CR LF also yields an
// empty line), an unterminated rest kept in lineBuffer for the next call, characters past
// kMaxLineLength in one line dropped.
void FrameLines(QByteArray& lineBuffer, QByteArrayView received,
                const std::function<void(const QByteArray&)>& onLine);

}  // namespace PressProtocol

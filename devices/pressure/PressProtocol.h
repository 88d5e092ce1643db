#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <optional>

// The pressure controller's line protocol, as text in and values or text out, with no
// port, timer or window involved.
namespace PressProtocol {

// The controller's full scale: 64000 counts are this many psi.
inline constexpr double kFullScale = 30.0;
inline constexpr int kFullScaleCount = 64000;
inline constexpr char kAddress[] = "A";
inline constexpr char kStatusQuery[] = "a";

// The controller takes the setpoint as a count of its full scale, truncated toward zero.
// A setpoint beyond what an int holds is sent as the nearest int the command can carry.
int SetpointCount(double psi, double fullScale = kFullScale);
// The setpoint command without its terminator, as "A4266" for 2.0 psi.
QByteArray SetpointCommand(double psi, double fullScale = kFullScale,
                           QByteArrayView address = kAddress);
// The count a setpoint command carries, as the run record notes what was sent: "A4266"
// gives 4266, "A-2133" gives -2133. The status query, a reply or a count with anything
// beside its sign and digits gives nothing.
std::optional<long long> ParseSetpointCommand(QByteArrayView line,
                                              QByteArrayView address = kAddress);
// The psi a count of the full scale stands for.
double SetpointPsi(long long count, double fullScale = kFullScale);

// Fields 2 and 3 of a reply line, exactly as received. The controller puts signs before
// its readings, and they separate fields: "A +014.70 +002.00" gives 014.70 and 002.00.
struct ReplyFields {
    std::optional<QByteArray> input;
    std::optional<QByteArray> output;
};
ReplyFields SplitReply(QByteArrayView line);

}  // namespace PressProtocol

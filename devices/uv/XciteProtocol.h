#pragma once

#include <QByteArray>
#include <optional>

#include "devices/uv/LampCommandSet.h"
#include "devices/uv/LampReply.h"

// The XCITE's command set. Its replies are bare numbers that do not say what they answer,
// so a reply is read against what the driver last asked for.
namespace XciteProtocol {

// The XCITE's commands, and what each of its questions is answered with.
extern const LampCommandSet kCommandSet;

inline constexpr int kTopLevel = 4;

// Percent shown for an intensity level 0 to 4; -1 for any other number.
int PercentOfLevel(int level);

// One received line, without its CR or LF, read against the awaited reply. Of the
// replies, only Ignored leaves the expectation standing.
LampReply ParseLine(const QByteArray& line, int awaited);

// "i%d" of the level.
QByteArray LevelCommand(int level);

// The "c" command for an exposure of ms, in tenths of a second; nothing for a time the
// lamp cannot take (below 200 ms or above 9999000 ms).
std::optional<QByteArray> ExposureCommand(double ms);

}  // namespace XciteProtocol

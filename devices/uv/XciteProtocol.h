#pragma once

#include <QByteArray>
#include <optional>

// The XCITE's command set. Its replies are bare numbers that do not say what they answer,
// so a reply is read against what the driver last asked for.
namespace XciteProtocol {

inline constexpr char kLampToggle[] = "ss";
inline constexpr char kShutterOpen[] = "mm";
inline constexpr char kShutterClose[] = "zz";
inline constexpr char kAskIntensity[] = "ii";
inline constexpr char kAskExposure[] = "cc";
inline constexpr char kAskStatus[] = "tt";
// The control toggle is a bare CR.
inline constexpr char kControlToggle[] = "";

// What the driver awaits (its expectedReply).
enum Awaited : int { kNothing = 0, kIntensity = 4, kExposure = 5 };

inline constexpr int kTopLevel = 4;

// Percent shown for an intensity level 0 to 4; -1 for any other number.
int PercentOfLevel(int level);

struct Reply {
    enum class Kind {
        Ignored,    // the expectation stays
        Dropped,    // the expectation is cleared, nothing else changes
        Intensity,  // value: percent, or -1 for a level the lamp does not have
        Exposure,   // value: exposure in ms
    };
    Kind kind = Kind::Ignored;
    int value = 0;
};

// One received line, without its CR or LF, read against the awaited reply.
Reply ParseLine(const QByteArray& line, int awaited);

// "i%d" of the level.
QByteArray LevelCommand(int level);

// The "c" command for an exposure of ms, in tenths of a second; nothing for a time the
// lamp cannot take (below 200 ms or above 9999000 ms).
std::optional<QByteArray> ExposureCommand(double ms);

}  // namespace XciteProtocol

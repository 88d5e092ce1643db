#pragma once

#include <QByteArray>

// The LC8's command set: what each reply line means, and how an exposure time is written.
// No port, timer or panel here; the driver acts on the values.
namespace Lc8Protocol {

inline constexpr char kComputerControl[] = "CNT1";
inline constexpr char kFrontControl[] = "CNT0";
inline constexpr char kAskControl[] = "CNTQ";
inline constexpr char kLampOn[] = "L1";
inline constexpr char kLampOff[] = "L0";
inline constexpr char kShutterOpen[] = "S1";
inline constexpr char kShutterClose[] = "S0";
inline constexpr char kIntensityUp[] = "INT1";
inline constexpr char kIntensityDown[] = "INT2";
inline constexpr char kIntensityHold[] = "INT0";
inline constexpr char kAskIntensity[] = "INTQ";
inline constexpr char kAskStatus[] = "INP";
inline constexpr char kAskExposure[] = "ATQ";

// The lamp's "INP" codes that the panel shows.
enum class LampStatus {
    Off,          // INP00
    On,           // INP01
    Stable,       // INP03: lit, warmed up, shutter closed
    ShutterOpen,  // INP07
    Min,          // INP08, INP09
    Max,          // INP10, INP11
};

struct Reply {
    enum class Kind {
        Ignored,
        Exposure,       // value: exposure in whole ms
        Status,         // status
        IntensityDone,  // "INT0OK": the lamp stopped stepping; ask where it ended
        Intensity,      // value: percent as reported
        Control,        // value: 0 front panel, 1 computer
    };
    Kind kind = Kind::Ignored;
    int value = 0;
    LampStatus status = LampStatus::Off;
};

// One received line, without its CR or LF.
Reply ParseLine(const QByteArray& line);

// Seconds as the lamp writes them ("02.3") to whole ms; digits past the thousandths are
// dropped, a text without a number gives 0.
int MsOfSeconds(const QByteArray& text);

// The "AT0" command that sets the exposure to ms: 1500 gives "AT001.5".
QByteArray ExposureCommand(int ms);

}  // namespace Lc8Protocol

#pragma once

// One reply line of the lamp as the driver acts on it, whichever command set it came in.
struct LampReply {
    // What a bare number from the lamp is taken to answer: the question last asked. The
    // values are the driver's expectedReply.
    enum Awaited : int { kNothing = 0, kIntensity = 4, kExposure = 5 };

    // The lamp states that the panel shows (the LC8's "INP" codes).
    enum class LampStatus {
        Off,          // INP00
        On,           // INP01
        Stable,       // INP03: lit, warmed up, shutter closed
        ShutterOpen,  // INP07
        Min,          // INP08, INP09
        Max,          // INP10, INP11
    };

    enum class Kind {
        Ignored,        // nothing changes; an awaited answer is still awaited
        Dropped,        // no answer, yet the awaited one is no longer awaited
        Exposure,       // value: exposure in whole ms
        Intensity,      // value: percent as reported
        UnknownLevel,   // a level the lamp does not have: the field keeps the last percent
        IntensityDone,  // "INT0OK": the lamp stopped stepping; ask where it ended
        Control,        // value: 0 front panel, 1 computer
        Status,         // status
    };

    Kind kind = Kind::Ignored;
    int value = 0;
    LampStatus status = LampStatus::Off;
};

#pragma once

#include "tools/sim/CSimInstrument.h"

// An LC8 lamp: lamp, shutter, intensity, exposure time and control mode, each changed by
// its command, and the replies its queries give.
class CSimLc8 : public CSimInstrument {
public:
    // warmUpNs: from "L1" to a stable lamp. stepNs: one percent of intensity while
    // "INT1" or "INT2" runs.
    explicit CSimLc8(qint64 warmUpNs = 2'000'000'000, qint64 stepNs = 35'000'000)
        : warmUpNs(warmUpNs), stepNs(stepNs) {}

    QByteArray Name() const override { return "lc8"; }
    QList<QByteArray> OnCommand(const QByteArray& line, qint64 nowNs) override;

    static QByteArray ExposureText(int tenths);

    bool lampOn = false;
    bool shutterOpen = false;
    int intensity = 50;
    int exposureTenths = 10;
    int control = 0;

private:
    void StopRamp(qint64 nowNs);

    qint64 warmUpNs;
    qint64 stepNs;
    qint64 lampOnSinceNs = 0;
    int ramp = 0;  // +1 raising, -1 lowering
    qint64 rampSinceNs = 0;
};

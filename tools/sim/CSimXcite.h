#pragma once

#include "tools/sim/CSimInstrument.h"

// An XCITE lamp: short lower-case commands, bare numeric replies, and now and then a
// line with an "e" in it, as the real lamp reports its errors.
class CSimXcite : public CSimInstrument {
public:
    // errorEvery: an error line before the reply of every errorEvery-th command; 0 never.
    explicit CSimXcite(int errorEvery = 10) : errorEvery(errorEvery) {}

    QByteArray Name() const override { return "xcite"; }
    QList<QByteArray> OnCommand(const QByteArray& line, qint64 nowNs) override;
    bool TakesEmptyLines() const override { return true; }

    bool lampOn = false;
    bool shutterOpen = false;
    int level = 0;            // 0 to 4
    int exposureTenths = 10;  // tenths of a second
    int control = 0;
    int lampHours = 1234;

private:
    QList<QByteArray> Answer(const QByteArray& line);

    int errorEvery;
    int commands = 0;
};

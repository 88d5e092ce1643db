/*
 * Keeps the lamp as a few fields that command lines change and queries read back; an empty list
 * means that the line gets no reply. Time comes in only as nowNs: OnCommand stores it at lamp on
 * and at ramp start, and later calls compare it with warmUpNs and stepNs, so no timer is needed.
 */
#include "tools/sim/CSimLc8.h"

#include <cmath>

QByteArray CSimLc8::ExposureText(int tenths) {
    // Pads to four characters: 10 tenths give "1.0" and so "AT001.0", 125 give "AT012.5".
    QByteArray seconds = QByteArray::number(tenths / 10.0, 'f', 1);
    if (seconds.size() < 4) {
        seconds.prepend('0');
    }
    return "AT0" + seconds;
}

void CSimLc8::StopRamp(qint64 nowNs) {
    if (ramp == 0) {
        return;
    }
    // The lamp steps as long as the button is held, one percent per step, at least one.
    const qint64 steps = std::max<qint64>(1, (nowNs - rampSinceNs) / stepNs);
    // With the default 35 ms step, INT1 held for 350 ms takes 50 to 60.
    intensity = static_cast<int>(std::clamp<qint64>(intensity + ramp * steps, 0, 100));
    ramp = 0;
}

QList<QByteArray> CSimLc8::OnCommand(const QByteArray& line, qint64 nowNs) {
    if (line == "CNT1" || line == "CNT0") {
        control = line == "CNT1" ? 1 : 0;
        return {line + "OK"};
    }
    if (line == "CNTQ") {
        return {"CNT" + QByteArray::number(control)};
    }
    if (line == "L1") {
        // A repeated L1 must not start the warm-up again.
        if (!lampOn) {
            lampOnSinceNs = nowNs;
        }
        lampOn = true;
        return {};
    }
    if (line == "L0") {
        lampOn = false;
        return {};
    }
    if (line == "S1" || line == "S0") {
        shutterOpen = line == "S1";
        return {};
    }
    if (line == "INT1" || line == "INT2") {
        // Credits the steps of a ramp still running before its direction and start are
        // overwritten.
        StopRamp(nowNs);
        ramp = line == "INT1" ? 1 : -1;
        rampSinceNs = nowNs;
        return {};
    }
    if (line == "INT0") {
        StopRamp(nowNs);
        return {"INT0OK"};
    }
    if (line == "INTQ") {
        return {"INT" + QByteArray::number(intensity).rightJustified(3, '0')};
    }
    if (line == "INP") {
        if (!lampOn) {
            return {"INP00"};
        }
        // An open shutter is reported ahead of the warm-up state.
        if (shutterOpen) {
            return {"INP07"};
        }
        return {nowNs - lampOnSinceNs >= warmUpNs ? "INP03" : "INP01"};
    }
    if (line == "ATQ") {
        return {ExposureText(exposureTenths)};
    }
    if (line.startsWith("AT0")) {
        bool ok = false;
        const double seconds = line.mid(3).toDouble(&ok);
        // Text that is no number, or out of range, leaves the old time; 2.37 s is stored as 24
        // tenths.
        if (ok && seconds >= 0 && seconds < 100000) {
            exposureTenths = static_cast<int>(std::lround(seconds * 10));
        }
        return {};
    }
    return {};
}

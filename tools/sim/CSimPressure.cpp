#include "tools/sim/CSimPressure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

double CSimPressure::ReadingAt(qint64 nowNs) const {
    const double elapsed = static_cast<double>(std::max<qint64>(0, nowNs - changedAtNs));
    return setpoint + (startReading - setpoint) * std::exp(-elapsed / settleNs);
}

QByteArray CSimPressure::DataLine(qint64 nowNs) const {
    char text[96];
    std::snprintf(text, sizeof text, "A %+07.2f %+07.2f %+07.2f %+07.2f", supply, ReadingAt(nowNs),
                  setpoint, temperature);
    return text;
}

QList<QByteArray> CSimPressure::OnCommand(const QByteArray& line, qint64 nowNs) {
    if (line == "a" || line == "A") {
        return {DataLine(nowNs)};
    }
    if (line.startsWith('A')) {
        bool ok = false;
        const int count = line.mid(1).toInt(&ok);
        if (!ok) {
            return {"?"};
        }
        startReading = ReadingAt(nowNs);
        changedAtNs = nowNs;
        // A count beyond the range regulates at the range's end, as the controller does.
        setpoint = std::clamp(count * kFullScale / kFullCount, 0.0, kFullScale);
        // The controller answers a new setpoint with its data line, as to a query.
        return {DataLine(nowNs)};
    }
    return {"?"};
}

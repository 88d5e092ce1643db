#pragma once

#include "tools/sim/CSimInstrument.h"

// The pressure controller: setpoints as "A" and a count of the 30 psi full scale, the
// status query "a", and a data line whose reading settles towards the setpoint the way
// a regulator with a volume behind it does.
class CSimPressure : public CSimInstrument {
public:
    // settleNs: time constant of the reading's approach to the setpoint.
    explicit CSimPressure(qint64 settleNs = 800'000'000) : settleNs(settleNs) {}

    QByteArray Name() const override { return "pressure"; }
    QList<QByteArray> OnCommand(const QByteArray& line, qint64 nowNs) override;

    double ReadingAt(qint64 nowNs) const;
    QByteArray DataLine(qint64 nowNs) const;

    static constexpr double kFullScale = 30.0;
    static constexpr int kFullCount = 64000;
    double supply = 14.70;  // psi at the controller's inlet
    double setpoint = 0.0;
    double temperature = 25.0;

private:
    qint64 settleNs;
    double startReading = 0.0;  // the reading when the setpoint last changed
    qint64 changedAtNs = 0;
};

#pragma once

#include <QStringList>

class CBenchConfig;
class QTextStream;

// zelk-lite --check: the bench as the program would open it, said without a window and
// without sending an instrument anything: each COMn and the device behind it, the USB serial
// adapters, the DAQ card and its comedi subdevices, the foot switch's port, the user's
// groups, the shutter guard's program, the real-time limit and the settings files.
class CBenchCheck {
public:
    // config: the files read at this start; applied: the keys they set.
    CBenchCheck(const CBenchConfig& config, QStringList applied);

    // Writes the report to out. The exit status: 0 when every device the bench opens at
    // start (the lamp's COM4 and the pressure controller's COM3, two serial ports on two
    // devices, Dev1, and LPT1 unless ZELK_LPT1 is set but empty) is there and open to this
    // user and the shutter guard's program is there to run, 1 when one is not; the
    // report's last line names them.
    int Run(QTextStream& out) const;

private:
    // Where a variable's value comes from: the environment, a file, or the default.
    QString Origin(const QString& key) const;
    // The state of a device node, and the hint for what stops the program using it; ""
    // when it is ready. kind is a short word for the hints: "port", "card", "parallel".
    QString Problem(const QString& path, const QString& kind) const;

    const CBenchConfig& config;
    QStringList applied;
};

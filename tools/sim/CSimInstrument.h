#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// One simulated instrument's command set: a command line in, the reply lines out, with
// the time on the monotonic clock so that warming lamps and settling pressures behave
// as on the bench. No port and no timer: tests call it directly.
class CSimInstrument {
public:
    virtual ~CSimInstrument() = default;

    virtual QByteArray Name() const = 0;
    // line: the command without its terminator. Returns the reply lines, without
    // terminators, in the order they go out.
    virtual QList<QByteArray> OnCommand(const QByteArray& line, qint64 nowNs) = 0;
    // Whether an empty line is a command (the XCITE toggles its control mode on one).
    virtual bool TakesEmptyLines() const { return false; }
};

#pragma once

#include <QString>
#include <QtGlobal>

#include "platform/DeviceAccess.h"

// Byte access to the parallel port by its PC I/O address, the way the foot switch's
// wiring is documented: LPT1's data register at 888 and its status register at 889.
// Every call returns 0 or the system's error number; nothing throws.
class CParallelPort {
public:
    static constexpr quint16 kLpt1Data = 888;    // 0x378
    static constexpr quint16 kLpt1Status = 889;  // 0x379; the pedal is on bit 6 (0x40)

    virtual ~CParallelPort() = default;

    // Opens and claims the port; called once, at start-up.
    virtual int Open() = 0;
    // On an error, value keeps what it held before the call.
    virtual int Read(quint16 address, quint8& value) = 0;
    virtual int Write(quint16 address, quint8 value) = 0;
    // The operator's sentence for an error of Open, Read or Write: the device, the
    // system's words and what to do about it.
    virtual QString Explain(int error) const {
        return DeviceAccess::Explain(QStringLiteral("LPT1"), {}, error, {});
    }
};

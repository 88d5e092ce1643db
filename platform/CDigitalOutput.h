#pragma once

#include <QString>
#include <cstdint>

// What the valve driver asks of a digital-output card: open it by the name the operator
// typed in DEVICE ID, write one port's eight lines at once, read back what the card holds,
// close it. Each call returns 0 or a negative code; the valve driver ignores them, so a
// card that is missing or unplugged never stops the panel or a run.
class CDigitalOutput {
public:
    enum : int {
        kOk = 0,
        kNotOpen = -1,   // no card has been opened, or it has been closed
        kBadPort = -3,   // the port is not 0 to 3
        kNoDevice = -4,  // the card or its port is not there
    };

    virtual ~CDigitalOutput() = default;

    // device: the DEVICE ID text as typed ("Dev1", "Sim2"); the card open before is
    // closed first, its lines left as they are.
    virtual int Open(const QString& device) = 0;
    // Bit b of bits drives line b of the port, all eight at once.
    virtual int WritePort(int port, std::uint8_t bits) = 0;
    // The port's eight lines as the card holds them, bit b being line b; 0 for a port
    // outside 0 to 3.
    virtual std::uint8_t ReadPort(int port) const = 0;
    // The writes of one switch are over; a layer that watches the writes looks at them
    // now rather than between them, so that the ports switch back to back.
    virtual void WritesDone() {}
    // The lines keep what was last written.
    virtual void Close() = 0;
};

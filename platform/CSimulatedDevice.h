#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/CDioDevice.h"

class CLogWriter;

// A card that exists only in memory, for the demo bench, tests and benchmarks. It keeps
// its 32 line states and appends one line to the file named by ZELK_DAQ_SIM_LOG for every
// port write, so that another program can follow the valves as they switch:
//
//   t_ns=<CLOCK_MONOTONIC ns> dev=<name> port=<p> lines=<8 x 0/1, line 0 first>
//   image=<the card's 32 lines after the write, as [8][8][8][8], port 0 first>
//
// all on one line, fields separated by one blank. The name is percent-encoded, so that
// whatever the operator typed in DEVICE ID stays one field of one line.
//
// The line is written by a log writer, off the bench thread: a slow disk, or a FIFO named
// as the log that nobody reads, costs log lines, never a valve write. The cards of one
// DAQ layer share one writer, so that their lines stay in the order of the writes.
class CSimulatedDevice : public CDioDevice {
public:
    static constexpr const char* kLogVariable = "ZELK_DAQ_SIM_LOG";

    // The writer of the log ZELK_DAQ_SIM_LOG names, or none when it names none.
    static std::shared_ptr<CLogWriter> OpenLog();

    // log: where the writes are logged; none logs nothing.
    CSimulatedDevice(const QString& name, std::shared_ptr<CLogWriter> log);
    explicit CSimulatedDevice(const QString& name) : CSimulatedDevice(name, OpenLog()) {}
    ~CSimulatedDevice() override;

    CSimulatedDevice(const CSimulatedDevice&) = delete;
    CSimulatedDevice& operator=(const CSimulatedDevice&) = delete;

    bool ConfigurePort(int port) override;
    bool WritePort(int port, std::uint8_t bits) override;

    // Bit b is line b of port p.
    std::uint8_t Port(int port) const { return ports[port]; }

private:
    QByteArray name;  // percent-encoded
    std::uint8_t ports[4] = {};
    std::shared_ptr<CLogWriter> log;
    std::string line;  // kept, so a write allocates nothing
};

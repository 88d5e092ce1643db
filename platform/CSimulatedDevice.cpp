/*
 * Stands in for a four-port card: a write checks the port, stores its byte in memory and, when
 * there is a log writer, hands it one formatted line. The time is taken before the store and the
 * line is built after it, so the image field already shows the new byte.
 */
#include "platform/CSimulatedDevice.h"

#include <time.h>

#include <QtGlobal>
#include <charconv>

#include "platform/CLogWriter.h"

namespace {

// About 2,000 lines: several seconds of a VALVE row every 10 ms with a stalled disk.
constexpr std::size_t kLogQueueBytes = 256 * 1024;

// Lowest bit first: 0x05 comes out as 10100000.
void AppendBits(std::string& out, std::uint8_t bits) {
    for (int b = 0; b < 8; ++b) {
        out += (bits >> b) & 1 ? '1' : '0';
    }
}

void AppendNumber(std::string& out, long long value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

}  // namespace

// Unset and empty both give null, which WritePort takes as no logging.
std::shared_ptr<CLogWriter> CSimulatedDevice::OpenLog() {
    const QByteArray path = qgetenv(kLogVariable);
    if (path.isEmpty()) {
        return nullptr;
    }
    auto log = std::make_shared<CLogWriter>("simulated DAQ log", kLogQueueBytes);
    log->Open(path);
    return log;
}

CSimulatedDevice::CSimulatedDevice(const QString& n, std::shared_ptr<CLogWriter> l)
    : name(n.toUtf8().toPercentEncoding()), log(std::move(l)) {
    // Without the name, a line with a 19-digit time takes 99 characters, so WritePort's appends
    // fit without growing the string.
    line.reserve(128 + static_cast<std::size_t>(name.size()));
}

CSimulatedDevice::~CSimulatedDevice() = default;

bool CSimulatedDevice::ConfigurePort(int port) {
    return port >= 0 && port < 4;
}

bool CSimulatedDevice::WritePort(int port, std::uint8_t bits) {
    if (port < 0 || port >= 4) {
        return false;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    ports[port] = bits;
    if (!log) {
        return true;
    }
    line.clear();
    line += "t_ns=";
    // The cast comes before the product, so that it is computed in 64 bits even where time_t is
    // narrower.
    AppendNumber(line, static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec);
    line += " dev=";
    line.append(name.constData(), static_cast<std::size_t>(name.size()));
    line += " port=";
    AppendNumber(line, port);
    line += " lines=";
    AppendBits(line, bits);
    line += " image=";
    for (const std::uint8_t p : ports) {
        line += '[';
        AppendBits(line, p);
        line += ']';
    }
    line += '\n';
    // A full queue costs the log line, never the valve write.
    log->Write(line);
    return true;
}

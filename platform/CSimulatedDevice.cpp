#include "platform/CSimulatedDevice.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QtGlobal>
#include <cerrno>
#include <cstring>

namespace {

void AppendBits(QByteArray& out, std::uint8_t bits) {
    for (int b = 0; b < 8; ++b) {
        out += (bits >> b) & 1 ? '1' : '0';
    }
}

}  // namespace

CSimulatedDevice::CSimulatedDevice(const QString& n) : name(n.toUtf8().toPercentEncoding()) {
    const QByteArray path = qgetenv(kLogVariable);
    if (path.isEmpty()) {
        return;
    }
    log = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        qWarning("simulated DAQ device %s: cannot open the log %s (%s); writes are not logged",
                 name.constData(), path.constData(), std::strerror(errno));
    }
}

CSimulatedDevice::~CSimulatedDevice() {
    if (log >= 0) {
        ::close(log);
    }
}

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
    if (log < 0) {
        return true;
    }
    QByteArray line;
    line.reserve(128);
    line += "t_ns=";
    line += QByteArray::number(static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec);
    line += " dev=" + name + " port=" + QByteArray::number(port) + " lines=";
    AppendBits(line, bits);
    line += " image=";
    for (const std::uint8_t p : ports) {
        line += '[';
        AppendBits(line, p);
        line += ']';
    }
    line += '\n';
    // One write call per line, so a reader never sees half a line; a full disk costs the
    // log line, never the valve write.
    const ssize_t written = ::write(log, line.constData(), static_cast<size_t>(line.size()));
    Q_UNUSED(written);
    return true;
}

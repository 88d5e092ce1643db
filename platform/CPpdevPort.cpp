#include "platform/CPpdevPort.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DeviceAccess.h"

namespace {

// Repeats the request while a signal interrupts it; arg is null for a request without data, such
// as PPCLAIM.
int IoctlError(int fd, unsigned long request, void* arg) {
    int result = 0;
    do {
        result = ::ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
}

}  // namespace

CPpdevPort::CPpdevPort(QString devicePath) : path(std::move(devicePath)) {}

CPpdevPort::~CPpdevPort() {
    // A stored fd implies a held claim, so it is released before the close.
    if (fd >= 0) {
        ::ioctl(fd, PPRELEASE);
        ::close(fd);
    }
}

std::unique_ptr<CPpdevPort> CPpdevPort::Lpt1() {
    if (!qEnvironmentVariableIsSet("ZELK_LPT1")) {
        return std::make_unique<CPpdevPort>(QStringLiteral("/dev/parport0"));
    }
    const QString configured = qEnvironmentVariable("ZELK_LPT1");
    if (configured.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<CPpdevPort>(configured);
}

QString CPpdevPort::MissingHint() {
    // ppdev alone makes no /dev/parport0: the port's own driver, parport_pc on a PC, has
    // to find the hardware first.
    return QStringLiteral(
        "load the parallel-port modules (sudo modprobe -a parport_pc ppdev), or set ZELK_LPT1 "
        "to the port's device");
}

int CPpdevPort::Open() {
    if (fd >= 0) {
        return 0;
    }
    const QByteArray native = path.toLocal8Bit();
    const int opened = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (opened < 0) {
        return errno;
    }
    // A path that is not a parallel port (a typo in ZELK_LPT1 naming a tty or a file)
    // fails here, before any byte is written to it.
    if (const int error = IoctlError(opened, PPCLAIM, nullptr); error != 0) {
        ::close(opened);
        // The claim's error was copied before close, which may change errno.
        return error;
    }
    fd = opened;
    return 0;
}

int CPpdevPort::Read(quint16 address, quint8& value) {
    if (fd < 0) {
        return EBADF;
    }
    // Only the register the pedal is wired to is read.
    if (address != kLpt1Status) {
        return EINVAL;
    }
    // The ioctl fills a local, so value stays untouched on an error.
    unsigned char byte = 0;
    if (const int error = IoctlError(fd, PPRSTATUS, &byte); error != 0) {
        return error;
    }
    value = byte;
    return 0;
}

int CPpdevPort::Write(quint16 address, quint8 value) {
    if (fd < 0) {
        return EBADF;
    }
    // Only 888 is written; 889, for one, gets EINVAL without reaching the device.
    if (address != kLpt1Data) {
        return EINVAL;
    }
    unsigned char byte = value;
    return IoctlError(fd, PPWDATA, &byte);
}

QString CPpdevPort::Explain(int error) const {
    return DeviceAccess::Explain(
        QStringLiteral("LPT1"), path, error,
        {.missing = QStringLiteral("No such device: %1.").arg(MissingHint()),
         .group = QStringLiteral("lp"),
         .busy = QStringLiteral("In use by another program."),
         .wrongKind = QStringLiteral("Not a parallel port: set ZELK_LPT1 to the port's device.")});
}

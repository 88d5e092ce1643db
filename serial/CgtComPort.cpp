#include "serial/CgtComPort.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QThread>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/DeviceAccess.h"
#include "platform/MonotonicTime.h"
#include "serial/CComPortUI.h"
#include "serial/CLineFramer.h"

namespace {

using DeviceAccess::Cause;
// Every line in and out, with its CLOCK_MONOTONIC time, for following a conversation with
// an instrument: QT_LOGGING_RULES="zelk.serial.debug=true".
Q_LOGGING_CATEGORY(lcSerial, "zelk.serial", QtInfoMsg)

bool ToParity(int code, QSerialPort::Parity& parity) {
    switch (code) {
        case 0:
            parity = QSerialPort::NoParity;
            return true;
        case 1:
            parity = QSerialPort::OddParity;
            return true;
        case 2:
            parity = QSerialPort::EvenParity;
            return true;
        default:
            return false;
    }
}

// Code 1, one and a half stop bits, has no termios setting: QSerialPort would take it and
// send one stop bit, so it is refused before the open, with its own reason.
bool ToStopBits(int code, QSerialPort::StopBits& stopBits) {
    switch (code) {
        case 0:
            stopBits = QSerialPort::OneStop;
            return true;
        case 2:
            stopBits = QSerialPort::TwoStop;
            return true;
        default:
            return false;
    }
}

DeviceAccess::Hints SerialHints(int portNumber) {
    const QString variable = QStringLiteral("ZELK_COM%1").arg(portNumber);
    return {
        .missing = QStringLiteral("No such device: plug the adapter in, or set %1 to the "
                                  "instrument's port.")
                       .arg(variable),
        .group = QStringLiteral("dialout"),
        .busy = QStringLiteral("In use by another program (a second ZELK Lite, a terminal "
                               "program): close it, or choose another port."),
        .wrongKind =
            QStringLiteral("Not a serial port: set %1 to the instrument's port.").arg(variable),
    };
}

QString BriefOf(Cause cause) {
    switch (cause) {
        case Cause::Missing:
            return QStringLiteral("missing");
        case Cause::Permission:
            return QStringLiteral("permission denied");
        case Cause::Busy:
            return QStringLiteral("in use");
        case Cause::WrongKind:
            return QStringLiteral("not a serial port");
        case Cause::Other:
            break;
    }
    return QStringLiteral("failed");
}

// QSerialPort keeps the errno of a failed open only as its text; the text gives it back.
// 0 when the words are QSerialPort's own.
int ErrnoOf(const QString& words) {
    for (const int e : {ENOENT, ENODEV, ENXIO, EIO, ENOTDIR, EACCES, EPERM, EROFS, EBUSY, ENOTTY,
                        EINVAL, EISDIR, ELOOP, EMFILE, ENFILE}) {
        if (words == qt_error_string(e)) {
            return e;
        }
    }
    return 0;
}

Cause CauseOf(QSerialPort::SerialPortError error) {
    switch (error) {
        case QSerialPort::DeviceNotFoundError:
            return Cause::Missing;
        case QSerialPort::UnsupportedOperationError:
            return Cause::WrongKind;
        default:
            return Cause::Other;
    }
}

// The devices held by the links of this program, by their real path (a udev symlink and
// its target are one device), with the COM name that holds each.
std::mutex heldMutex;
std::map<QString, QString>& HeldDevices() {
    // Never destroyed: a teardown that runs inside exit() (a lost display) still releases
    // its links after the statics have gone.
    static auto* held = new std::map<QString, QString>;
    return *held;
}

}  // namespace

CgtComPort::CgtComPort() = default;

CgtComPort::~CgtComPort() {
    Release();
}

QString CgtComPort::DevicePathOf(int portNumber) {
    const QByteArray variable = "ZELK_COM" + QByteArray::number(portNumber);
    if (qEnvironmentVariableIsSet(variable.constData())) {
        return qEnvironmentVariable(variable.constData());
    }
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
}

QString CgtComPort::Explain(int portNumber, const QString& device, int error) {
    return DeviceAccess::Explain(CComPortUI::PortNameOf(portNumber), device, error,
                                 SerialHints(portNumber));
}

void CgtComPort::SetTimers(CTimerService* timerService) {
    StopWatch();
    timers = timerService;
}

void CgtComPort::StopWatch() {
    if (stallTimer != 0) {
        timers->Cancel(stallTimer);
        stallTimer = 0;
    }
}

bool CgtComPort::Refuse(OpenFailure failure) {
    setOpenFailure(std::move(failure));
    return false;
}

bool CgtComPort::openPort(const CComPortUI& settings) {
    const QString name = CComPortUI::PortNameOf(settings.portNumber);
    QSerialPort::Parity qParity{};
    QSerialPort::StopBits qStopBits{};
    if (settings.stopBits == 1) {
        return Refuse({{},
                       QStringLiteral("1.5 stop bits refused"),
                       name + QStringLiteral(": 1.5 stop bits refused: Linux serial ports "
                                             "cannot send them. Choose 1 or 2 stop bits.")});
    }
    if (settings.portNumber < 1 || settings.dataBits < 5 || settings.dataBits > 8 ||
        settings.baudRate <= 0 || !ToParity(settings.parity, qParity) ||
        !ToStopBits(settings.stopBits, qStopBits)) {
        return Refuse({{},
                       QStringLiteral("settings refused"),
                       name + QStringLiteral(": line settings this port cannot take.")});
    }
    const QString path = DevicePathOf(settings.portNumber);
    if (path.isEmpty()) {
        return Refuse({{},
                       QStringLiteral("hidden"),
                       name + QStringLiteral(": hidden (ZELK_COM%1 is set but empty).")
                                  .arg(settings.portNumber)});
    }
    if (!serial) {
        serial = std::make_unique<QSerialPort>();
        QObject::connect(serial.get(), &QSerialPort::readyRead, serial.get(), [this] {
            const QByteArray received = serial->readAll();
            qCDebug(lcSerial).nospace()
                << "t_ns=" << MonotonicTime::NowNs() << ' '
                << qPrintable(CComPortUI::PortNameOf(portNumber)) << " in " << received;
            deliver(received);
        });
        QObject::connect(serial.get(), &QSerialPort::errorOccurred, serial.get(),
                         [this](QSerialPort::SerialPortError error) { OnError(error); });
        QObject::connect(serial.get(), &QSerialPort::bytesWritten, serial.get(),
                         [this] { WatchWrites(); });
    }
    closePort();
    resetFraming();
    portNumber = settings.portNumber;
    ++generation;
    // QSerialPort reads a bare name as one under /dev; a relative path is meant from
    // where the program was started.
    const QString device = QFileInfo(path).absoluteFilePath();
    const QString real = QFileInfo(device).canonicalFilePath();
    if (!real.isEmpty()) {
        const std::lock_guard lock(heldMutex);
        if (const auto it = HeldDevices().find(real); it != HeldDevices().end()) {
            return Refuse({device,
                           QStringLiteral("in use by this program's %1 link").arg(it->second),
                           QStringLiteral("%1 → %2: in use by this program's %3 link. One "
                                          "device, one link: choose another port for one of "
                                          "them.")
                               .arg(name, device, it->second)});
        }
    }
    serial->setPortName(device);
    serial->setBaudRate(settings.baudRate);
    serial->setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits));
    serial->setParity(qParity);
    serial->setStopBits(qStopBits);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!serial->open(QIODevice::ReadWrite)) {
        return RefuseOpenError(name, device);
    }
    // One device, one link, as a COM port is on the bench's original platform: the
    // exclusive mode QSerialPort asks of the tty does not hold for root, and a terminal
    // program takes a lock of this kind rather than QSerialPort's lock file.
    if (::flock(serial->handle(), LOCK_EX | LOCK_NB) != 0) {
        serial->close();
        return Refuse(
            {device, BriefOf(Cause::Busy),
             DeviceAccess::Explain(name, device, QStringLiteral("locked by another program"),
                                   Cause::Busy, SerialHints(settings.portNumber))});
    }
    held = real.isEmpty() ? device : real;
    {
        const std::lock_guard lock(heldMutex);
        HeldDevices()[held] = name;
    }
    accepted = 0;
    takenSeen = 0;
    setDevice(device);
    setOpenFailure({});
    return true;
}

bool CgtComPort::RefuseOpenError(const QString& name, const QString& device) {
    const QString words = serial->errorString();
    // QSerialPort takes its lock file, named after the path, before it opens the device: a
    // second program trying the same missing path at that moment meets the lock.
    const int error = QFileInfo::exists(device) ? ErrnoOf(words) : ENOENT;
    if (error != 0) {
        return Refuse(
            {device, BriefOf(DeviceAccess::CauseOf(error)), Explain(portNumber, device, error)});
    }
    // QSerialPort's own words. For its lock file they speak of permission; the file is
    // another program's hold on the port.
    const bool locked = serial->error() == QSerialPort::PermissionError;
    const Cause cause = locked ? Cause::Busy : CauseOf(serial->error());
    return Refuse({device, BriefOf(cause),
                   DeviceAccess::Explain(
                       name, device, locked ? QStringLiteral("locked by another program") : words,
                       cause, SerialHints(portNumber))});
}

bool CgtComPort::isOpened() const {
    return serial && serial->isOpen();
}

void CgtComPort::closePort() {
    if (serial && serial->isOpen()) {
        Unlock();
        serial->close();
    }
    Closed();
}

void CgtComPort::Unlock() {
    // The lock belongs to the open file description, not to this descriptor: a copy of it
    // kept elsewhere (the shutter guard's) would go on holding the device against this
    // link's own reopen.
    if (serial && serial->isOpen()) {
        if (onClosing) {
            onClosing();
        }
        ::flock(serial->handle(), LOCK_UN);
    }
}

void CgtComPort::Closed() {
    StopWatch();
    if (!held.isEmpty()) {
        const std::lock_guard lock(heldMutex);
        HeldDevices().erase(held);
        held.clear();
    }
}

void CgtComPort::sendLine(const QByteArray& text) {
    if (!isOpened()) {
        return;
    }
    accepted += serial->write(CLineFramer::CommandOf(text));
    // Out at once, not at the next turn of the event loop: a shutter command is timed at
    // this call. What the tty cannot take stays queued behind what came before.
    serial->flush();
    qCDebug(lcSerial).nospace() << "t_ns=" << MonotonicTime::NowNs() << ' '
                                << qPrintable(CComPortUI::PortNameOf(portNumber)) << " out "
                                << CLineFramer::CommandOf(text);
    WatchWrites();
}

qint64 CgtComPort::BytesWaiting() const {
    return isOpened() ? serial->bytesToWrite() : 0;
}

int CgtComPort::Handle() const {
    return isOpened() ? serial->handle() : -1;
}

qint64 CgtComPort::DiscardUnsent() {
    if (!isOpened()) {
        return 0;
    }
    int inTty = 0;
    if (::ioctl(serial->handle(), TIOCOUTQ, &inTty) != 0) {
        inTty = 0;
    }
    const qint64 queued = serial->bytesToWrite();
    // Both queues at once: QSerialPort's own, then the tty's (tcflush, TCOFLUSH).
    serial->clear(QSerialPort::Output);
    accepted -= queued;
    StopWatch();
    return queued + inTty;
}

void CgtComPort::WatchWrites() {
    const qint64 waiting = BytesWaiting();
    if (waiting == 0 || timers == nullptr) {
        StopWatch();
        return;
    }
    // A new wait starts the count; a byte taken since the last look starts it again.
    const qint64 taken = accepted - waiting;
    if (stallTimer == 0 || taken != takenSeen) {
        takenSeen = taken;
        lastTaken = timers->Now();
    }
    if (stallTimer == 0) {
        stallTimer = timers->ArmAfter(kStallCheck, [this] { CheckStall(); });
    }
}

void CgtComPort::CheckStall() {
    const qint64 waiting = BytesWaiting();
    if (waiting == 0) {
        stallTimer = 0;
        return;
    }
    // QSerialPort tells of bytes taken only at its next write; the count is read here.
    if (const qint64 taken = accepted - waiting; taken != takenSeen) {
        takenSeen = taken;
        lastTaken = timers->Now();
    } else if (timers->Now() - lastTaken >= kStallLimit) {
        stallTimer = 0;
        QueueLoss(QStringLiteral("%1 → %2: the device took no byte for %3 s (%4 bytes waiting)")
                      .arg(CComPortUI::PortNameOf(portNumber), device())
                      .arg(kStallLimit.count())
                      .arg(waiting));
        return;
    }
    stallTimer = timers->ArmAfter(kStallCheck, [this] { CheckStall(); });
}

bool CgtComPort::DeviceGone() const {
    pollfd p{serial->handle(), POLLOUT, 0};
    if (::poll(&p, 1, 0) < 0) {
        return false;
    }
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool CgtComPort::drain(std::chrono::milliseconds limit) {
    if (!isOpened()) {
        return true;
    }
    const QDeadlineTimer deadline(limit);
    while (serial->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!serial->waitForBytesWritten(int(deadline.remainingTime()))) {
            break;
        }
    }
    if (serial->bytesToWrite() > 0) {
        return false;
    }
    // Written to the tty is not yet on the wire: a UART sends 3 bytes at 9600 baud in
    // about 3 ms, and closing the port may cut them off.
    int queued = 0;
    while (::ioctl(serial->handle(), TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::usleep(500);
    }
    return true;
}

void CgtComPort::OnError(int error) {
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || closeQueued ||
        !isOpened()) {
        return;
    }
    const bool gone = DeviceGone();
    if (error == QSerialPort::ResourceError && !gone) {
        // A full transmit buffer (EAGAIN): the device is slow, not gone. QSerialPort keeps
        // the bytes and writes them when the tty takes more; the stall timer watches.
        serial->clearError();
        WatchWrites();
        return;
    }
    // The device is gone. QSerialPort says so with ResourceError (an adapter pulled
    // out), or, when the far end of a pseudo-terminal closes, with a ReadError on every
    // turn of the event loop (the tty reads as ended), some 450,000 a second. A port left
    // open on it also retries every later write at full speed. So it is closed; later
    // sends are dropped until the operator reopens the link.
    // After a hang-up QSerialPort's words are those of an earlier call, not the cause.
    QueueLoss(QStringLiteral("%1 → %2: the device went away (%3)")
                  .arg(CComPortUI::PortNameOf(portNumber), device(),
                       gone ? QStringLiteral("it hung up: unplugged, switched off, or its far "
                                             "end closed")
                            : serial->errorString()));
}

void CgtComPort::QueueLoss(const QString& why) {
    if (closeQueued) {
        return;
    }
    // Closed from the event loop, not from inside the port's own error report.
    closeQueued = true;
    QMetaObject::invokeMethod(
        serial.get(),
        [this, why, opening = generation] {
            closeQueued = false;
            // A reopen since then has a working device; leave it be.
            if (opening != generation || !serial->isOpen()) {
                return;
            }
            closePort();
            reportLost(why);
        },
        Qt::QueuedConnection);
}

void CgtComPort::Release() {
    Unlock();
    Closed();
    // The timer service is the bench thread's, and goes with it.
    timers = nullptr;
    if (!serial) {
        return;
    }
    QSerialPort* port = serial.release();
    QThread* home = port->thread();
    if (home == QThread::currentThread() || !home->isRunning()) {
        delete port;
    } else {
        QMetaObject::invokeMethod(
            port, [port] { delete port; }, Qt::BlockingQueuedConnection);
    }
}

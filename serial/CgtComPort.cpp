#include "serial/CgtComPort.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QThread>
#include <cerrno>
#include <cstring>

#include "platform/MonotonicTime.h"
#include "serial/CComPortUI.h"
#include "serial/CLineFramer.h"

namespace {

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

bool ToStopBits(int code, QSerialPort::StopBits& stopBits) {
    switch (code) {
        case 0:
            stopBits = QSerialPort::OneStop;
            return true;
        case 1:
            stopBits = QSerialPort::OneAndHalfStop;
            return true;
        case 2:
            stopBits = QSerialPort::TwoStop;
            return true;
        default:
            return false;
    }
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

bool CgtComPort::openPort(const CComPortUI& settings) {
    const QString name = CComPortUI::PortNameOf(settings.portNumber);
    const auto refuse = [this](const QString& reason) {
        setOpenError(reason);
        return false;
    };
    QSerialPort::Parity qParity{};
    QSerialPort::StopBits qStopBits{};
    if (settings.portNumber < 1 || settings.dataBits < 5 || settings.dataBits > 8 ||
        settings.baudRate <= 0 || !ToParity(settings.parity, qParity) ||
        !ToStopBits(settings.stopBits, qStopBits)) {
        return refuse(name + QStringLiteral(": line settings this port cannot take"));
    }
    const QString path = DevicePathOf(settings.portNumber);
    if (path.isEmpty()) {
        return refuse(
            name +
            QStringLiteral(": hidden (ZELK_COM%1 is set but empty)").arg(settings.portNumber));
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
    }
    if (serial->isOpen()) {
        serial->close();
    }
    resetFraming();
    portNumber = settings.portNumber;
    ++generation;
    // QSerialPort reads a bare name as one under /dev; a relative path is meant from
    // where the program was started.
    const QString device = QFileInfo(path).absoluteFilePath();
    serial->setPortName(device);
    serial->setBaudRate(settings.baudRate);
    serial->setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits));
    serial->setParity(qParity);
    serial->setStopBits(qStopBits);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!serial->open(QIODevice::ReadWrite)) {
        return refuse(QStringLiteral("%1 %2: %3").arg(name, device, serial->errorString()));
    }
    // One device, one link, as a COM port is on the bench's original platform: the
    // exclusive mode QSerialPort asks of the tty does not hold for root, and without a
    // lock the pressure link's scan would open the lamp's device a second time.
    if (::flock(serial->handle(), LOCK_EX | LOCK_NB) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        serial->close();
        return refuse(QStringLiteral("%1 %2: held by another link (%3)").arg(name, device, why));
    }
    setOpenError({});
    return true;
}

bool CgtComPort::isOpened() const {
    return serial && serial->isOpen();
}

void CgtComPort::closePort() {
    if (serial && serial->isOpen()) {
        serial->close();
    }
}

void CgtComPort::sendLine(const QByteArray& text) {
    if (!isOpened()) {
        return;
    }
    serial->write(CLineFramer::CommandOf(text));
    // Out at once, not at the next turn of the event loop: a shutter command is timed at
    // this call.
    serial->flush();
    qCDebug(lcSerial).nospace() << "t_ns=" << MonotonicTime::NowNs() << ' '
                                << qPrintable(CComPortUI::PortNameOf(portNumber)) << " out "
                                << CLineFramer::CommandOf(text);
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
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || closeQueued) {
        return;
    }
    // The device is gone. QSerialPort says so with ResourceError (an adapter pulled
    // out), or, when the far end of a pseudo-terminal closes, with a ReadError on every
    // turn of the event loop (the tty reads as ended), some 450,000 a second. A port left
    // open on it also retries every later write at full speed. So it is closed; later
    // sends are dropped until the operator reopens the link. Closed from the event loop,
    // not from inside the port's own error report.
    closeQueued = true;
    QMetaObject::invokeMethod(
        serial.get(),
        [this, opening = generation] {
            closeQueued = false;
            // A reopen since then has a working device; leave it be.
            if (opening != generation || !serial->isOpen()) {
                return;
            }
            const QString why = serial->errorString();
            serial->close();
            reportLost(QStringLiteral("%1: %2").arg(CComPortUI::PortNameOf(portNumber), why));
        },
        Qt::QueuedConnection);
}

void CgtComPort::Release() {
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

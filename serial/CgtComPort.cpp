#include "serial/CgtComPort.h"

#include <sys/file.h>

#include <QFileInfo>
#include <QSerialPort>
#include <QThread>
#include <limits>

#include "serial/CSerialOwner.h"

namespace {

bool ToParity(quint8 code, QSerialPort::Parity& parity) {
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

bool ToStopBits(quint8 code, QSerialPort::StopBits& stopBits) {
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

int CgtComPort::openPort(int number, CSerialOwner* newOwner, quint32 baudRate, quint8 dataBits,
                         quint8 parity, quint8 stopBits) {
    QSerialPort::Parity qParity{};
    QSerialPort::StopBits qStopBits{};
    if (number < 1 || dataBits < 5 || dataBits > 8 || !ToParity(parity, qParity) ||
        !ToStopBits(stopBits, qStopBits) ||
        baudRate > static_cast<quint32>(std::numeric_limits<qint32>::max())) {
        return 0;
    }
    const QString path = DevicePathOf(number);
    if (path.isEmpty()) {
        return 0;
    }
    if (!serial) {
        serial = std::make_unique<QSerialPort>();
        QObject::connect(serial.get(), &QSerialPort::readyRead, serial.get(), [this] {
            if (owner != nullptr) {
                owner->OnSerialData(0, portNumber);
            }
        });
        QObject::connect(serial.get(), &QSerialPort::errorOccurred, serial.get(),
                         [this](QSerialPort::SerialPortError error) { OnError(error); });
    }
    if (serial->isOpen()) {
        serial->close();
    }
    owner = newOwner;
    portNumber = number;
    ++generation;
    // QSerialPort reads a bare name as one under /dev; a relative path is meant from
    // where the program was started.
    serial->setPortName(QFileInfo(path).absoluteFilePath());
    serial->setBaudRate(static_cast<qint32>(baudRate));
    serial->setDataBits(static_cast<QSerialPort::DataBits>(dataBits));
    serial->setParity(qParity);
    serial->setStopBits(qStopBits);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!serial->open(QIODevice::ReadWrite)) {
        return 0;
    }
    // One device, one link, as a COM port is on the bench's original platform: the
    // exclusive mode QSerialPort asks of the tty does not hold for root, and without a
    // lock the pressure link's scan would open the lamp's device a second time.
    if (::flock(serial->handle(), LOCK_EX | LOCK_NB) != 0) {
        serial->close();
        return 0;
    }
    return 1;
}

int CgtComPort::isOpened() const {
    return serial && serial->isOpen() ? 1 : 0;
}

int CgtComPort::closePort() {
    if (serial && serial->isOpen()) {
        serial->close();
    }
    return 1;
}

int CgtComPort::sendString(const QByteArray& text, int flags) {
    Q_UNUSED(flags);
    if (!isOpened()) {
        return 0;
    }
    const qint64 written = serial->write(text);
    // Out at once, not at the next turn of the event loop: a shutter command is timed at
    // this call.
    serial->flush();
    return static_cast<int>(written);
}

quint32 CgtComPort::receiveString(QByteArray& text) {
    text = isOpened() ? serial->readAll() : QByteArray();
    return static_cast<quint32>(text.size());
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
            serial->close();
            if (owner != nullptr) {
                owner->OnSerialLost(portNumber);
            }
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

/*
 * Drives a comedi card's digital lines in ports of eight. Open takes the first digital I/O
 * subdevice and hands the open handle to an object that closes it when destroyed. ConfigurePort
 * must turn a port's lines to output before WritePort sets them; both refuse a port the subdevice
 * does not have.
 */
#include "platform/CComediDevice.h"

#include <comedilib.h>

namespace {

// comedilib numbers its own errors from here up; below are the system's.
constexpr int kComediErrors = 0x1000;

}  // namespace

std::unique_ptr<CComediDevice> CComediDevice::Open(const QString& path, int* error, QString* why) {
    comedi_t* device = comedi_open(path.toLocal8Bit().constData());
    if (device == nullptr) {
        const int code = comedi_errno();
        *error = code > 0 && code < kComediErrors ? code : 0;
        *why = QString::fromLocal8Bit(comedi_strerror(code));
        return nullptr;
    }
    const int subdevice = comedi_find_subdevice_by_type(device, COMEDI_SUBD_DIO, 0);
    if (subdevice < 0) {
        *error = 0;
        *why = QStringLiteral("no digital I/O subdevice on this card");
        comedi_close(device);
        return nullptr;
    }
    const int channels = comedi_get_n_channels(device, static_cast<unsigned>(subdevice));
    return std::unique_ptr<CComediDevice>(
        new CComediDevice(device, static_cast<unsigned>(subdevice), channels));
}

CComediDevice::CComediDevice(comedi_t* d, unsigned s, int c)
    : device(d), subdevice(s), channels(c) {}

QString CComediDevice::Description() const {
    const char* board = comedi_get_board_name(device);
    return QStringLiteral("%1, digital I/O subdevice %2, %3 lines")
        .arg(board != nullptr ? QString::fromLocal8Bit(board) : QStringLiteral("comedi card"))
        .arg(subdevice)
        .arg(channels);
}

CComediDevice::~CComediDevice() {
    comedi_close(device);
}

bool CComediDevice::HasPort(int port) const {
    // All eight lines must exist: with 24 channels port 2 passes (8 * 2 + 8 = 24) and port 3 fails
    // (32). A negative channel count fails every port.
    return port >= 0 && port < 4 && 8 * port + 8 <= channels;
}

bool CComediDevice::ConfigurePort(int port) {
    if (!HasPort(port)) {
        return false;
    }
    bool ok = true;
    for (int b = 0; b < 8; ++b) {
        // The call stands left of && ok, so one refused line does not keep the others from being
        // configured.
        ok = comedi_dio_config(device, subdevice, static_cast<unsigned>(8 * port + b),
                               COMEDI_OUTPUT) >= 0 &&
             ok;
    }
    return ok;
}

bool CComediDevice::WritePort(int port, std::uint8_t bits) {
    if (!HasPort(port)) {
        return false;
    }
    unsigned int data = bits;
    return comedi_dio_bitfield2(device, subdevice, 0xFF, &data, static_cast<unsigned>(8 * port)) >=
           0;
}

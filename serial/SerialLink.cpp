#include "serial/SerialLink.h"

#include "serial/CComPortUI.h"
#include "serial/CgtComPort.h"

namespace SerialLink {

namespace {

constexpr int kHighestPort = 10;

}  // namespace

int OpenPortWithSettings(CgtComPort& port, CSerialOwner* owner, const CComPortUI& settings) {
    return port.openPort(settings.portNumber, owner, static_cast<quint32>(settings.baudRate),
                         static_cast<quint8>(settings.dataBits),
                         static_cast<quint8>(settings.parity),
                         static_cast<quint8>(settings.stopBits)) == 1
               ? 1
               : 0;
}

QString OpenAtStartup(CComPortUI& settings, CgtComPort& port, CSerialOwner* owner,
                      const std::function<void(CComPortUI&)>& instrumentDefaults) {
    settings.SetGeneralDefaults();
    instrumentDefaults(settings);
    settings.opened = OpenPortWithSettings(port, owner, settings);
    if (settings.opened == 1) {
        return settings.portName;
    }
    // An adapter often comes up under another number; the scan finds it, the default
    // port included, from the top down.
    for (int n = kHighestPort; n >= 1; --n) {
        settings.portNumber = n;
        settings.opened = OpenPortWithSettings(port, owner, settings);
        if (settings.opened == 1) {
            settings.portName = CComPortUI::PortNameOf(n);
            return settings.portName;
        }
    }
    return QString::fromLatin1(kStartFailed);
}

QString Reopen(CComPortUI& settings, CgtComPort& port, CSerialOwner* owner) {
    settings.opened = 0;
    if (port.isOpened() == 1) {
        port.closePort();
    }
    settings.opened = OpenPortWithSettings(port, owner, settings);
    if (settings.opened != 1) {
        return QString::fromLatin1(kReopenFailed);
    }
    settings.portName = CComPortUI::PortNameOf(settings.portNumber);
    return settings.portName;
}

bool Receives(const CComPortUI& settings, qintptr lParam) {
    return settings.opened == 1 && lParam == settings.portNumber;
}

bool Lose(CComPortUI& settings, int portNumber) {
    if (!Receives(settings, portNumber)) {
        return false;
    }
    settings.opened = 0;
    return true;
}

}  // namespace SerialLink

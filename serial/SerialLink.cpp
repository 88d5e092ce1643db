#include "serial/SerialLink.h"

#include "serial/CComPortUI.h"
#include "serial/CLineLink.h"

namespace SerialLink {

namespace {

constexpr int kHighestPort = 10;

int Open(CLineLink& link, const CComPortUI& settings) {
    return link.openPort(settings) ? 1 : 0;
}

}  // namespace

QString OpenAtStartup(CComPortUI& settings, CLineLink& link,
                      const std::function<void(CComPortUI&)>& instrumentDefaults) {
    settings.SetGeneralDefaults();
    instrumentDefaults(settings);
    settings.opened = Open(link, settings);
    if (settings.opened == 1) {
        return settings.portName;
    }
    // An adapter often comes up under another number; the scan finds it, the default
    // port included, from the top down.
    for (int n = kHighestPort; n >= 1; --n) {
        settings.portNumber = n;
        settings.opened = Open(link, settings);
        if (settings.opened == 1) {
            settings.portName = CComPortUI::PortNameOf(n);
            return settings.portName;
        }
    }
    return QString::fromLatin1(kStartFailed);
}

QString Reopen(CComPortUI& settings, CLineLink& link) {
    settings.opened = 0;
    if (link.isOpened()) {
        link.closePort();
    }
    settings.opened = Open(link, settings);
    if (settings.opened != 1) {
        return QString::fromLatin1(kReopenFailed);
    }
    settings.portName = CComPortUI::PortNameOf(settings.portNumber);
    return settings.portName;
}

QString Lose(CComPortUI& settings) {
    settings.opened = 0;
    return QString::fromLatin1(kReopenFailed);
}

}  // namespace SerialLink

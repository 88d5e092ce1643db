#include "hub/CTappedLink.h"

CTappedLink::CTappedLink(CLineLink& i, Tap t) : inner(i), tap(std::move(t)) {
    inner.setLineHandler([this](const QByteArray& line) {
        tap(false, line);
        // The inner link has framed the line already; its CR frames it once more, as the
        // same line, for the driver listening here.
        deliver(line + '\r');
    });
}

bool CTappedLink::openPort(const CComPortUI& settings) {
    const bool opened = inner.openPort(settings);
    setOpenFailure(inner.openFailure());
    return opened;
}

void CTappedLink::sendLine(const QByteArray& text) {
    const bool open = inner.isOpened();
    inner.sendLine(text);
    if (open) {
        tap(true, text);
    }
}

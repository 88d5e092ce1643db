/*
 * Plays a serial link in memory: a callback decides each open, and lines sent while open are
 * recorded.
 */
#include "serial/CFakeLineLink.h"

#include "serial/CComPortUI.h"
#include "serial/CLineFramer.h"

bool CFakeLineLink::openPort(const CComPortUI& settings) {
    openedPorts.append(settings.portNumber);
    open = !opens || opens(settings);
    setOpenFailure(open ? OpenFailure{} : failure);
    resetFraming();
    return open;
}

void CFakeLineLink::sendLine(const QByteArray& text) {
    if (!open) {
        return;
    }
    writes.append({clock != nullptr ? clock->Now() : CTimerService::TimePoint{},
                   CLineFramer::CommandOf(text)});
}

// Closed before the report, so a lost handler that reopens the link leaves it open.
void CFakeLineLink::Lose(const QString& reason) {
    open = false;
    reportLost(reason);
}

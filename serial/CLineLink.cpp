/*
 * Frames received bytes into lines for one handler and reports a lost link to another; either may
 * be unset.
 */
#include "serial/CLineLink.h"

#include "serial/CLineFramer.h"

void CLineLink::deliver(QByteArrayView received) {
    CLineFramer::Feed(lineBuffer, received, [this](const QByteArray& line) {
        if (onLine) {
            onLine(line);
        }
    });
}

void CLineLink::reportLost(const QString& reason) {
    lineBuffer.clear();
    if (onLost) {
        onLost(reason);
    }
}

/*
 * Keeps the edited pattern and its button marks in step: valve changes go through Put, which
 * writes both. The step of a valve comes from the stored pattern, that of a port from its button's
 * text. Show must run first, as it writes the labels CyclePort looks for.
 */
#include "devices/valves/CValveSetLogic.h"

#include "controls/CControlTexts.h"

namespace {

QString MarkOf(ValveState v) {
    switch (v) {
        case VALVE_ON:
            return QStringLiteral("O");
        case VALVE_OFF:
            return QStringLiteral("F");
        case VALVE_NONE:
            break;
    }
    return QStringLiteral("X");
}

bool IsValve(int port, int line) {
    return port >= 0 && port < 4 && line >= 0 && line < 8;
}

}  // namespace

CValveSetLogic::CValveSetLogic(CControlTexts& t) : texts(t) {}

void CValveSetLogic::Put(int port, int line, ValveState v) {
    values[port][line] = v;
    texts.SetText(kValveButton0 + 8 * port + line, MarkOf(v));
}

void CValveSetLogic::Show() {
    for (int p = 0; p < 4; ++p) {
        for (int b = 0; b < 8; ++b) {
            Put(p, b, VALVE_NONE);
        }
        texts.SetText(kPortButton0 + p, QStringLiteral("ALL DISEL"));
    }
}

void CValveSetLogic::CycleValve(int port, int line) {
    if (!IsValve(port, line)) {
        return;
    }
    const ValveState v = values[port][line];
    Put(port, line, v == VALVE_NONE ? VALVE_ON : v == VALVE_ON ? VALVE_OFF : VALVE_NONE);
}

void CValveSetLogic::CyclePort(int port) {
    if (!IsValve(port, 0)) {
        return;
    }
    const int id = kPortButton0 + port;
    // Single valve clicks leave this label alone: after "ALL ON", a valve cycled to "F" does not
    // change that the next port click turns all eight off.
    const QString label = texts.Text(id);
    ValveState v;
    QString next;
    if (label == u"ALL DISEL") {
        v = VALVE_ON;
        next = QStringLiteral("ALL ON");
    } else if (label == u"ALL ON") {
        v = VALVE_OFF;
        next = QStringLiteral("ALL OFF");
    } else if (label == u"ALL OFF") {
        v = VALVE_NONE;
        next = QStringLiteral("ALL DISEL");
    } else {
        // An unknown label changes neither the label nor the valves.
        return;
    }
    texts.SetText(id, next);
    for (int b = 0; b < 8; ++b) {
        Put(port, b, v);
    }
}

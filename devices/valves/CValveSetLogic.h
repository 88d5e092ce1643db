#pragma once

#include "devices/valves/ValveState.h"

class CControlTexts;

// What the Valve Setting dialog does with its buttons, on the dialog's own control texts:
// the pattern being edited, each valve cycling "X", "O", "F", and each port button
// cycling the whole port by its own label.
class CValveSetLogic {
public:
    static constexpr int kPortButton0 = 1065;   // 1065 + p
    static constexpr int kValveButton0 = 1069;  // 1069 + 8p + b

    explicit CValveSetLogic(CControlTexts& texts);

    // The dialog always opens empty: every valve "X", every port "ALL DISEL". It does not
    // show what the register holds, since its OK replaces the whole register anyway.
    void Show();
    // "X" to "O" to "F" and back to "X".
    void CycleValve(int port, int line);
    // The port button's label decides: "ALL DISEL" sets the port "O" and the label
    // "ALL ON"; "ALL ON" sets "F" and "ALL OFF"; "ALL OFF" sets "X" and "ALL DISEL".
    void CyclePort(int port);

    const ValvePattern& Values() const { return values; }

private:
    void Put(int port, int line, ValveState v);

    CControlTexts& texts;
    ValvePattern values = kEmptyPattern;
};

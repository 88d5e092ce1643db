#pragma once

#include <QPushButton>

// The slot of the micromirror device's controller in the window (control 1016). The
// controller's own control exists only for Windows; here the slot is a small button that
// tells the operator what it is for. Nothing else in the program depends on it.
class CDDC1100Ctrl : public QPushButton {
    Q_OBJECT
public:
    explicit CDDC1100Ctrl(const QString& caption, QWidget* parent = nullptr);

    // The text of the box the button opens.
    static QString SlotText();
    void ShowSlotInfo();
};

#pragma once

#include <QPushButton>

// The slot of the micromirror device's controller in the window (control 1016). The
// controller's own control exists only for Windows; here the device is a screen of its
// own, and the slot is the button that opens the projector's dialog.
class CDDC1100Ctrl : public QPushButton {
    Q_OBJECT
public:
    explicit CDDC1100Ctrl(const QString& caption, QWidget* parent = nullptr);
};

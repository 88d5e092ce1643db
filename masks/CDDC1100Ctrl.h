#pragma once

#include <QFrame>

// The slot of the micromirror device's controller in the window (control 1016).
class CDDC1100Ctrl : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
};

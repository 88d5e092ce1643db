#include "ui/CStateButton.h"

#include <QStyleOptionButton>

CStateButton::CStateButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCheckable(true);
    // A click no longer toggles, and the program sets the state with the button's signals
    // blocked: what is left is an assistive tool's toggle.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) { emit clicked(on); });
}

void CStateButton::nextCheckState() {}

void CStateButton::initStyleOption(QStyleOptionButton* option) const {
    QPushButton::initStyleOption(option);
    // A valve that is on must not look held down: the panel's picture stays as before.
    option->state &= ~QStyle::State_On;
}

#pragma once

#include <QPushButton>

class QStyleOptionButton;

// A button that shows a state the program sets, such as a valve's on or off: assistive
// tools read it as a toggle button, checked while the state is on. A click never changes
// the state itself (the device answers with the state it took), and the button is drawn
// as a plain button, its caption saying the state. A toggle through the accessibility
// interface is the operator's click.
class CStateButton : public QPushButton {
    Q_OBJECT
public:
    explicit CStateButton(const QString& text, QWidget* parent = nullptr);

protected:
    void nextCheckState() override;
    void initStyleOption(QStyleOptionButton* option) const override;
};

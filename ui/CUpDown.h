#pragma once

#include <QWidget>

class QToolButton;

// A pair of arrows with no value of its own, like the up-down controls beside the
// intensity and pressure-step fields: each click reports which arrow was pressed.
class CUpDown : public QWidget {
    Q_OBJECT
public:
    explicit CUpDown(QWidget* parent = nullptr);

    // What a screen reader calls each arrow where "Up" and "Down" do not say which
    // panel's they are ("Intensity up").
    void NameArrows(const QString& upName, const QString& downName);

    QToolButton* UpArrow() const { return up; }
    QToolButton* DownArrow() const { return down; }

signals:
    // +1 for the up arrow, -1 for the down arrow.
    void stepped(int direction);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* up;
    QToolButton* down;
};

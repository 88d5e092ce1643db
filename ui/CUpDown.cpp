/*
 * Stacks two arrow buttons and turns their clicks into stepped(+1) and stepped(-1), leaving the
 * receiver to apply the step.
 */
#include "ui/CUpDown.h"

#include <QToolButton>

CUpDown::CUpDown(QWidget* parent)
    : QWidget(parent), up(new QToolButton(this)), down(new QToolButton(this)) {
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    // An arrow has no caption for a screen reader to say.
    up->setAccessibleName(QStringLiteral("Up"));
    down->setAccessibleName(QStringLiteral("Down"));
    for (QToolButton* b : {up, down}) {
        // An arrow held down goes on clicking, so stepped repeats.
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(up, &QToolButton::clicked, this, [this] { emit stepped(+1); });
    connect(down, &QToolButton::clicked, this, [this] { emit stepped(-1); });
}

void CUpDown::NameArrows(const QString& upName, const QString& downName) {
    up->setAccessibleName(upName);
    down->setAccessibleName(downName);
}

void CUpDown::resizeEvent(QResizeEvent*) {
    const int half = height() / 2;
    up->setGeometry(0, 0, width(), half);
    // Takes the odd pixel: a height of 21 gives 10 above and 11 below.
    down->setGeometry(0, half, width(), height() - half);
}

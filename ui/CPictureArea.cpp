#include "ui/CPictureArea.h"

#include <QPainter>

CPictureArea::CPictureArea(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
}

void CPictureArea::SetImage(const QImage& newImage) {
    image = newImage;
    update();
}

void CPictureArea::Clear() {
    image = QImage();
    update();
}

void CPictureArea::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(contentsRect(), image);
}

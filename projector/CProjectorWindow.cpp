#include "projector/CProjectorWindow.h"

#include <QCoreApplication>
#include <QCursor>
#include <QPainter>
#include <chrono>

CProjectorWindow::CProjectorWindow() {
    setCursor(Qt::BlankCursor);
    // On X11 this keeps the window manager from activating it as it appears.
    setProperty("_q_showWithoutActivating", true);
}

void CProjectorWindow::Present(CMaskFrames::FramePtr frame) {
    current = std::move(frame);
    update();
    if (isExposed()) {
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(this, &request);
    }
}

void CProjectorWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.fillRect(QRect(QPoint(), size()), Qt::black);
    if (current != nullptr && !current->image.isNull()) {
        // Placed in device pixels, then drawn through the painter's scale so that one
        // pixel of the mask lands on one pixel of the device.
        const qreal ratio = devicePixelRatio();
        const QSize device = (QSizeF(size()) * ratio).toSize();
        const QSize mask = current->image.size();
        const QPointF at((device.width() - mask.width()) / 2,
                         (device.height() - mask.height()) / 2);
        painter.drawImage(QRectF(at / ratio, QSizeF(mask) / ratio), current->image,
                          QRectF(QPointF(), QSizeF(mask)));
    }
    painted = true;
}

void CProjectorWindow::exposeEvent(QExposeEvent* event) {
    QRasterWindow::exposeEvent(event);
    Stamp();
}

bool CProjectorWindow::event(QEvent* event) {
    if (event->type() == QEvent::Close) {
        emit closedByOperator();
    }
    const bool handled = QRasterWindow::event(event);
    if (event->type() == QEvent::UpdateRequest) {
        Stamp();
    }
    return handled;
}

void CProjectorWindow::Stamp() {
    if (!painted) {
        return;
    }
    painted = false;
    emit swapped(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count());
}

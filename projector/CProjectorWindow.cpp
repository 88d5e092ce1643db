#include "projector/CProjectorWindow.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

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

void CProjectorWindow::SetOptics(const COpticsTransform& chosen) {
    optics = chosen;
    Present(current);
}

const QImage& CProjectorWindow::Expanded(const QImage& mono) {
    // Qt's own conversion of a one-bit full-HD frame takes 4 to 8 ms, half a refresh; eight
    // pixels at a time from a table of the 256 byte values take about one.
    if (expanded.size() != mono.size()) {
        expanded = QImage(mono.size(), QImage::Format_RGB32);
    }
    const QRgb colours[2] = {mono.color(0), mono.color(1)};
    std::array<std::array<QRgb, 8>, 256> pixels;
    for (int byte = 0; byte < 256; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            pixels[byte][bit] = colours[(byte >> (7 - bit)) & 1];
        }
    }
    const int width = mono.width();
    for (int y = 0; y < mono.height(); ++y) {
        const uchar* in = mono.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(expanded.scanLine(y));
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            std::memcpy(out + x, pixels[in[x >> 3]].data(), sizeof(pixels[0]));
        }
        for (; x < width; ++x) {
            out[x] = pixels[in[x >> 3]][x & 7];
        }
    }
    return expanded;
}

void CProjectorWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect all(QPoint(), size());
    if (current == nullptr || current->image.isNull()) {
        painter.fillRect(all, Qt::black);
        painted = true;
        return;
    }
    // Placed in device pixels, then drawn through the painter's scale so that one pixel of
    // the mask lands on one pixel of the device.
    const qreal ratio = devicePixelRatio();
    const QSize device = (QSizeF(size()) * ratio).toSize();
    const QImage& picture = current->image.depth() == 1 ? Expanded(current->image) : current->image;
    // A mask larger than the device was kept only about its centre: the part is placed
    // where it sits in the whole mask, so the optics move the whole mask, not the part.
    const QSize whole = current->maskSize.expandedTo(picture.size());
    const QRect part(
        QPoint((whole.width() - picture.width()) / 2, (whole.height() - picture.height()) / 2),
        picture.size());
    const QImage image = optics.IsIdentity() ? picture : optics.Apply(picture);
    const QPointF at(optics.Origin(whole, device) + optics.Map(part, whole).topLeft());
    const QRectF target(at / ratio, QSizeF(image.size()) / ratio);
    // Black around a mask that leaves part of the device uncovered; the whole window, since
    // a border worked out in logical pixels could leave a line of the previous mask on a
    // scaled one.
    if (!QRect(at.toPoint(), image.size()).contains(QRect(QPoint(), device))) {
        painter.fillRect(all, Qt::black);
    }
    painter.drawImage(target, image, QRectF(QPointF(), QSizeF(image.size())));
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
    // Qt's X11 flush only queues the picture on the connection. Once the server has
    // answered a request sent after it, the picture is in the screen's framebuffer, which
    // the display scans out at its next refresh (a compositor adds its own frame).
    // (The offscreen platform offers the same interface, with no connection behind it.)
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
        connection != nullptr && QGuiApplication::platformName() == u"xcb") {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    emit swapped(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count());
}

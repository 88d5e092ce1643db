#pragma once

#include <QRasterWindow>

#include "projector/CMaskFrames.h"
#include "projector/COpticsTransform.h"

// What the micromirror device shows: a window of its own on the device's screen, black
// wherever no mask is. Each mask is copied 1:1 into device pixels, through the optics'
// mirrors and quarter turns, centred and offset: no scaling, no smoothing, no colour
// management, whatever the screen's scale factor. The window
// never takes the keyboard focus and hides the mouse pointer, which would otherwise be
// projected onto the sample.
class CProjectorWindow : public QRasterWindow {
    Q_OBJECT
public:
    CProjectorWindow();

    // Window thread. The frame shown from now on (null: black). While the window is on
    // screen it is drawn and handed to the screen before this returns, rather than on the
    // platform's next update tick, which may come several milliseconds later.
    void Present(CMaskFrames::FramePtr frame);
    const CMaskFrames::FramePtr& Current() const { return current; }
    // Window thread: the optics every frame goes through from now on, the one on show
    // included.
    void SetOptics(const COpticsTransform& optics);

signals:
    // A frame went to the screen: CLOCK_MONOTONIC in ns just after its flush.
    void swapped(qint64 ns);
    // The operator closed the window (window mode).
    void closedByOperator();

protected:
    void paintEvent(QPaintEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Stamp();
    // The one-bit frame in the screen's format.
    const QImage& Expanded(const QImage& mono);

    CMaskFrames::FramePtr current;
    COpticsTransform optics;
    bool painted = false;
    // Kept between frames: a full frame is allocated once, not at every step.
    QImage expanded;
};

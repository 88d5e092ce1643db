#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "view/CTimeline.h"

class QPainter;

// The lanes of a run against time: the mask shown, each lamp's shutter, the valve lines
// that change (a port that never does folded into one lane), the pressure setpoint and
// readings, the row number, each row's lateness and the faults. The plan is drawn faint
// under the run, so an operator sees at once where the bench fell behind the list.
//
// Every lane is drawn from what falls in each pixel column: an hour of 10 ms rows paints
// as fast as a minute of them.
class CRunView : public QWidget {
    Q_OBJECT
public:
    using Ns = CTimeline::Ns;
    using Timeline = std::shared_ptr<const CTimeline>;

    static constexpr int kLabelWidth = 112;
    static constexpr int kAxisHeight = 22;

    enum class LaneKind { Mask, Shutter, ValveLine, ValvePort, Pressure, Row, Late, Faults };
    struct Lane {
        LaneKind kind = LaneKind::Row;
        QString label;
        QString lamp;  // Shutter
        int bit = 0;   // ValveLine: 8 port + line; ValvePort: the port
        int y = 0;
        int height = 0;
    };

    explicit CRunView(QWidget* parent = nullptr);

    // Either may be null. The view keeps them for as long as it shows them.
    void SetTimelines(Timeline actual, Timeline plan);
    const std::vector<Lane>& Lanes() const { return lanes; }
    // The lane with this label; nullptr when none.
    const Lane* LaneOf(const QString& label) const;
    int LanesHeight() const;

    // What is shown: the time at the left edge of the lanes and the scale.
    void SetRange(Ns from, Ns to);
    void ShowAll();
    Ns From() const { return t0; }
    double NsPerPixel() const { return nsPerPx; }
    // x in the widget (or in an export of the same width) of time t, and back.
    double XOf(Ns t) const;
    Ns TimeAt(double x) const;

    // Everything in size, as the widget shows it, for PNG and SVG.
    void Paint(QPainter& painter, QSize size) const;
    // "12.340 s, row 7 (cycle 2), MASK a.bmp, LC8 open, valves [...], 2.0000 psi"
    QString StateAt(Ns t) const;

    QSize sizeHint() const override;

signals:
    void cursorMoved(const QString& readout);
    // The row mark clicked: index into the run's rows (or the plan's when no run is shown).
    void rowClicked(int index, bool planned);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildLanes();
    void ZoomAbout(double x, double factor);
    void PanBy(double pixels);
    void Clamp();
    int PlotWidth(int width) const { return std::max(width - kLabelWidth, 1); }
    void PaintAxis(QPainter& p, int width) const;
    void PaintLane(QPainter& p, const Lane& lane, int width) const;
    void PaintBits(QPainter& p, const Lane& lane, const CTimeline& t, int width, bool faint) const;
    void PaintMask(QPainter& p, const Lane& lane, const CTimeline& t, int width, bool faint) const;
    void PaintPressure(QPainter& p, const Lane& lane, int width) const;
    void PaintRows(QPainter& p, const Lane& lane, const CTimeline& t, int width, bool faint) const;
    void PaintLate(QPainter& p, const Lane& lane, int width) const;
    void PaintFaults(QPainter& p, const Lane& lane, int width) const;
    // The mask's thumbnail as a tooltip, or why there is none.
    void ShowMaskTip(const QPoint& at, const QPoint& global);

    Timeline actual;
    Timeline plan;
    std::vector<Lane> lanes;
    Ns t0 = 0;
    double nsPerPx = 1e6;
    int scaledWidth = 0;  // the width nsPerPx was worked out for
    Ns extent = 1;
    bool dragging = false;
    double dragX = 0;
    Ns dragT0 = 0;
};

/*
 * Draws a run and its plan as stacked lanes over one time axis and turns mouse and keyboard into
 * zooming, panning and queries. SetTimelines builds the lanes and then sets the scale; after that
 * t0 and nsPerPx decide the view, and painting and hit tests convert through XOf and TimeAt.
 * Zooming and panning pass through Clamp before the repaint. With both present the plan is painted
 * faint beneath the run; alone, either one is drawn in full. The painters of bits and masks share
 * each series' columns through a cache that exists only during Paint.
 */
#include "view/CRunView.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "devices/valves/ValveText.h"
#include "masks/CMaskFile.h"
#include "masks/ImageType.h"

namespace {

using Ns = CTimeline::Ns;
using Columns = std::vector<CTimeline::Column>;

constexpr Ns kUs = 1'000;
constexpr Ns kMs = 1'000'000;
constexpr Ns kS = 1'000'000'000;
// Closer than a µs a pixel shows nothing the record holds: its times are the clock's ns,
// but the bench's steps are tens of µs apart at best.
constexpr double kFinestNsPerPx = 1000;
// A row that started this much after its slot moved the rest of the schedule.
constexpr Ns kMoved = 500 * kUs;

const QColor kBackground(255, 255, 255);
const QColor kStripe(244, 245, 248);
const QColor kLabel(40, 40, 40);
const QColor kGrid(225, 227, 232);

QColor ColorOf(CRunView::LaneKind kind) {
    switch (kind) {
        case CRunView::LaneKind::Shutter:
            return QColor(120, 40, 200);
        case CRunView::LaneKind::ValveLine:
        case CRunView::LaneKind::ValvePort:
            return QColor(20, 100, 200);
        case CRunView::LaneKind::Pressure:
            return QColor(0, 130, 90);
        default:
            return QColor(60, 60, 60);
    }
}

// Each channel keeps a quarter of its distance from white: the valve blue (20, 100, 200) becomes
// (197, 217, 242).
QColor Faint(QColor c) {
    // The plan: the same hue, washed out, so the run drawn over it reads first.
    return QColor(255 - (255 - c.red()) / 4, 255 - (255 - c.green()) / 4,
                  255 - (255 - c.blue()) / 4);
}

// index is a mask's text index plus 1, as in the mask series. The six colours repeat, so values 1
// and 7 look alike.
QColor MaskColor(std::uint32_t index) {
    static const QColor colors[] = {QColor(250, 205, 90),  QColor(140, 210, 150),
                                    QColor(240, 150, 140), QColor(150, 190, 240),
                                    QColor(210, 170, 230), QColor(200, 200, 120)};
    return colors[index % std::size(colors)];
}

// step is the spacing of the labels and sets how much precision shows. 250 ms at 50 ms steps gives
// "250 ms", 1.5 s at 500 ms steps "1.5 s", 75.25 s at 500 ms steps "1:15.250", and 75 s at 15 s
// steps "1:15". The sign is put back at the end, so that the divisions work on a positive number.
QString TimeText(Ns t, Ns step) {
    const bool negative = t < 0;
    const Ns a = negative ? -t : t;
    QString text;
    if (a < kS && step < kS) {
        text = step >= kMs ? QStringLiteral("%1 ms").arg(a / kMs)
                           : QStringLiteral("%1 ms").arg(double(a) / kMs, 0, 'f', 3);
    } else if (a < 60 * kS) {
        const int decimals = step >= kS ? 0 : step >= 100 * kMs ? 1 : step >= 10 * kMs ? 2 : 3;
        text = QStringLiteral("%1 s").arg(double(a) / kS, 0, 'f', decimals);
    } else {
        const Ns s = a / kS;
        text = a < 3600 * kS
                   ? QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'))
                   : QStringLiteral("%1:%2:%3")
                         .arg(s / 3600)
                         .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                         .arg(s % 60, 2, 10, QLatin1Char('0'));
        if (step < kS) {
            text += QStringLiteral(".%1").arg(a % kS / kMs, 3, 10, QLatin1Char('0'));
        }
    }
    return negative ? u'-' + text : text;
}

QString ImageText(std::uint32_t image) {
    ValveText::Image ports{};
    for (int p = 0; p < 4; ++p) {
        ports[p] = std::uint8_t(image >> (8 * p));
    }
    return ValveText::Format(ports);
}

// Lanes cover the lamps of both timelines, so a lamp may be missing from this one; nullptr then
// means nothing to draw.
const CTimeline::Series* ShutterSeries(const CTimeline& t, const QString& lamp) {
    for (const CTimeline::Shutter& s : t.shutters) {
        if (s.lamp == lamp) {
            return &s.open;
        }
    }
    return nullptr;
}

// The columns of a series at the view's scale, made once a paint for each series: every
// valve lane reads the one image series.
class ColumnCache {
public:
    ColumnCache(Ns t0, double nsPerPx, int count) : t0(t0), nsPerPx(nsPerPx), count(count) {}
    // Keyed by the series' address, so the timelines must stay put while the cache lives. An
    // unordered_map does not move its elements, so a returned reference stays good as further
    // series are added.
    const Columns& Of(const CTimeline::Series& s) {
        auto [at, made] = cache.try_emplace(&s);
        if (made) {
            s.Columns(t0, nsPerPx, count, at->second);
        }
        return at->second;
    }

private:
    Ns t0;
    double nsPerPx;
    int count;
    std::unordered_map<const CTimeline::Series*, Columns> cache;
};

// Set by Paint for as long as its local cache lives. PaintBits and PaintMask use it unchecked, so
// they must be reached through Paint.
thread_local ColumnCache* currentCache = nullptr;

}  // namespace

CRunView::CRunView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Move events then come with no button down, which cursorMoved depends on.
    setMouseTracking(true);
    // Tells Qt not to clear the widget first, so Paint has to cover its whole area; its first
    // fillRect does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Timeline"));
}

// Either timeline may be null. The lanes depend on which are given and set the height, hence
// updateGeometry for the new sizeHint; the repaint comes from SetRange through ShowAll.
void CRunView::SetTimelines(Timeline newActual, Timeline newPlan) {
    actual = std::move(newActual);
    plan = std::move(newPlan);
    BuildLanes();
    ShowAll();
    updateGeometry();
}

void CRunView::BuildLanes() {
    lanes.clear();
    const CTimeline* both[] = {actual.get(), plan.get()};
    int y = kAxisHeight;
    // bit is the port number, 0 to 3, for a folded port lane and the line's number in the image, 0
    // to 31, for a valve line; PaintBits tells them apart by kind.
    const auto add = [&](LaneKind kind, const QString& label, int height, const QString& lamp = {},
                         int bit = 0) {
        lanes.push_back({kind, label, lamp, bit, y, height});
        y += height + 1;
    };
    add(LaneKind::Mask, QStringLiteral("Mask"), 22);
    QStringList lamps;
    for (const CTimeline* t : both) {
        if (t != nullptr) {
            for (const CTimeline::Shutter& s : t->shutters) {
                if (!lamps.contains(s.lamp)) {
                    lamps << s.lamp;
                }
            }
        }
    }
    for (const QString& lamp : lamps) {
        add(LaneKind::Shutter, QStringLiteral("UV %1").arg(lamp), 16, lamp);
    }
    std::uint32_t changed = 0;
    for (const CTimeline* t : both) {
        if (t != nullptr && !t->valves.Empty()) {
            changed |= t->valves.Changed(t->valves.steps.front().v);
        }
    }
    for (int port = 0; port < 4; ++port) {
        const std::uint32_t own = changed & (0xFFu << (8 * port));
        if (own == 0) {
            add(LaneKind::ValvePort, QStringLiteral("port %1").arg(port), 12, {}, port);
            continue;
        }
        for (int line = 0; line < 8; ++line) {
            if (own & (1u << (8 * port + line))) {
                add(LaneKind::ValveLine, QStringLiteral("valve %1.%2").arg(port).arg(line), 12, {},
                    8 * port + line);
            }
        }
    }
    const bool pressure = std::any_of(std::begin(both), std::end(both), [](const CTimeline* t) {
        return t != nullptr && (!t->setpoint.empty() || !t->readings.empty());
    });
    if (pressure) {
        add(LaneKind::Pressure, QStringLiteral("Pressure psi"), 44);
    }
    add(LaneKind::Row, QStringLiteral("Row"), 20);
    if (actual) {
        add(LaneKind::Late, QStringLiteral("Late"), 20);
    }
    add(LaneKind::Faults, QStringLiteral("Faults"), 16);
}

const CRunView::Lane* CRunView::LaneOf(const QString& label) const {
    for (const Lane& lane : lanes) {
        if (lane.label == label) {
            return &lane;
        }
    }
    return nullptr;
}

int CRunView::LanesHeight() const {
    return lanes.empty() ? kAxisHeight : lanes.back().y + lanes.back().height + 2;
}

QSize CRunView::sizeHint() const {
    return {900, LanesHeight()};
}

void CRunView::ShowAll() {
    // Starting at 1 keeps the range above zero when both timelines are missing or empty.
    extent = 1;
    for (const CTimeline* t : {actual.get(), plan.get()}) {
        if (t != nullptr) {
            extent = std::max(extent, t->end);
        }
    }
    // A little room after the end, so the last change is not on the edge.
    SetRange(0, extent + extent / 50);
}

// Sets scale and left edge without Clamp. A range finer than 1000 ns a pixel is widened to that.
// scaledWidth notes the width this scale was made for, which resizeEvent needs.
void CRunView::SetRange(Ns from, Ns to) {
    t0 = from;
    scaledWidth = width();
    nsPerPx = std::max(double(std::max<Ns>(to - from, 1)) / PlotWidth(width()), kFinestNsPerPx);
    update();
}

double CRunView::XOf(Ns t) const {
    return kLabelWidth + double(t - t0) / nsPerPx;
}

// The inverse of XOf, rounded to whole ns: at 1,000,000 ns a pixel and t0 0, 250 px right of the
// labels is 250 ms.
Ns CRunView::TimeAt(double x) const {
    return t0 + Ns(std::llround((x - kLabelWidth) * nsPerPx));
}

void CRunView::Clamp() {
    // widest lets one and a half extents fill the plot and is never below the finest scale, which
    // std::clamp needs for its bounds.
    const double widest = std::max(double(extent) * 1.5 / PlotWidth(width()), kFinestNsPerPx);
    nsPerPx = std::clamp(nsPerPx, kFinestNsPerPx, widest);
    const Ns span = Ns(nsPerPx * PlotWidth(width()));
    // The limits keep the middle of the view between 0 and the extent: with an extent of 10 s and
    // a span of 4 s, t0 may run from -2 s to 8 s.
    t0 = std::clamp<Ns>(t0, -span / 2, std::max<Ns>(extent - span / 2, -span / 2));
}

// A factor below 1 zooms in. The time under x is read before the scale changes and put back under
// x after. The first Clamp comes before t0 is worked out because it may alter nsPerPx; the second
// bounds the new t0.
void CRunView::ZoomAbout(double x, double factor) {
    const Ns at = TimeAt(x);
    nsPerPx *= factor;
    Clamp();
    t0 = at - Ns(std::llround((x - kLabelWidth) * nsPerPx));
    Clamp();
    update();
}

void CRunView::PanBy(double pixels) {
    t0 += Ns(std::llround(pixels * nsPerPx));
    Clamp();
    update();
}

void CRunView::Paint(QPainter& p, QSize size) const {
    const int width = size.width();
    p.fillRect(QRect(QPoint(0, 0), size), kBackground);
    ColumnCache cache(t0, nsPerPx, PlotWidth(width));
    currentCache = &cache;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const Lane& lane = lanes[i];
        if (lane.y > size.height()) {
            break;
        }
        if (i % 2 == 1) {
            p.fillRect(0, lane.y, width, lane.height, kStripe);
        }
        p.save();
        // The clip keeps marks and text of a lane out of its neighbours and out of the labels,
        // which are drawn after the restore.
        p.setClipRect(kLabelWidth, lane.y, width - kLabelWidth, lane.height);
        PaintLane(p, lane, width);
        p.restore();
        p.setPen(kLabel);
        p.drawText(QRect(4, lane.y, kLabelWidth - 8, lane.height), Qt::AlignVCenter | Qt::AlignLeft,
                   lane.label);
    }
    currentCache = nullptr;
    PaintAxis(p, width);
    p.setPen(kGrid);
    p.drawLine(kLabelWidth - 1, 0, kLabelWidth - 1, size.height());
}

void CRunView::PaintAxis(QPainter& p, int width) const {
    p.fillRect(0, 0, width, kAxisHeight, QColor(236, 238, 242));
    // A tick at least every 90 px, on 1, 2 or 5 of a power of ten, or on minutes and hours.
    const double least = nsPerPx * 90;
    static const Ns steps[] = {1 * kUs,   2 * kUs,   5 * kUs,    10 * kUs,   20 * kUs,  50 * kUs,
                               100 * kUs, 200 * kUs, 500 * kUs,  1 * kMs,    2 * kMs,   5 * kMs,
                               10 * kMs,  20 * kMs,  50 * kMs,   100 * kMs,  200 * kMs, 500 * kMs,
                               1 * kS,    2 * kS,    5 * kS,     10 * kS,    15 * kS,   30 * kS,
                               60 * kS,   120 * kS,  300 * kS,   600 * kS,   900 * kS,  1800 * kS,
                               3600 * kS, 7200 * kS, 18000 * kS, 36000 * kS, 86400 * kS};
    // A day is the fallback when even it is shorter than 90 px. Otherwise the first step long
    // enough wins: at 2,000,000 ns a pixel least is 180 ms, so the ticks are 200 ms or 100 px
    // apart.
    Ns step = steps[std::size(steps) - 1];
    for (const Ns s : steps) {
        if (double(s) >= least) {
            step = s;
            break;
        }
    }
    const Ns last = TimeAt(width);
    // Rounded to a multiple of step, toward zero: from 150 ms with 100 ms steps it starts at 100
    // ms, left of the plot, and the loop skips that tick; from -150 ms it starts at -100 ms.
    Ns t = (TimeAt(kLabelWidth) / step) * step;
    p.setPen(kLabel);
    for (; t <= last; t += step) {
        const double x = XOf(t);
        if (x < kLabelWidth) {
            continue;
        }
        p.setPen(kGrid);
        p.drawLine(QPointF(x, kAxisHeight - 5), QPointF(x, kAxisHeight));
        p.setPen(kLabel);
        p.drawText(QRectF(x + 3, 0, 120, kAxisHeight - 2), Qt::AlignVCenter | Qt::AlignLeft,
                   TimeText(t, step));
    }
    p.drawText(QRect(4, 0, kLabelWidth - 8, kAxisHeight), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("time"));
}

void CRunView::PaintLane(QPainter& p, const Lane& lane, int width) const {
    const CTimeline* primary = actual ? actual.get() : plan.get();
    const CTimeline* under = actual ? plan.get() : nullptr;
    // The check covers PaintPressure and PaintFaults as well, which use the primary timeline
    // without testing it.
    if (primary == nullptr) {
        return;
    }
    switch (lane.kind) {
        case LaneKind::Mask:
            if (under != nullptr) {
                PaintMask(p, lane, *under, width, true);
            }
            PaintMask(p, lane, *primary, width, false);
            break;
        case LaneKind::Shutter:
        case LaneKind::ValveLine:
        case LaneKind::ValvePort:
            if (under != nullptr) {
                PaintBits(p, lane, *under, width, true);
            }
            PaintBits(p, lane, *primary, width, false);
            break;
        case LaneKind::Pressure:
            PaintPressure(p, lane, width);
            break;
        case LaneKind::Row:
            if (under != nullptr) {
                PaintRows(p, lane, *under, width, true);
            }
            PaintRows(p, lane, *primary, width, false);
            break;
        case LaneKind::Late:
            PaintLate(p, lane, width);
            break;
        case LaneKind::Faults:
            PaintFaults(p, lane, width);
            break;
    }
}

void CRunView::PaintBits(QPainter& p, const Lane& lane, const CTimeline& t, int width,
                         bool faint) const {
    const CTimeline::Series* series = nullptr;
    std::uint32_t mask = 0;
    if (lane.kind == LaneKind::Shutter) {
        series = ShutterSeries(t, lane.lamp);
        mask = 1;
    } else {
        series = &t.valves;
        // For a valve line the mask is its one bit; for a folded port it is the port's eight, so
        // port 2 gives 0x00FF0000.
        mask = lane.kind == LaneKind::ValveLine ? 1u << lane.bit : 0xFFu << (8 * lane.bit);
    }
    if (series == nullptr || series->Empty()) {
        return;
    }
    const Columns& columns = currentCache->Of(*series);
    const QColor on = faint ? Faint(ColorOf(lane.kind)) : ColorOf(lane.kind);
    QColor mixed = on;
    mixed.setAlpha(faint ? 255 : 110);
    // The run is inset by 3 px above and below, so the plan's full-height bar still shows behind
    // it.
    const int y = faint ? lane.y : lane.y + 3;
    const int h = faint ? lane.height : lane.height - 6;
    // Runs of columns in one state are one rectangle.
    const int count = std::min<int>(int(columns.size()), PlotWidth(width));
    // 2 means on through the whole column, 1 on in some part of it and 0 off; a folded port gets 1
    // at most, so a run's bar for it is drawn half transparent.
    const auto state = [&](const CTimeline::Column& c) {
        return (c.all & mask) == mask && lane.kind != LaneKind::ValvePort ? 2
               : (c.any & mask) != 0                                      ? 1
                                                                          : 0;
    };
    for (int c = 0; c < count;) {
        const int s = state(columns[c]);
        int e = c + 1;
        while (e < count && state(columns[e]) == s) {
            ++e;
        }
        if (s != 0) {
            p.fillRect(kLabelWidth + c, y, e - c, h, s == 2 || faint ? on : mixed);
        }
        c = e;
    }
    // One column is enough to read the lines from, since a port is folded when none of its lines
    // changes in the run or the plan.
    if (lane.kind == LaneKind::ValvePort && !faint && count > 0) {
        // A folded port: its lines as they stay.
        const std::uint32_t bits = (columns[0].first >> (8 * lane.bit)) & 0xFF;
        QString lines;
        for (int b = 0; b < 8; ++b) {
            lines += (bits >> b) & 1 ? u'1' : u'0';
        }
        p.setPen(kLabel);
        QFont small = p.font();
        small.setPointSizeF(small.pointSizeF() * 0.8);
        p.setFont(small);
        p.drawText(QRect(kLabelWidth + 4, lane.y, 200, lane.height), Qt::AlignVCenter,
                   QStringLiteral("[%1] unchanged").arg(lines));
        p.setFont(QFont());
    }
}

void CRunView::PaintMask(QPainter& p, const Lane& lane, const CTimeline& t, int width,
                         bool faint) const {
    if (t.mask.Empty()) {
        return;
    }
    const Columns& columns = currentCache->Of(t.mask);
    const int count = std::min<int>(int(columns.size()), PlotWidth(width));
    const int y = faint ? lane.y : lane.y + 3;
    const int h = faint ? lane.height : lane.height - 6;
    for (int c = 0; c < count;) {
        const std::uint32_t shown = columns[c].first;
        int e = c + 1;
        // A stretch goes on while no change falls in the next column and the mask is the same, so
        // a change starts a new rectangle.
        while (e < count && !columns[e].changes && columns[e].first == shown) {
            ++e;
        }
        // A column with changes inside shows the last mask of it from the next column on.
        if (columns[c].changes) {
            // The mask changed within this one pixel, so no single colour would be true; it is
            // drawn grey and one column wide.
            const QColor busy = faint ? Faint(QColor(90, 90, 90)) : QColor(90, 90, 90);
            p.fillRect(kLabelWidth + c, y, 1, h, busy);
            c += 1;
            continue;
        }
        if (shown != 0) {
            const QColor color = faint ? Faint(MaskColor(shown)) : MaskColor(shown);
            const QRect r(kLabelWidth + c, y, e - c, h);
            p.fillRect(r, color);
            if (!faint && r.width() > 24) {
                p.setPen(kLabel);
                p.drawText(r.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                           QFileInfo(t.TextOf(shown - 1)).fileName());
            }
        }
        c = e;
    }
}

void CRunView::PaintPressure(QPainter& p, const Lane& lane, int width) const {
    // The scale comes from the whole of both timelines and not from the view, so it stays put
    // while the user pans and zooms. It is at least 1 psi before the 10% of headroom, which rules
    // out a division by zero.
    double top = 1;
    for (const CTimeline* t : {actual.get(), plan.get()}) {
        if (t == nullptr) {
            continue;
        }
        for (const auto* levels : {&t->setpoint, &t->readings}) {
            for (const CTimeline::Level& l : *levels) {
                top = std::max(top, l.v);
            }
        }
    }
    top *= 1.1;
    // With a highest value of 50 psi top is 55, and in a lane of 44 px the value 50 is drawn 36 px
    // above the line for 0.
    const auto yOf = [&](double v) {
        return lane.y + lane.height - 2 - (lane.height - 4) * v / top;
    };
    const Ns from = TimeAt(kLabelWidth);
    const Ns to = TimeAt(width);
    const auto first = [&](const std::vector<CTimeline::Level>& levels) {
        return std::upper_bound(levels.begin(), levels.end(), from,
                                [](Ns t, const CTimeline::Level& l) { return t < l.t; });
    };
    // The setpoint holds from one level to the next; readings are points, thinned to one
    // upright line a column.
    const auto steps = [&](const std::vector<CTimeline::Level>& levels, const QColor& color) {
        if (levels.empty()) {
            return;
        }
        auto at = first(levels);
        // The level before the first one in view is still in force at the left edge, so the line
        // starts from it.
        if (at != levels.begin()) {
            --at;
        }
        QPainterPath path;
        double y = yOf(at->v);
        path.moveTo(std::max(XOf(at->t), double(kLabelWidth)), y);
        double lastX = -1;
        for (++at; at != levels.end() && at->t <= to; ++at) {
            const double x = std::floor(XOf(at->t));
            if (x == lastX) {
                y = yOf(at->v);
                path.lineTo(x, y);
                continue;
            }
            path.lineTo(x, y);
            y = yOf(at->v);
            path.lineTo(x, y);
            lastX = x;
        }
        path.lineTo(width, y);
        p.setPen(QPen(color, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    if (actual && plan) {
        steps(plan->setpoint, Faint(ColorOf(LaneKind::Pressure)));
    }
    const CTimeline* primary = actual ? actual.get() : plan.get();
    steps(primary->setpoint, ColorOf(LaneKind::Pressure));
    const std::vector<CTimeline::Level>& readings = primary->readings;
    for (auto at = first(readings); at != readings.end() && at->t <= to;) {
        const int x = int(std::floor(XOf(at->t)));
        double low = at->v;
        double high = at->v;
        for (++at; at != readings.end() && int(std::floor(XOf(at->t))) == x; ++at) {
            low = std::min(low, at->v);
            high = std::max(high, at->v);
        }
        // Reaches from the lowest to the highest reading in the column. The extra width and height
        // leave a lone reading as a 3 by 3 px dot.
        p.fillRect(QRectF(x - 1, yOf(high) - 1.5, 3, yOf(low) - yOf(high) + 3), QColor(200, 90, 0));
    }
}

void CRunView::PaintRows(QPainter& p, const Lane& lane, const CTimeline& t, int width,
                         bool faint) const {
    const Ns from = TimeAt(kLabelWidth);
    const Ns to = TimeAt(width);
    // The binary search needs rows ordered by start; PaintLate and the row click rely on the same
    // order.
    auto at = std::lower_bound(t.rows.begin(), t.rows.end(), from,
                               [](const CTimeline::Row& r, Ns t) { return r.start < t; });
    const QColor tick = faint ? Faint(QColor(60, 60, 60)) : QColor(60, 60, 60);
    p.setPen(tick);
    double labelEnd = -1;
    int lastColumn = -1;
    const QFontMetrics metrics(p.font());
    for (; at != t.rows.end() && at->start <= to; ++at) {
        const int x = int(std::floor(XOf(at->start)));
        if (x == lastColumn) {
            continue;
        }
        lastColumn = x;
        if (faint) {
            p.drawLine(x, lane.y, x, lane.y + 4);
            continue;
        }
        p.drawLine(x, lane.y + lane.height - 6, x, lane.y + lane.height);
        const QString number = QString::number(at->row);
        // A number is drawn where the previous one has ended, so on a crowded lane some ticks have
        // none.
        if (x > labelEnd) {
            p.drawText(QPointF(x + 2, lane.y + lane.height - 7), number);
            labelEnd = x + 2 + metrics.horizontalAdvance(number) + 4;
        }
    }
}

void CRunView::PaintLate(QPainter& p, const Lane& lane, int width) const {
    if (!actual) {
        return;
    }
    const Ns from = TimeAt(kLabelWidth);
    const Ns to = TimeAt(width);
    const std::vector<CTimeline::Row>& rows = actual->rows;
    auto at = std::lower_bound(rows.begin(), rows.end(), from,
                               [](const CTimeline::Row& r, Ns t) { return r.start < t; });
    // From 1 µs (nothing drawn) to 100 ms (the lane's height), by powers of ten.
    const auto heightOf = [&](Ns late) {
        // The max keeps log10 away from 0 and from negative lateness, which then ends at no
        // height. 500 µs is 2.7 decades, 0.54 of the way to 5, and so 9 px in a lane of 20.
        const double decades = std::log10(std::max(double(late), 1.0) / kUs);
        return int(std::clamp(decades / 5.0, 0.0, 1.0) * (lane.height - 2));
    };
    while (at != rows.end() && at->start <= to) {
        const int x = int(std::floor(XOf(at->start)));
        // Rows that fall in one column share a bar, which shows the greatest delay among them so
        // that zooming out does not hide it.
        Ns worst = at->Late();
        for (++at; at != rows.end() && int(std::floor(XOf(at->start))) == x; ++at) {
            worst = std::max(worst, at->Late());
        }
        const int h = heightOf(worst);
        if (h > 0) {
            p.fillRect(x, lane.y + lane.height - 1 - h, 1, h,
                       worst > kMoved ? QColor(210, 30, 30) : QColor(235, 160, 40));
        }
    }
}

void CRunView::PaintFaults(QPainter& p, const Lane& lane, int width) const {
    const CTimeline* primary = actual ? actual.get() : plan.get();
    for (const CTimeline::Mark& m : primary->faults) {
        const double x = XOf(m.t);
        // The mark reaches 5 px to either side of x, so one just outside the plot is still drawn.
        if (x < kLabelWidth - 6 || x > width + 6) {
            continue;
        }
        // The record reader puts this prefix on the mark it adds for the run's end; it is no fault
        // and is drawn grey.
        const bool end = m.text.startsWith(QStringLiteral("end: "));
        QPainterPath mark;
        mark.moveTo(x, lane.y + 2);
        mark.lineTo(x - 5, lane.y + lane.height - 2);
        mark.lineTo(x + 5, lane.y + lane.height - 2);
        mark.closeSubpath();
        p.fillPath(mark, end ? QColor(120, 120, 120) : QColor(210, 30, 30));
        p.setPen(kLabel);
        // Near the right edge the words go to the mark's left, where they can be read.
        const double wide = QFontMetricsF(p.font()).horizontalAdvance(m.text);
        p.drawText(QPointF(x + 7 + wide > width ? x - 7 - wide : x + 7, lane.y + lane.height - 3),
                   m.text);
    }
}

QString CRunView::StateAt(Ns t) const {
    const CTimeline* primary = actual ? actual.get() : plan.get();
    QStringList parts{TimeText(t, kUs)};
    if (primary == nullptr) {
        return parts.join(QStringLiteral(", "));
    }
    if (const int r = primary->RowAt(t); r >= 0) {
        const CTimeline::Row& row = primary->rows[r];
        QString text = QStringLiteral("row %1 (cycle %2) %3 %4")
                           .arg(row.row)
                           .arg(row.cycle)
                           .arg(primary->TextOf(row.kind), primary->TextOf(row.value));
        if (!primary->planned) {
            text += QStringLiteral(", %1 µs late").arg(double(row.Late()) / kUs, 0, 'f', 1);
        }
        parts << text;
    }
    const std::uint32_t shown = primary->mask.At(t);
    parts << (shown == 0 ? QStringLiteral("no mask")
                         : QStringLiteral("mask %1").arg(
                               QFileInfo(primary->TextOf(shown - 1)).fileName()));
    for (const CTimeline::Shutter& s : primary->shutters) {
        parts << QStringLiteral("%1 %2").arg(
            s.lamp, s.open.At(t) ? QStringLiteral("open") : QStringLiteral("closed"));
    }
    if (!primary->valves.Empty()) {
        parts << QStringLiteral("valves %1").arg(ImageText(primary->valves.At(t)));
    }
    // Gives the last level at or before t, and nothing when t lies before the first.
    const auto levelAt = [t](const std::vector<CTimeline::Level>& levels) {
        const auto after =
            std::upper_bound(levels.begin(), levels.end(), t,
                             [](Ns t, const CTimeline::Level& l) { return t < l.t; });
        return after == levels.begin() ? std::optional<double>() : std::prev(after)->v;
    };
    if (const std::optional<double> psi = levelAt(primary->setpoint)) {
        parts << QStringLiteral("set %1 psi").arg(*psi, 0, 'f', 3);
    }
    if (const std::optional<double> psi = levelAt(primary->readings)) {
        parts << QStringLiteral("read %1 psi").arg(*psi, 0, 'f', 3);
    }
    return parts.join(QStringLiteral(", "));
}

void CRunView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Paint(p, size());
}

// The plot width times nsPerPx is the stretch shown, so the scale goes by old width over new: a
// plot twice as wide halves it.
void CRunView::resizeEvent(QResizeEvent* event) {
    // The same stretch of time stays in view as the window grows or shrinks.
    nsPerPx *= double(PlotWidth(scaledWidth)) / PlotWidth(event->size().width());
    scaledWidth = event->size().width();
    Clamp();
}

void CRunView::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) {
        // Qt gives 120 for one notch of a common wheel, and finer wheels give fractions. A notch
        // up scales by 0.8, showing 80% of the time; one down scales by 1.25. Over the labels the
        // left edge of the plot is held.
        ZoomAbout(std::max(event->position().x(), double(kLabelWidth)), std::pow(0.8, steps));
    }
    event->accept();
}

void CRunView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPointF at = event->position();
    for (const Lane& lane : lanes) {
        if (lane.kind != LaneKind::Row || at.y() < lane.y || at.y() >= lane.y + lane.height) {
            continue;
        }
        const CTimeline* primary = actual ? actual.get() : plan.get();
        if (primary == nullptr) {
            break;
        }
        // The nearest row mark within a few pixels.
        const Ns t = TimeAt(at.x());
        // 4 pixels as time at this scale, so a click is equally forgiving whatever the zoom.
        const Ns near = Ns(4 * nsPerPx);
        auto it = std::lower_bound(primary->rows.begin(), primary->rows.end(), t - near,
                                   [](const CTimeline::Row& r, Ns t) { return r.start < t; });
        int best = -1;
        // One more than near, so that a row exactly near away still counts.
        Ns bestGap = near + 1;
        for (; it != primary->rows.end() && it->start <= t + near; ++it) {
            const Ns gap = std::abs(it->start - t);
            if (gap < bestGap) {
                bestGap = gap;
                best = int(it - primary->rows.begin());
            }
        }
        if (best >= 0) {
            // The number is an index into the rows of the timeline drawn in full, and the flag
            // tells the listener whether that is the plan.
            emit rowClicked(best, primary->planned);
            return;
        }
    }
    dragging = true;
    dragX = at.x();
    dragT0 = t0;
}

void CRunView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging) {
        // Worked out from where the drag began and not from the last move, so roundings do not add
        // up and the view follows the pointer back after Clamp has held it.
        t0 = dragT0 - Ns(std::llround((event->position().x() - dragX) * nsPerPx));
        Clamp();
        update();
    }
    if (event->position().x() >= kLabelWidth) {
        emit cursorMoved(StateAt(TimeAt(event->position().x())));
    }
}

void CRunView::mouseReleaseEvent(QMouseEvent*) {
    dragging = false;
}

void CRunView::keyPressEvent(QKeyEvent* event) {
    // The middle of the plot is the fixed point, since a key has no pointer position.
    const double middle = kLabelWidth + PlotWidth(width()) / 2.0;
    switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            ZoomAbout(middle, 0.5);
            break;
        case Qt::Key_Minus:
            ZoomAbout(middle, 2.0);
            break;
        case Qt::Key_Left:
            PanBy(-PlotWidth(width()) / 8.0);
            break;
        case Qt::Key_Right:
            PanBy(PlotWidth(width()) / 8.0);
            break;
        case Qt::Key_Home:
            t0 = 0;
            Clamp();
            update();
            break;
        case Qt::Key_End:
            // Puts the end of the timelines at 95% of the plot's width, a little inside the right
            // edge.
            t0 = extent - Ns(nsPerPx * PlotWidth(width()) * 0.95);
            Clamp();
            update();
            break;
        case Qt::Key_0:
            ShowAll();
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

bool CRunView::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        ShowMaskTip(help->pos(), help->globalPos());
        return true;
    }
    return QWidget::event(e);
}

void CRunView::ShowMaskTip(const QPoint& at, const QPoint& global) {
    const CTimeline* primary = actual ? actual.get() : plan.get();
    const Lane* mask = LaneOf(QStringLiteral("Mask"));
    if (primary == nullptr || mask == nullptr || at.x() < kLabelWidth || at.y() < mask->y ||
        at.y() >= mask->y + mask->height) {
        QToolTip::hideText();
        return;
    }
    const std::uint32_t shown = primary->mask.At(TimeAt(at.x()));
    if (shown == 0) {
        QToolTip::showText(global, QStringLiteral("no mask shown"), this);
        return;
    }
    // 0 was dealt with above; shown is unsigned, so taking 1 from 0 would wrap to a huge index.
    const QString path = primary->TextOf(shown - 1);
    // The store's own judge first: a cut-off file would show a pattern it never held.
    const CMaskFile check = CMaskFile::Check(path, ImageTypeOf(ExtensionOf(path)));
    if (check.Outcome() == CMaskFile::Verdict::Missing) {
        QToolTip::showText(global, QStringLiteral("%1\nthe file is missing").arg(path), this);
        return;
    }
    QImageReader reader(path);
    QImage picture;
    // A file the check refuses is not decoded at all, and the check's reason is then the one
    // shown.
    if (check.Refused() || !reader.read(&picture)) {
        QToolTip::showText(global,
                           QStringLiteral("%1\n%2").arg(
                               path, check.Refused() ? check.Reason() : reader.errorString()),
                           this);
        return;
    }
    const QImage thumb = picture.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The picture goes into the tip's HTML as a data URI, so no file has to be written for it. The
    // path is escaped since it stands in the HTML too and may hold characters read as markup.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    thumb.save(&buffer, "PNG");
    QToolTip::showText(global,
                       QStringLiteral("<p>%1</p><img src=\"data:image/png;base64,%2\">")
                           .arg(path.toHtmlEscaped(), QString::fromLatin1(png.toBase64())),
                       this);
}

/*
 * Writes the timeline as a table with one line for each distinct moment at which a row starts, a
 * series changes or a setpoint is given. The moments are gathered and sorted first; then every
 * column is filled with the state holding at that moment, so each line can be read without the
 * ones before it. Readings and faults add no lines.
 */
#include "view/StatesCsv.h"

#include <QStringList>
#include <algorithm>

#include "devices/valves/ValveText.h"

namespace StatesCsv {

namespace {

QString Field(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r')) {
        return text;
    }
    // Quotes inside the text are doubled: a,"b becomes "a,""b".
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

}  // namespace

void Write(const CTimeline& t, QTextStream& out) {
    using Ns = CTimeline::Ns;
    std::vector<Ns> moments;
    for (const CTimeline::Row& r : t.rows) {
        moments.push_back(r.start);
    }
    const auto addSteps = [&](const CTimeline::Series& s) {
        for (const CTimeline::Step& step : s.steps) {
            moments.push_back(step.t);
        }
    };
    addSteps(t.mask);
    addSteps(t.valves);
    for (const CTimeline::Shutter& s : t.shutters) {
        addSteps(s.open);
    }
    for (const CTimeline::Level& l : t.setpoint) {
        moments.push_back(l.t);
    }
    // unique drops only neighbours, so it needs the sort, and the setpoint cursor below needs
    // rising times.
    std::sort(moments.begin(), moments.end());
    moments.erase(std::unique(moments.begin(), moments.end()), moments.end());

    // The order here must match the order in which fields is filled below, with one shutter column
    // per lane.
    QStringList heading{"time_ms", "row", "cycle", "kind", "value", "mask"};
    for (const CTimeline::Shutter& s : t.shutters) {
        heading << QStringLiteral("shutter %1").arg(s.lamp);
    }
    heading << "valves"
            << "setpoint_psi";
    out << heading.join(u',') << "\r\n";
    std::size_t level = 0;
    for (const Ns at : moments) {
        const int r = t.RowAt(at);
        // Six decimals of a ms keep the ns: 12,000,125 ns is written 12.000125.
        QStringList fields{QString::number(double(at) / 1e6, 'f', 6)};
        if (r >= 0) {
            const CTimeline::Row& row = t.rows[r];
            fields << QString::number(row.row) << QString::number(row.cycle) << t.TextOf(row.kind)
                   << t.TextOf(row.value);
        } else {
            // Four empty cells keep the later columns under their headings.
            fields << QString() << QString() << QString() << QString();
        }
        const std::uint32_t shown = t.mask.At(at);
        fields << (shown == 0 ? QString() : t.TextOf(shown - 1));
        for (const CTimeline::Shutter& s : t.shutters) {
            fields << (s.open.At(at) ? QStringLiteral("open") : QStringLiteral("closed"));
        }
        const std::uint32_t image = t.valves.At(at);
        ValveText::Image ports{};
        for (int p = 0; p < 4; ++p) {
            // The cast keeps the low byte, so port p gets bits 8 p to 8 p + 7.
            ports[p] = std::uint8_t(image >> (8 * p));
        }
        fields << ValveText::Format(ports);
        // level only moves forward across the moments and ends one past the last setpoint given by
        // then; of two at the same time the later entry is shown.
        while (level < t.setpoint.size() && t.setpoint[level].t <= at) {
            ++level;
        }
        fields << (level == 0 ? QString() : QString::number(t.setpoint[level - 1].v, 'f', 4));
        for (QString& f : fields) {
            f = Field(f);
        }
        out << fields.join(u',') << "\r\n";
    }
}

}  // namespace StatesCsv

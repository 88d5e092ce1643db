/*
 * Sums each shutter opening twice: whole, under the list row running when it began, and cut at
 * mask changes, under each mask shown meanwhile. The steps of the merged shutter series give an
 * opening's start and end. Doses are worked out last, from the finished sums.
 */
#include "view/Exposure.h"

#include <QMap>
#include <algorithm>

#include "platform/CBenchConfig.h"

namespace Exposure {

namespace {

// open is in ns: 5 mW/cm² over 2,000,000,000 ns gives 5 * 2e9 / 1e9 = 10 mJ/cm².
std::optional<double> Dose(std::optional<double> irradiance, CTimeline::Ns open) {
    if (!irradiance) {
        return std::nullopt;
    }
    // mW/cm² for s is mJ/cm².
    return *irradiance * double(open) / 1e9;
}

}  // namespace

Table Of(const CTimeline& t, std::optional<double> irradiance) {
    Table table;
    table.irradiance = irradiance;
    const CTimeline::Series any = t.AnyShutterOpen();
    QMap<int, Entry> byRow;
    QMap<QString, Entry> byMask;
    const std::vector<CTimeline::Step>& steps = any.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].v == 0) {
            continue;
        }
        const CTimeline::Ns from = steps[i].t;
        // An opening with no later step lasts to the timeline's end; max keeps its length from
        // going negative when end lies earlier.
        const CTimeline::Ns to = i + 1 < steps.size() ? steps[i + 1].t : std::max(t.end, from);
        const int at = t.RowAt(from);
        const int row = at >= 0 ? t.rows[at].row : 0;
        Entry& e = byRow[row];
        if (e.opens == 0) {
            e.row = row;
            e.what = at >= 0 ? QStringLiteral("row %1 %2 %3")
                                   .arg(row)
                                   .arg(t.TextOf(t.rows[at].kind), t.TextOf(t.rows[at].value))
                             : QStringLiteral("before the first row");
        }
        e.opens += 1;
        e.open += to - from;
        table.total += to - from;
        // Split at each mask change inside the opening.
        CTimeline::Ns a = from;
        const auto& masks = t.mask.steps;
        auto next =
            std::upper_bound(masks.begin(), masks.end(), a,
                             [](CTimeline::Ns x, const CTimeline::Step& s) { return x < s.t; });
        while (a < to) {
            const CTimeline::Ns b = next != masks.end() ? std::min(next->t, to) : to;
            const std::uint32_t shown = t.mask.At(a);
            const QString name = shown == 0 ? QStringLiteral("(no mask)") : t.TextOf(shown - 1);
            Entry& m = byMask[name];
            if (m.what.isEmpty()) {
                m.what = name;
            }
            // Only the piece that starts the opening counts: open from 1 s to 3 s with a mask
            // change at 2 s gives the first mask 1 opening and 1 s, the second 0 openings and 1 s.
            m.opens += a == from ? 1 : 0;
            m.open += b - a;
            a = b;
            if (next != masks.end() && next->t <= a) {
                ++next;
            }
        }
    }
    // QMap yields its entries in key order, so rows come out by number, with 0 (before the first
    // row) leading, and masks by name.
    for (Entry& e : byRow) {
        e.doseMjPerCm2 = Dose(irradiance, e.open);
        table.rows.push_back(e);
    }
    for (Entry& e : byMask) {
        e.doseMjPerCm2 = Dose(irradiance, e.open);
        table.masks.push_back(e);
    }
    return table;
}

std::optional<double> IrradianceFor(const QString& setting, const QString& intensity) {
    const QHash<QString, double> levels = CBenchConfig::IrradianceLevels(setting);
    const auto found = levels.constFind(intensity.trimmed());
    return found != levels.cend() ? std::optional<double>(*found) : std::nullopt;
}

}  // namespace Exposure

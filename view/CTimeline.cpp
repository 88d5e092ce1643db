/*
 * Stores signals as steps, each a time and the value held from then on, and answers what held at a
 * moment or across a row of pixel columns. Lookups are binary searches, so steps and rows must be
 * in time order; Set keeps a series that way and free of repeated values. Before its first step a
 * series reads as 0.
 */
#include "view/CTimeline.h"

#include <algorithm>
#include <cmath>

void CTimeline::Series::Set(Ns t, std::uint32_t v) {
    if (!steps.empty()) {
        if (steps.back().v == v) {
            return;
        }
        // Two writes in one moment: the state after both is what held.
        if (steps.back().t >= t) {
            steps.back().v = v;
            // The overwrite may undo the change: with steps (0, 0) and (5, 1), setting 0 at 5
            // leaves two equal values in a row, so the later step goes.
            if (steps.size() > 1 && steps[steps.size() - 2].v == v) {
                steps.pop_back();
            }
            return;
        }
    }
    steps.push_back({t, v});
}

std::uint32_t CTimeline::Series::At(Ns t) const {
    const auto after = std::upper_bound(steps.begin(), steps.end(), t,
                                        [](Ns t, const Step& s) { return t < s.t; });
    return after == steps.begin() ? 0 : std::prev(after)->v;
}

void CTimeline::Series::Columns(Ns t0, double nsPerColumn, int count,
                                std::vector<Column>& out) const {
    out.assign(std::max(count, 0), Column{});
    if (count <= 0) {
        return;
    }
    // A step exactly at t0 counts as already holding, so it is the first column's starting value
    // and not a change within it.
    auto at = std::upper_bound(steps.begin(), steps.end(), t0,
                               [](Ns t, const Step& s) { return t < s.t; });
    std::uint32_t holding = at == steps.begin() ? 0 : std::prev(at)->v;
    for (int c = 0; c < count; ++c) {
        // Each end is worked out from t0, not from the column before, so rounding doesn't add up.
        // The end is exclusive: at 10 ns a column from 0, a step at 20 belongs to the third. If 1
        // drops to 0 at 12 and returns at 15, the second column has first 1, any 1, all 0.
        const Ns columnEnd = t0 + Ns(std::llround(nsPerColumn * (c + 1)));
        Column& column = out[c];
        column.first = holding;
        column.any = holding;
        column.all = holding;
        // Only the steps inside the column are visited: a column spans a few at most
        // when zoomed in, and the whole pass stays one walk over the visible steps.
        while (at != steps.end() && at->t < columnEnd) {
            holding = at->v;
            column.any |= holding;
            column.all &= holding;
            column.changes = true;
            ++at;
        }
        if (at == steps.end() && c + 1 < count && !column.changes) {
            // Nothing more changes: the rest of the columns hold the same.
            for (int rest = c + 1; rest < count; ++rest) {
                out[rest] = {holding, holding, holding, false};
            }
            return;
        }
    }
}

// Gives the bits that differ at any step, counting from start: from 0 through 1 to 3 the result is
// 3. A bit that flips and returns still counts.
std::uint32_t CTimeline::Series::Changed(std::uint32_t start) const {
    std::uint32_t changed = 0;
    std::uint32_t before = start;
    for (const Step& s : steps) {
        changed |= s.v ^ before;
        before = s.v;
    }
    return changed;
}

// Equal texts share one index, and indexes stay valid because texts are only appended here.
std::uint32_t CTimeline::Text(const QString& text) {
    const auto known = textIndex.constFind(text);
    if (known != textIndex.cend()) {
        return *known;
    }
    const auto index = std::uint32_t(texts.size());
    texts.push_back(text);
    textIndex.insert(text, index);
    return index;
}

CTimeline::Series& CTimeline::ShutterOf(const QString& lampName) {
    for (Shutter& s : shutters) {
        if (s.lamp == lampName) {
            return s.open;
        }
    }
    shutters.push_back({lampName, {}});
    return shutters.back().open;
}

CTimeline::Series CTimeline::AnyShutterOpen() const {
    std::vector<Step> all;
    for (const Shutter& s : shutters) {
        all.insert(all.end(), s.open.steps.begin(), s.open.steps.end());
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Step& a, const Step& b) { return a.t < b.t; });
    // Each set's state as the merged walk meets it.
    std::vector<std::uint32_t> state(shutters.size(), 0);
    std::vector<std::size_t> next(shutters.size(), 0);
    Series any;
    for (const Step& step : all) {
        for (std::size_t i = 0; i < shutters.size(); ++i) {
            const std::vector<Step>& own = shutters[i].open.steps;
            // Every series is brought up to this time before the union is judged. If one lamp
            // closes at 10 as another opens at 10, the result stays 1 with no gap, and Set drops
            // the repeats.
            while (next[i] < own.size() && own[next[i]].t <= step.t) {
                state[i] = own[next[i]++].v;
            }
        }
        any.Set(step.t, std::any_of(state.begin(), state.end(), [](auto v) { return v != 0; }));
    }
    return any;
}

// Gives the last row starting at or before t, or -1 before the first. Row ends aren't checked, so
// a time after the last start still gives the last row.
int CTimeline::RowAt(Ns t) const {
    const auto after = std::upper_bound(rows.begin(), rows.end(), t,
                                        [](Ns t, const Row& r) { return t < r.start; });
    return int(after - rows.begin()) - 1;
}

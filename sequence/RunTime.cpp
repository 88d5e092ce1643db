#include "sequence/RunTime.h"

#include <algorithm>

#include "controls/TextValue.h"

namespace RunTime {

namespace {

// The runner's floor: a shorter TIME runs this long.
constexpr int kMinSlotMs = 10;
// The runner's wait before the first row, after ACTION RUN.
constexpr int kFirstStepMs = 100;

using Ms = std::chrono::milliseconds;

}  // namespace

int SlotMs(const CActionList::Row& row) {
    return std::max(TextValue::IntOf(row.cells[CActionList::ColTime]), kMinSlotMs);
}

Plan PlanOf(const CActionList::Version& version) {
    const CActionList::RowList& rows = version.rows;
    Plan plan;
    plan.checkedFrom.assign(rows.size() + 1, 0);
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        plan.checkedFrom[i] = plan.checkedFrom[i + 1] + (rows[i].checked ? SlotMs(rows[i]) : 0);
    }
    plan.firstSlotMs = rows.isEmpty() ? kMinSlotMs : SlotMs(rows.front());
    return plan;
}

Duration LeftAfterSlot(const CActionList::Version& version, const Plan& plan,
                       const Report& report) {
    if (!report.running) {
        return {};
    }
    if (report.script) {
        return Ms(std::int64_t(std::max(report.steps - report.step, 0)) * plan.firstSlotMs);
    }
    const int count = static_cast<int>(version.rows.size());
    // The runner goes on below the row it is on, wherever edits have put it; a deleted
    // row's successors are the rows now in its place.
    int below = 0;
    if (report.row >= 0) {
        const int at = version.IndexOf(report.id);
        below = at >= 0 ? at + 1 : std::min(report.row, count);
    }
    below = std::clamp(below, 0, count);
    // The cycles field counts as the runner counts it: one cycle at least.
    const int cycles = std::max(report.cycles, 1);
    const int cyclesAfter = std::max(cycles - std::max(report.cycle, 1), 0);
    return Ms(plan.checkedFrom[below] + std::int64_t(cyclesAfter) * plan.checkedFrom[0]);
}

QString Clock(Duration time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::max(time, {}));
    const long long s = seconds.count();
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString Text(const CActionList::Version& version, const Plan& plan, const Report& report,
             Duration sinceReport) {
    if (!report.running) {
        return {};
    }
    const int count = static_cast<int>(version.rows.size());
    const int slotMs = report.row < 0 ? kFirstStepMs : report.slotMs;
    // A report late to come leaves nothing of its slot, never less.
    const Duration inSlot = report.held ? Duration{} : std::min<Duration>(sinceReport, Ms(slotMs));
    const Duration elapsed = report.elapsed + sinceReport;
    // Counted down in whole seconds as a clock does: "00:00:01" until the very end.
    const Duration left = Ms(slotMs) - inSlot + LeftAfterSlot(version, plan, report);
    const Duration leftUp = std::chrono::ceil<std::chrono::seconds>(std::max(left, Duration{}));

    int shownRow = report.row + 1;
    if (report.row >= 0) {
        const int at = version.IndexOf(report.id);
        shownRow = at >= 0 ? at + 1 : std::min(report.row + 1, count);
    }
    const QString where = report.row < 0 ? QStringLiteral("starting, %1 rows").arg(count)
                                         : QStringLiteral("row %1 of %2").arg(shownRow).arg(count);
    const QString round =
        report.script
            ? QStringLiteral("statement %1 of %2").arg(std::max(report.step, 1)).arg(report.steps)
            : QStringLiteral("cycle %1 of %2")
                  .arg(std::max(report.cycle, 1))
                  .arg(std::max(report.cycles, 1));
    return QStringLiteral("%1, %2, %3 elapsed, %4 left")
        .arg(where, round, Clock(elapsed), Clock(leftUp));
}

}  // namespace RunTime

/*
 * Checks the status text of a run against fixed numbers, with no real clock involved. VersionOf
 * builds the rows, RunTime::PlanOf derives a plan from them, and RunTime::Text combines both with
 * a report from OnRow and the time passed since that report.
 */
#include "sequence/RunTime.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Rows given as "time/mark", ids 1 up.
CActionList::Version VersionOf(const QStringList& rows) {
    CActionList::RowList list;
    std::uint64_t id = 1;
    for (const QString& text : rows) {
        const QStringList p = text.split(u'/');
        CActionList::Row row;
        row.cells = {QString::number(id), "UV", "ON", p[0], {}};
        row.checked = p[1] == u"O";
        row.id = id++;
        list.append(row);
    }
    return CActionList::Version(list, nullptr);
}

// The id follows VersionOf, where row index 0 has id 1; row -1, before the first row, gets id 0.
RunTime::Report OnRow(int row, int cycle, int cycles, int slotMs, RunTime::Duration elapsed) {
    RunTime::Report r;
    r.running = true;
    r.row = row;
    r.id = row >= 0 ? std::uint64_t(row + 1) : 0;
    r.cycle = cycle;
    r.cycles = cycles;
    r.slotMs = slotMs;
    r.elapsed = elapsed;
    return r;
}

TEST(RunTime, TextsFromTheRowsTheCyclesAndTheClock) {
    // The unchecked 5 s row takes no part, so a cycle lasts 90 s and two leave 180 s. Elapsed time
    // is rounded down and time left up: 179.5 s into the run shows 00:02:59 and 00:00:01.
    const QStringList three = {"60000/O", "5000/X", "30000/O"};
    // A hold adds to the elapsed time, 10 s + 50 s, but the 60 s slot and the 30 s row stay whole.
    RunTime::Report held = OnRow(0, 1, 1, 60000, 10s);
    held.held = true;
    // Statement 2 of 5 leaves four slots of 60 s, the current one included.
    RunTime::Report script = OnRow(0, 0, 1, 60000, 0s);
    script.script = true;
    script.step = 2;
    script.steps = 5;
    RunTime::Report deleted = OnRow(1, 1, 1, 5000, 0s);
    deleted.id = 99;  // the row the run is on is gone: the rows now in its place follow
    // With short TIMEs, "5" and "abc" both count as 10 ms, so a cycle is 10 + 10 + 20 = 40 ms and
    // 100 cycles make 4 s.
    struct {
        const char* name;
        QStringList rows;
        RunTime::Report report;
        // Added to the elapsed time and taken off the slot, but not below zero: 100 s into a 60 s
        // slot still leaves 30 s + 90 s.
        RunTime::Duration since;
        const char* text;
    } cases[] = {
        {"first row of two cycles", three, OnRow(0, 1, 2, 60000, 100ms), 0s,
         "row 1 of 3, cycle 1 of 2, 00:00:00 elapsed, 00:03:00 left"},
        {"42 s on", three, OnRow(0, 1, 2, 60000, 100ms), 42s,
         "row 1 of 3, cycle 1 of 2, 00:00:42 elapsed, 00:02:18 left"},
        {"a report late to come leaves nothing of its slot", three, OnRow(0, 1, 2, 60000, 100ms),
         100s, "row 1 of 3, cycle 1 of 2, 00:01:40 elapsed, 00:02:00 left"},
        {"the last row of the last cycle", three, OnRow(2, 2, 2, 30000, 150s), 29500ms,
         "row 3 of 3, cycle 2 of 2, 00:02:59 elapsed, 00:00:01 left"},
        {"a moved schedule counts in the elapsed time", three, OnRow(2, 1, 1, 30000, 65s), 0s,
         "row 3 of 3, cycle 1 of 1, 00:01:05 elapsed, 00:00:30 left"},
        {"held on a mask, nothing counts down", three, held, 50s,
         "row 1 of 3, cycle 1 of 1, 00:01:00 elapsed, 00:01:30 left"},
        {"before the first row", three, OnRow(-1, 0, 1, 100, 0s), 0s,
         "starting, 3 rows, cycle 1 of 1, 00:00:00 elapsed, 00:01:31 left"},
        {"cycles 0 run once", three, OnRow(0, 1, 0, 60000, 0s), 0s,
         "row 1 of 3, cycle 1 of 1, 00:00:00 elapsed, 00:01:30 left"},
        {"short TIMEs count as the floor",
         {"5/O", "abc/O", "20/O"},
         OnRow(0, 1, 100, 10, 0s),
         0s,
         "row 1 of 3, cycle 1 of 100, 00:00:00 elapsed, 00:00:04 left"},
        {"a script run: the first row once a statement", three, script, 0s,
         "row 1 of 3, statement 2 of 5, 00:00:00 elapsed, 00:04:00 left"},
        {"the running row deleted", three, deleted, 0s,
         "row 2 of 3, cycle 1 of 1, 00:00:00 elapsed, 00:00:35 left"},
        {"hours run on past 99",
         {"3600000/O"},
         OnRow(0, 1, 150, 3600000, 0s),
         0s,
         "row 1 of 1, cycle 1 of 150, 00:00:00 elapsed, 150:00:00 left"},
        {"no run", three, RunTime::Report{}, 0s, ""},
    };
    for (const auto& c : cases) {
        const CActionList::Version version = VersionOf(c.rows);
        const RunTime::Plan plan = RunTime::PlanOf(version);
        EXPECT_EQ(RunTime::Text(version, plan, c.report, c.since).toStdString(), c.text) << c.name;
    }
}

}  // namespace

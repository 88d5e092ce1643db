#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/CTimerService.h"
#include "sequence/CActionList.h"

// How long a run has gone and has still to go, as the window shows it to an operator
// who must know whether to wait at the bench or come back after lunch.
namespace RunTime {

using Duration = CTimerService::Duration;

// What the runner says of itself at each row it starts, while it holds on a missing mask,
// and when it stops; handed to the window without a lock, so it holds no text.
struct Report {
    bool running = false;
    // The row's index when the runner read it and its id; -1 and 0 before the first row.
    int row = -1;
    std::uint64_t id = 0;
    int cycle = 0;
    int cycles = 0;
    // A script run: the statement running, from 1, and the statements in all.
    bool script = false;
    int step = 0;
    int steps = 0;
    // From the run's start to this slot's start, as the runner moved its schedule.
    Duration elapsed{};
    // The slot now running; a run holding on a mask does not count it down.
    int slotMs = 0;
    bool held = false;
};

// The time of a row's slot: its TIME, at least the bench's shortest slot.
int SlotMs(const CActionList::Row& row);

// One version's slots summed from each row down, worked out once per version: the window
// asks every second, and a run of 10 ms rows reports a hundred times a second, on lists of
// up to 100,000 rows.
struct Plan {
    // checkedFrom[i]: the ms of the checked rows from row i to the end; one more than rows.
    std::vector<std::int64_t> checkedFrom{0};
    int firstSlotMs = 0;
};
Plan PlanOf(const CActionList::Version& rows);

// What is left after the slot now running, with the rows as they are now: the checked
// rows below the running row in this cycle and every checked row of the cycles after.
Duration LeftAfterSlot(const CActionList::Version& rows, const Plan& plan, const Report& report);
// "row 12 of 40, cycle 2 of 5, 00:01:12 elapsed, 00:03:30 left", sinceReport after the
// report came; empty when no run is going.
QString Text(const CActionList::Version& rows, const Plan& plan, const Report& report,
             Duration sinceReport);
// "00:01:12"; hours run on past 99.
QString Clock(Duration time);

}  // namespace RunTime

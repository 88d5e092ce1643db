#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "controls/CControlTexts.h"
#include "controls/ControlId.h"
#include "platform/CManualTimerService.h"
#include "sequence/ActionRows.h"
#include "sequence/ActionScript.h"
#include "sequence/CActionList.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/CSequenceRunner.h"

using namespace std::chrono_literals;
using Duration = CTimerService::Duration;

namespace {

// The manual clock as the runner meets it on a real machine. `jump` moves the runner's
// clock ahead of the manual one for good, as a machine that stopped for that long: the
// timer pending then fires that much late, and every later deadline is kept. `wakeLate`
// makes every timer fire that much after its deadline. Within a step, each device call
// moves the clock on by `stepCost`, as the step's own work would.
class BenchTimers : public CTimerService {
public:
    TimePoint Now() const override { return manual.Now() + jump + inStep; }
    TimerId ArmAt(TimePoint deadline, Callback callback) override {
        return manual.ArmAt(deadline - jump, [this, callback = std::move(callback)] {
            inStep = wakeLate;
            callback();
        });
    }
    void Cancel(TimerId id) override { manual.Cancel(id); }

    CManualTimerService manual;
    Duration jump{};
    Duration wakeLate{};
    Duration inStep{};
};
struct Call {
    QString op;
    QString param;
    Duration at;  // since the run was started
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.op.toStdString() << "(" << c.param.toStdString() << ") at "
              << std::chrono::duration_cast<std::chrono::milliseconds>(c.at).count() << " ms";
}

class Runner : public ::testing::Test, public CRunnerDevices {
protected:
    Runner() { runner.Attach(&timers); }

    int ShowMask(const QString& path) override {
        Record(QStringLiteral("MASK"), path);
        if (!masks.contains(path)) {
            return 0;
        }
        // A projector that puts the mask up maskLag after its step, or never.
        if (projecting) {
            onDevice = false;
            timers.manual.Cancel(arrival);
            if (maskLag) {
                arrival = timers.manual.ArmAt(timers.manual.Now() + *maskLag, [this] {
                    onDevice = true;
                    runner.MaskArrived();
                });
            }
        }
        return 1;
    }
    bool OpensShutter(const QString& text) override { return text == u"ON" || text == u"on"; }
    bool MaskOnDevice() override { return onDevice; }
    void WaitedForMask(int row, Duration waited) override {
        told << QStringLiteral("row %1 waited %2 ms")
                    .arg(row + 1)
                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    }
    void MaskNeverArrived(int row, Duration limit) override {
        told << QStringLiteral("row %1 gave up after %2 ms")
                    .arg(row + 1)
                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    }
    // As the lamp driver takes a UV row.
    void ApplyUVText(const QString& text) override {
        Record(QStringLiteral("UV"), text);
        if (text == u"ON" || text == u"on") {
            shutter = 1;
        } else if (text == u"OFF" || text == u"off") {
            shutter = 0;
        }
    }
    int ShutterOpen() override { return shutter; }
    // Before the row's device call, as the run record notes the row.
    void RowStarted(int row, int, const QString&, const QString&,
                    CTimerService::TimePoint) override {
        if (row == slowRow) {
            timers.inStep += slowRowCost;
        }
    }
    void SetShutter(int open) override {
        Record(QStringLiteral("SHUTTER"), QString::number(open));
        shutter = open;
    }
    void ApplyValveText(const QString& text) override { Record(QStringLiteral("VALVE"), text); }
    void ApplyPress(const QString& text) override { Record(QStringLiteral("PRESS"), text); }
    void RowExecuted(int r) override { executed.push_back(r); }
    void RunEndsWithShutterOpen(bool closing) override {
        told << (closing ? QStringLiteral("ends open: closing")
                         : QStringLiteral("ends open: kept"));
    }
    void RunEnded(RunEnd how) override { told << QString::fromLatin1(NameOf(how)); }
    void RunStopped() override { executed.push_back(kStopped); }
    void RunReported(const RunTime::Report& report) override { reports.push_back(report); }

    void Record(const QString& op, const QString& param) {
        calls.push_back({op, param, timers.Now() - start});
        timers.inStep += stepCost;
    }

    void AddRow(const QString& kind, const QString& name, const QString& time, bool checked,
                const QString& d = {}) {
        CActionList::Row row;
        row.cells = {QString::number(list.RowCount() + 1), kind, name, time, d};
        row.checked = checked;
        list.InsertRows(list.RowCount(), {row});
    }

    // A table's next case: no rows, and nothing seen of the case before.
    void NextCase() {
        list.DeleteAll();
        calls.clear();
        told.clear();
        masks.clear();
        onDevice = true;
    }

    void Start(const QString& cycles = QStringLiteral("1")) {
        controls.SetText(ControlId::Cycles, cycles);
        timers.inStep = {};  // pressed between steps
        start = timers.Now();
        runner.OnActionRun();
    }
    void Advance(Duration by) { timers.manual.Advance(by); }
    QString Text(int id) const { return controls.Text(id); }
    bool Stopped() const {
        return !runner.IsRunning() && timers.manual.Idle() &&
               Text(ControlId::ActionRun) == QStringLiteral("Action:Stop");
    }

    CControlTexts controls;
    CActionList list;
    BenchTimers timers;
    CSequenceRunner runner{controls, list, *this};
    QSet<QString> masks;
    std::vector<Call> calls;
    // The rows the steps executed, in order, and kStopped where the run stopped.
    static constexpr int kStopped = -1;
    std::vector<int> executed;
    std::vector<RunTime::Report> reports;
    // What the runner told of each run's end, in order.
    QStringList told;
    // Whether MASK rows go to a projector, and how long their masks take to reach it.
    bool projecting = false;
    std::optional<Duration> maskLag;
    bool onDevice = true;
    CTimerService::TimerId arrival = 0;
    int shutter = 0;   // the lamp driver's belief
    int slowRow = -1;  // whose step is held up before its device call, by slowRowCost
    Duration slowRowCost{};
    CTimerService::TimePoint start;
    Duration stepCost{};  // how far each device call sets the clock back
};

TEST_F(Runner, RunsCheckedRowsOverTwoCyclesWithTheirDisplays) {
    masks.insert(QStringLiteral("/masks/a.bmp"));
    AddRow("MASK", "a.bmp", "100", true, "/masks/a.bmp");
    AddRow("UV", "ON", "100", false);
    AddRow("UV", "OFF", "250", true);
    Start("2");
    EXPECT_EQ(Text(ControlId::ActionRun), "Action:Start");
    EXPECT_EQ(Text(ControlId::Cycle), "0/2");
    EXPECT_EQ(Text(ControlId::Status), " ");

    struct Step {
        Duration until;
        Call call;
        const char* cycle;
        const char* status;
    };
    const Step steps[] = {
        {100ms, {"MASK", "/masks/a.bmp", 100ms}, "1 / 2", "1 : a.bmp"},
        {200ms, {"UV", "OFF", 200ms}, "1 / 2", "3 : OFF"},
        {450ms, {"MASK", "/masks/a.bmp", 450ms}, "2 / 2", "1 : a.bmp"},
        {550ms, {"UV", "OFF", 550ms}, "2 / 2", "3 : OFF"},
    };
    for (const Step& s : steps) {
        timers.manual.AdvanceTo(start + s.until - 1us);
        const std::size_t before = calls.size();
        timers.manual.AdvanceTo(start + s.until);
        ASSERT_EQ(calls.size(), before + 1) << "at " << s.call;
        EXPECT_EQ(calls.back(), s.call);
        EXPECT_EQ(Text(ControlId::Cycle), s.cycle);
        EXPECT_EQ(Text(ControlId::Status), s.status);
    }
    // The end comes one tick after the last row's slot; the displays keep their texts.
    timers.manual.AdvanceTo(start + 800ms - 1us);
    EXPECT_TRUE(runner.IsRunning());
    timers.manual.AdvanceTo(start + 800ms);
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(Text(ControlId::Cycle), "2 / 2");
    EXPECT_EQ(Text(ControlId::Status), "3 : OFF");
}

// The run says where it is and how long it has gone as its schedule stands: a machine
// that held the bench up moves the elapsed time, and the time left counts from there.
TEST_F(Runner, ReportsItsTimeAsItsScheduleMoves) {
    AddRow("UV", "ON", "1000", true);
    AddRow("UV", "OFF", "500", false);
    AddRow("VALVE", "all on", "2000", true);
    Start("2");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].row, -1);
    EXPECT_EQ(reports[0].slotMs, 100);
    Advance(100ms);
    ASSERT_EQ(reports.size(), 2u);
    // The machine stops for 2 s just before row 3 falls due.
    timers.jump = 2s;
    Advance(1000ms);
    ASSERT_EQ(reports.size(), 3u);
    struct {
        int row;
        int cycle;
        int slotMs;
        Duration elapsed;
        const char* text;
    } expected[] = {
        {0, 1, 1000, 100ms, "row 1 of 3, cycle 1 of 2, 00:00:00 elapsed, 00:00:06 left"},
        {2, 1, 2000, 3100ms, "row 3 of 3, cycle 1 of 2, 00:00:03 elapsed, 00:00:05 left"},
    };
    const CActionList::VersionPtr version = list.CurrentVersion();
    const RunTime::Plan plan = RunTime::PlanOf(*version);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const RunTime::Report& r = reports[i + 1];
        EXPECT_TRUE(r.running);
        EXPECT_EQ(r.row, expected[i].row);
        EXPECT_EQ(r.id, list.GetRow(expected[i].row).id);
        EXPECT_EQ(r.cycle, expected[i].cycle);
        EXPECT_EQ(r.cycles, 2);
        EXPECT_EQ(r.slotMs, expected[i].slotMs);
        EXPECT_EQ(r.elapsed, expected[i].elapsed);
        EXPECT_EQ(RunTime::Text(*version, plan, r, 0s).toStdString(), expected[i].text);
    }
    runner.OnActionRun();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_FALSE(reports.back().running);
}

// A run held on a missing mask says so at each try, its slot not begun.
TEST_F(Runner, ReportsAHoldOnAMissingMask) {
    AddRow("MASK", "gone.bmp", "700", true, "/masks/gone.bmp");
    Start();
    Advance(100ms + 2 * 1000ms);
    ASSERT_EQ(reports.size(), 4u);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_TRUE(reports[i].held);
        EXPECT_EQ(reports[i].row, 0);
        EXPECT_EQ(reports[i].slotMs, 700);
        EXPECT_EQ(reports[i].elapsed, 100ms + int(i - 1) * 1000ms);
    }
}

TEST_F(Runner, SlowStepsDoNotLengthenSlots) {
    // Every device call takes 3 ms of the step's own time; 100 rows of 10 ms still start
    // on the 10 ms grid.
    stepCost = 3ms;
    for (int i = 0; i < 100; ++i) {
        AddRow("VALVE", QStringLiteral("all on"), "10", true);
    }
    Start();
    Advance(100ms + 99 * 10ms);
    ASSERT_EQ(calls.size(), 100u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].at, 100ms + int(i) * 10ms) << i;
    }
    Advance(10ms);
    EXPECT_TRUE(Stopped());
}

// A step that comes late by more than the tolerance moves the rest of the schedule by
// its lateness: every row keeps its whole TIME, none is skipped and none is fired at once
// after another. Below the tolerance the schedule stays where it was, so small wake-up
// errors never add up.
TEST_F(Runner, LateStepMovesTheRestOfTheScheduleWithoutCuttingARow) {
    // Row k is due at 100 ms + k * 10 ms, and starts this much later:
    //   (k >= from ? moved : 0) + (k == 11 ? row11Only : 0) + always + (k + 1) * perWake
    const struct {
        const char* name;
        Duration jump;        // the machine stops this long after row 10's step
        Duration wakeLate;    // every timer fires this late
        Duration beforeCall;  // row 10's step is held up this long before its device call
        int from;
        Duration moved, row11Only, always, perWake;
    } cases[] = {
        {"on time", 0ms, 0us, 0us, 0, 0us, 0us, 0us, 0us},
        {"held up 100 ms", 100ms, 0us, 0us, 11, 100ms, 0us, 0us, 0us},
        {"held up 1 ms", 1ms, 0us, 0us, 11, 1ms, 0us, 0us, 0us},
        {"held up within the tolerance", 500us, 0us, 0us, 0, 0us, 500us, 0us, 0us},
        {"every wake-up within the tolerance", 0ms, 400us, 0us, 0, 0us, 0us, 400us, 0us},
        {"every wake-up beyond the tolerance", 0ms, 600us, 0us, 0, 0us, 0us, 0us, 600us},
        {"held up in the step, before its device call", 0ms, 0us, 3ms, 10, 3ms, 0us, 0us, 0us},
    };
    constexpr int kRows = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.DeleteAll();
        calls.clear();
        timers.wakeLate = c.wakeLate;
        slowRow = c.beforeCall > 0us ? 10 : -1;
        slowRowCost = c.beforeCall;
        for (int i = 0; i < kRows; ++i) {
            AddRow("UV", i % 2 == 0 ? QStringLiteral("ON") : QStringLiteral("OFF"), "10", true);
        }
        Start();
        Advance(100ms + 10 * 10ms + 10 * c.perWake + c.beforeCall);  // rows 0 to 10
        ASSERT_EQ(calls.size(), 11u);
        timers.jump += c.jump;
        Advance(kRows * 10ms + 1s);
        ASSERT_EQ(calls.size(), std::size_t(kRows));
        EXPECT_TRUE(Stopped());
        for (int k = 0; k < kRows; ++k) {
            const Duration late = (k >= c.from ? c.moved : 0us) + (k == 11 ? c.row11Only : 0us) +
                                  c.always + (k + 1) * c.perWake;
            EXPECT_EQ(calls[k].at, 100ms + k * 10ms + late) << "row " << k;
            if (k > 0) {
                EXPECT_GE(calls[k].at - calls[k - 1].at, 10ms - CSequenceRunner::kLateTolerance)
                    << "row " << k - 1 << " cut short";
            }
        }
        timers.wakeLate = {};
    }
}

TEST_F(Runner, ShortOrUnreadableTimeRunsTenMillisecondsAndIsShownSo) {
    const struct {
        const char* time;
        Duration slot;
        const char* shown;
    } cases[] = {
        {"5", 10ms, "10"}, {"", 10ms, "10"},   {"abc", 10ms, "10"},    {"-20", 10ms, "10"},
        {"9", 10ms, "10"}, {"10", 10ms, "10"}, {"12.7", 12ms, "12.7"}, {" 40ms", 40ms, " 40ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        list.DeleteAll();
        calls.clear();
        AddRow("UV", "ON", c.time, true);
        Start("2");
        Advance(100ms);
        ASSERT_EQ(calls.size(), 1u);
        Advance(c.slot - 1us);
        EXPECT_EQ(calls.size(), 1u);
        Advance(1us);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls.back().at - calls.front().at, c.slot);
        EXPECT_EQ(list.Cell(0, CActionList::ColTime), c.shown);
        runner.OnActionRun();
        EXPECT_TRUE(Stopped());
    }
}

TEST_F(Runner, CyclesFieldGivesTheCountOfPasses) {
    // An empty or non-positive field still runs the list once; the display shows it.
    const struct {
        const char* cycles;
        std::size_t passes;
        const char* lastShown;
    } cases[] = {
        {"3", 3, "3 / 3"}, {" 2x", 2, "2 / 2"}, {"", 1, "1 / 0"},
        {"0", 1, "1 / 0"}, {"-3", 1, "1 / -3"},
    };
    AddRow("PRESS", "1.5", "20", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cycles);
        calls.clear();
        Start(c.cycles);
        Advance(10s);
        EXPECT_TRUE(Stopped());
        EXPECT_EQ(calls.size(), c.passes);
        EXPECT_EQ(Text(ControlId::Cycle), c.lastShown);
    }
}

TEST_F(Runner, ListWithoutCheckedRowsEndsAtTheFirstTick) {
    const struct {
        int rows;
        const char* cycles;
    } cases[] = {{0, "1"}, {0, "5"}, {3, "2000000000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        list.DeleteAll();
        for (int i = 0; i < c.rows; ++i) {
            AddRow("UV", "ON", "100", false);
        }
        Start(c.cycles);
        Advance(100ms - 1us);
        EXPECT_TRUE(runner.IsRunning());
        Advance(1us);
        EXPECT_TRUE(Stopped());
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(Text(ControlId::Status), " ");
    }
}

TEST_F(Runner, MissingMaskHoldsTheRunUntilItIsAddedOrTheRunStopped) {
    AddRow("PRESS", "2", "50", true);
    AddRow("MASK", "b.bmp", "30", true, "/masks/b.bmp");
    AddRow("PRESS", "3", "50", true);
    Start();
    Advance(150ms);  // row 1, then the first try of row 2
    Advance(2s);     // tried again each second from the first try
    const std::vector<Call> held = {
        {"PRESS", "2", 100ms},
        {"MASK", "/masks/b.bmp", 150ms},
        {"MASK", "/masks/b.bmp", 1150ms},
        {"MASK", "/masks/b.bmp", 2150ms},
    };
    EXPECT_EQ(calls, held);
    EXPECT_EQ(Text(ControlId::Status), "2 : mask missing: /masks/b.bmp");
    EXPECT_EQ(Text(ControlId::Cycle), "1 / 1");

    // Once the mask is in the store, its slot runs from the try that showed it.
    masks.insert(QStringLiteral("/masks/b.bmp"));
    Advance(1s + 30ms);
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[4], (Call{"MASK", "/masks/b.bmp", 3150ms}));
    EXPECT_EQ(calls[5], (Call{"PRESS", "3", 3180ms}));
    EXPECT_EQ(Text(ControlId::Status), "3 : 3");

    Advance(50ms);
    EXPECT_TRUE(Stopped());

    // Held again in the next run, until the operator presses "ACTION RUN".
    list.SetCell(1, CActionList::ColD, QStringLiteral("/masks/gone.bmp"));
    Start("2");
    Advance(5s);
    EXPECT_TRUE(runner.IsRunning());
    runner.OnActionRun();
    EXPECT_TRUE(Stopped());
}

// The window follows the run and the projector goes dark from these: a MASK row counts
// only once its mask was shown, a held row not at all, and every way a run ends is told.
TEST_F(Runner, TellsWhichRowsRanAndWhenTheRunStopped) {
    AddRow("UV", "ON", "50", true);
    AddRow("UV", "OFF", "50", false);
    AddRow("MASK", "b.bmp", "30", true, "/masks/b.bmp");
    Start("2");
    Advance(150ms);  // row 1, then row 3 held
    Advance(1s);
    EXPECT_EQ(executed, (std::vector<int>{0}));
    masks.insert(QStringLiteral("/masks/b.bmp"));
    Advance(2s);  // row 3 shown, then the second cycle, then the end
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(executed, (std::vector<int>{0, 2, 0, 2, kStopped}));

    executed.clear();
    Start();
    Advance(100ms);
    runner.OnActionRun();  // the operator stops it
    Start();
    Advance(100ms);
    runner.Shutdown();  // the window closes during the run
    EXPECT_EQ(executed, (std::vector<int>{0, kStopped, 0, kStopped}));
}

// While a run waits on a mask, the light is not left on the sample through the previous
// pattern: a shutter this run opened closes, and opens again once the mask is shown.
TEST_F(Runner, HoldOnAMissingMaskClosesTheShutterTheRunOpened) {
    const struct {
        const char* name;
        QStringList before;    // UV rows of the run before the mask row
        int shutterAtStart;    // opened by MANUAL before the run
        bool closedByHand;     // MANUAL closes it during the run, before the mask row
        QStringList expected;  // shutter calls: during the hold, then after the mask is back
    } cases[] = {
        {"opened by the run", {"ON"}, 0, false, {"SHUTTER(0) at 200 ms", "SHUTTER(1) at 3200 ms"}},
        {"opened by the run, lower case",
         {"on"},
         0,
         false,
         {"SHUTTER(0) at 200 ms", "SHUTTER(1) at 3200 ms"}},
        {"already open, opened again by the run",
         {"OFF", "ON"},
         1,
         false,
         {"SHUTTER(0) at 300 ms", "SHUTTER(1) at 3300 ms"}},
        {"closed by the run since", {"ON", "OFF"}, 0, false, {}},
        {"opened by hand, not by the run", {}, 1, false, {}},
        {"opened by hand, the row sends nothing", {"On"}, 1, false, {}},
        {"closed by hand since", {"ON"}, 0, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.DeleteAll();
        calls.clear();
        masks.clear();
        shutter = c.shutterAtStart;
        for (const QString& uv : c.before) {
            AddRow("UV", uv, "100", true);
        }
        AddRow("MASK", "b.bmp", "30", true, "/masks/b.bmp");
        AddRow("UV", "OFF", "50", true);
        Start();
        Advance(100ms * int(c.before.size()));
        if (c.closedByHand) {
            shutter = 0;
        }
        Advance(100ms + 2s);  // the first try, then two more, held
        masks.insert(QStringLiteral("/masks/b.bmp"));
        Advance(1s);
        QStringList shutterCalls;
        for (const Call& call : calls) {
            if (call.op == u"SHUTTER") {
                std::ostringstream out;
                out << call;
                shutterCalls << QString::fromStdString(out.str());
            }
        }
        EXPECT_EQ(shutterCalls, c.expected);
        // The run goes on after the mask, to its UV OFF row.
        Advance(30ms);
        EXPECT_EQ(calls.back(), (Call{"UV", "OFF", 100ms * int(c.before.size()) + 3130ms}));
        Advance(50ms);
        EXPECT_TRUE(Stopped());
    }
}

// The shutter opens only once the mask the list shows before it is on the projector: a
// UV row that would open it waits (its slot and the rows after it start that much later),
// a close never waits, and a mask that never arrives stops the run with the shutter shut.
TEST_F(Runner, UvRowOpensTheShutterOnlyOnceTheMaskIsOnTheProjector) {
    const struct {
        const char* name;
        QStringList rows;  // "MASK" or a UV or VALVE row's NAME; 100 ms each
        std::optional<Duration> lag;
        QStringList expected;  // the device calls after the first MASK, with their times
        QStringList told;
    } cases[] = {
        {"up before the row is due",
         {"MASK", "ON", "OFF"},
         30ms,
         {"UV(ON) at 200 ms", "UV(OFF) at 300 ms"},
         {"completed"}},
        {"up 35 ms into the row's slot: the rest moves by 35 ms",
         {"MASK", "ON", "OFF"},
         135ms,
         {"UV(ON) at 235 ms", "UV(OFF) at 335 ms"},
         {"row 2 waited 35 ms", "completed"}},
        {"a close does not wait",
         {"MASK", "OFF", "ON", "OFF"},
         150ms,
         {"UV(OFF) at 200 ms", "UV(ON) at 300 ms", "UV(OFF) at 400 ms"},
         {"completed"}},
        {"a row between the mask and the opening",
         {"MASK", "all on", "ON", "OFF"},
         250ms,
         {"VALVE(all on) at 200 ms", "UV(ON) at 350 ms", "UV(OFF) at 450 ms"},
         {"row 3 waited 50 ms", "completed"}},
        {"never up: the run stops after the limit",
         {"MASK", "ON", "OFF"},
         std::nullopt,
         {},
         {"row 2 gave up after 2000 ms", "stopped by a fault"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        projecting = true;
        maskLag = c.lag;
        masks.insert(QStringLiteral("/masks/a.bmp"));
        for (const QString& row : c.rows) {
            if (row == u"MASK") {
                AddRow("MASK", "a.bmp", "100", true, "/masks/a.bmp");
            } else {
                AddRow(row.startsWith(u"all") ? "VALVE" : "UV", row, "100", true);
            }
        }
        Start();
        Advance(100ms + 100ms * int(c.rows.size()) + CSequenceRunner::kMaskWaitLimit);
        EXPECT_TRUE(Stopped());
        QStringList after;
        for (std::size_t i = 1; i < calls.size(); ++i) {
            std::ostringstream out;
            out << calls[i];
            after << QString::fromStdString(out.str());
        }
        EXPECT_EQ(after, c.expected);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(shutter, 0);
    }
    projecting = false;
}

// A shutter closed while the run waited on a missing mask opens again only once that
// mask is on the projector; a stop meanwhile leaves it closed.
TEST_F(Runner, ShutterReopensAfterAHeldMaskOnlyOnceItIsUp) {
    for (const bool stopInTheWait : {false, true}) {
        SCOPED_TRACE(stopInTheWait ? "stopped while waiting" : "mask arrives");
        NextCase();
        projecting = true;
        maskLag = 40ms;
        AddRow("UV", "ON", "100", true);
        AddRow("MASK", "b.bmp", "100", true, "/masks/b.bmp");
        AddRow("UV", "OFF", "100", true);
        Start();
        Advance(200ms);  // row 1 opens, row 2 is held and closes
        masks.insert(QStringLiteral("/masks/b.bmp"));
        Advance(1s);  // shown at 1200 ms, up at 1240 ms
        if (stopInTheWait) {
            Advance(20ms);
            runner.OnActionRun();
            Advance(5s);
            EXPECT_EQ(shutter, 0);
            EXPECT_EQ(calls.back(), (Call{"MASK", "/masks/b.bmp", 1200ms}));
            continue;
        }
        Advance(1s);
        EXPECT_TRUE(Stopped());
        const std::vector<Call> expected = {
            {"UV", "ON", 100ms},      {"MASK", "/masks/b.bmp", 200ms},
            {"SHUTTER", "0", 200ms},  {"MASK", "/masks/b.bmp", 1200ms},
            {"SHUTTER", "1", 1240ms}, {"UV", "OFF", 1340ms},
        };
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(told, (QStringList{"row 2 waited 40 ms", "completed"}));
    }
    projecting = false;
}

TEST_F(Runner, StopDuringAHoldLeavesTheShutterClosed) {
    AddRow("UV", "ON", "100", true);
    AddRow("MASK", "b.bmp", "30", true, "/masks/b.bmp");
    Start();
    Advance(200ms);
    EXPECT_EQ(shutter, 0);
    runner.OnActionRun();
    EXPECT_TRUE(Stopped());
    masks.insert(QStringLiteral("/masks/b.bmp"));
    Advance(5s);
    EXPECT_EQ(shutter, 0);
    EXPECT_EQ(calls.back(), (Call{"SHUTTER", "0", 200ms}));
}

TEST_F(Runner, StopKeepsTheDisplaysAndRestartBeginsAtTheFirstRow) {
    AddRow("UV", "ON", "100", true);
    AddRow("VALVE", "all on", "100", true);
    AddRow("UV", "OFF", "100", true);
    Start("3");
    Advance(200ms);
    ASSERT_EQ(calls.size(), 2u);
    runner.OnActionRun();
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(Text(ControlId::Status), "2 : all on");
    EXPECT_EQ(Text(ControlId::Cycle), "1 / 3");
    Advance(10s);
    // Nothing more than the close of the shutter the run's UV ON opened.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back(), (Call{"SHUTTER", "0", 200ms}));

    calls.clear();
    Start("3");
    Advance(100ms);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front(), (Call{"UV", "ON", 100ms}));
    EXPECT_EQ(Text(ControlId::Cycle), "1 / 3");
}

TEST_F(Runner, EditsDuringARunAreSeenAtTheNextStep) {
    AddRow("UV", "ON", "100", true);
    AddRow("UV", "OFF", "100", true);
    AddRow("PRESS", "2", "100", true);
    Start();
    Advance(100ms);
    list.SetChecked(1, false);
    list.SetCell(2, CActionList::ColName, QStringLiteral("3.5"));
    list.SetCell(2, CActionList::ColTime, QStringLiteral("40"));
    AddRow("VALVE", "all off", "100", true);  // the cycle ends at the end of the list as it is
    Advance(100ms);
    EXPECT_EQ(calls.back(), (Call{"PRESS", "3.5", 200ms}));
    Advance(40ms);
    EXPECT_EQ(calls.back(), (Call{"VALVE", "all off", 240ms}));
    Advance(100ms);
    EXPECT_TRUE(Stopped());
    // With every row deleted the run has nothing left to do.
    calls.clear();
    Start();
    Advance(100ms);
    list.DeleteAll();
    Advance(100ms);
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(calls, (std::vector<Call>{{"UV", "ON", 100ms}, {"SHUTTER", "0", 200ms}}));
}

// The calls of a run in a few words ("UV ON", "VALVE 1", "SHUTTER 0", "MASK /m.bmp").
QStringList Words(const std::vector<Call>& calls) {
    QStringList words;
    for (const Call& call : calls) {
        words << call.op + u' ' + call.param;
    }
    return words;
}

// Whatever the operator does to the rows during a run, no UV OFF below the running row
// is pushed out of it: the run goes on below that row as the list now shows it, to the
// end of the list, and every shutter it opens is closed, by a UV OFF or at its end.
TEST_F(Runner, EditsDuringARunNeverPushARowOutOfIt) {
    using Edit = std::function<void(CActionList&)>;
    const auto valve = [](const char* name) {
        CActionList::RowList added(1);
        added[0].cells = {QString(), "VALVE", name, "100", QString()};
        added[0].checked = true;
        return added;
    };
    const struct {
        const char* name;
        Edit edit;          // made while row 3, VALVE 1, runs
        QStringList after;  // the calls after VALVE 1
    } cases[] = {
        {"nothing", [](CActionList&) {}, {"UV OFF", "VALVE 2"}},
        {"insert at the top",
         [&](CActionList& l) { l.InsertRows(0, valve("x")); },
         {"UV OFF", "VALVE 2"}},
        {"insert at the running row",
         [&](CActionList& l) { l.InsertRows(2, valve("x")); },
         {"UV OFF", "VALVE 2"}},
        {"insert just below it",
         [&](CActionList& l) { l.InsertRows(3, valve("x")); },
         {"VALVE x", "UV OFF", "VALVE 2"}},
        {"append",
         [&](CActionList& l) { l.InsertRows(5, valve("x")); },
         {"UV OFF", "VALVE 2", "VALVE x"}},
        {"delete above", [](CActionList& l) { l.DeleteRow(0); }, {"UV OFF", "VALVE 2"}},
        {"delete the running row", [](CActionList& l) { l.DeleteRow(2); }, {"UV OFF", "VALVE 2"}},
        {"delete it and the row below",
         [](CActionList& l) {
             l.DeleteRow(2);
             l.DeleteRow(2);
         },
         {"VALVE 2", "SHUTTER 0"}},
        {"delete the UV OFF", [](CActionList& l) { l.DeleteRow(3); }, {"VALVE 2", "SHUTTER 0"}},
        {"delete the last row", [](CActionList& l) { l.DeleteRow(4); }, {"UV OFF"}},
        {"move a row above further up",
         [](CActionList& l) { l.MoveRow(1, 0); },
         {"UV OFF", "VALVE 2"}},
        {"move a row from above to the end",
         [](CActionList& l) { l.MoveRow(0, 4); },
         {"UV OFF", "VALVE 2", "VALVE 0"}},
        {"move the running row up",
         [](CActionList& l) { l.MoveRow(2, 1); },
         {"UV ON", "UV OFF", "VALVE 2"}},
        {"move the running row down",
         [](CActionList& l) { l.MoveRow(2, 3); },
         {"VALVE 2", "SHUTTER 0"}},
        {"move the last row above it", [](CActionList& l) { l.MoveRow(4, 0); }, {"UV OFF"}},
        {"sort",
         [](CActionList& l) {
             l.Reorder({4, 3, 2, 1, 0});
         },
         {"UV ON", "VALVE 0", "SHUTTER 0"}},
        {"load the same rows",
         [](CActionList& l) { l.ReplaceAll(l.Rows()); },
         {"UV OFF", "VALVE 2"}},
        {"uncheck the UV OFF and add rows below",
         [&](CActionList& l) {
             l.SetChecked(3, false);
             l.InsertRows(5, valve("x"));
             l.Renumber(0);
         },
         {"VALVE 2", "VALVE x", "SHUTTER 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        AddRow("VALVE", "0", "100", true);
        AddRow("UV", "ON", "100", true);
        AddRow("VALVE", "1", "100", true);
        AddRow("UV", "OFF", "100", true);
        AddRow("VALVE", "2", "100", true);
        Start();
        Advance(300ms);
        ASSERT_EQ(Words(calls), (QStringList{"VALVE 0", "UV ON", "VALVE 1"}));
        c.edit(list);
        Advance(10s);
        EXPECT_TRUE(Stopped());
        EXPECT_EQ(Words(calls).mid(3), c.after);
        EXPECT_EQ(shutter, 0);
        // The status line numbers the row as the list now does.
        const std::vector<Call> run = calls;
        const auto last = std::find_if(run.rbegin(), run.rend(),
                                       [](const Call& call) { return call.op != u"SHUTTER"; });
        ASSERT_NE(last, run.rend());
        const QString status = Text(ControlId::Status);
        const int row = status.section(u' ', 0, 0).toInt();
        ASSERT_GT(row, 0) << status.toStdString();
        EXPECT_EQ(list.Cell(row - 1, CActionList::ColName), last->param);
        EXPECT_EQ(list.Cell(row - 1, CActionList::ColAction), last->op);
    }
}

// Putting a held mask back during the hold never shifts the rows out of the run: ADD
// MASK with the held row chosen puts its row above the held one, ADD MASK with no row
// chosen at the end, and a LOAD of the rows again puts them all back in their places.
TEST_F(Runner, PuttingAHeldMaskBackKeepsTheRunOnItsRow) {
    const QString mask = QStringLiteral("/masks/m.bmp");
    using Edit = std::function<void(CActionList&)>;
    const struct {
        const char* name;
        Edit putBack;
        QStringList after;  // the calls once the mask is back
    } cases[] = {
        {"ADD MASK on the held row",
         [&](CActionList& l) { ActionRows::AddMaskRow(l, 1, mask); },
         {"MASK /masks/m.bmp", "SHUTTER 1", "UV OFF"}},
        {"ADD MASK with no row chosen",
         [&](CActionList& l) { ActionRows::AddMaskRow(l, -1, mask); },
         {"MASK /masks/m.bmp", "SHUTTER 1", "UV OFF", "MASK /masks/m.bmp"}},
        {"LOAD",
         [](CActionList& l) { l.ReplaceAll(l.Rows()); },
         {"MASK /masks/m.bmp", "SHUTTER 1", "UV OFF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        AddRow("UV", "ON", "100", true);
        AddRow("MASK", "m.bmp", "100", true, mask);
        AddRow("UV", "OFF", "100", true);
        Start();
        Advance(200ms);
        ASSERT_EQ(Words(calls), (QStringList{"UV ON", "MASK /masks/m.bmp", "SHUTTER 0"}));
        masks.insert(mask);
        c.putBack(list);
        Advance(10s);
        EXPECT_TRUE(Stopped());
        EXPECT_EQ(Words(calls).mid(3), c.after);
        EXPECT_EQ(shutter, 0);
    }
}

// A run never ends with a shutter it opened left open, whichever way it ends, unless the
// bench keeps it for lists that end open on purpose. A shutter the run did not open, or
// one it has closed since, is not its to close.
TEST_F(Runner, ARunClosesTheShutterItLeftOpenAtItsEnd) {
    enum class End { Count, Operator, PressDuringAStep, Fault, Closing };
    const struct {
        const char* name;
        QStringList uv;  // the UV rows, 100 ms each
        int openBefore;  // MANUAL opened it before the run
        bool keep;
        End end;  // after the rows' first 100 ms
        QStringList told;
    } cases[] = {
        {"the list ends on UV ON",
         {"ON"},
         0,
         false,
         End::Count,
         {"ends open: closing", "completed"}},
        {"kept at the list's end", {"ON"}, 0, true, End::Count, {"ends open: kept", "completed"}},
        {"the operator stops it on UV ON",
         {"ON", "OFF"},
         0,
         false,
         End::Operator,
         {"ends open: closing", "stopped by the operator"}},
        {"a press during a step",
         {"ON", "OFF"},
         0,
         false,
         End::PressDuringAStep,
         {"ends open: closing", "stopped by the operator"}},
        {"kept at the operator's stop",
         {"ON", "OFF"},
         0,
         true,
         End::Operator,
         {"ends open: kept", "stopped by the operator"}},
        {"a fault stops it",
         {"ON", "OFF"},
         0,
         false,
         End::Fault,
         {"ends open: closing", "stopped by a fault"}},
        {"the program closes",
         {"ON", "OFF"},
         0,
         false,
         End::Closing,
         {"ends open: closing", "the program closed"}},
        {"lower case", {"on"}, 0, false, End::Count, {"ends open: closing", "completed"}},
        {"closed by its UV OFF", {"ON", "OFF"}, 0, false, End::Count, {"completed"}},
        {"opened by hand", {"ON"}, 1, false, End::Count, {"completed"}},
        {"opened by hand, a row that sends nothing", {"On"}, 1, false, End::Count, {"completed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        shutter = c.openBefore;
        runner.KeepShutterAtEnd(c.keep);
        for (const QString& uv : c.uv) {
            AddRow("UV", uv, "100", true);
        }
        Start();
        Advance(100ms);
        switch (c.end) {
            case End::Count:
                Advance(10s);
                break;
            case End::Operator:
                runner.OnActionRun();
                break;
            case End::PressDuringAStep:
                runner.NotePress();
                Advance(100ms);  // the step that was under way arms nothing more
                runner.OnActionRun();
                break;
            case End::Fault:
                runner.StopRun(CRunnerDevices::RunEnd::Fault);
                break;
            case End::Closing:
                runner.Shutdown();
                break;
        }
        EXPECT_FALSE(runner.IsRunning());
        EXPECT_EQ(told, c.told);
        const bool closes = c.told.first() == u"ends open: closing";
        EXPECT_EQ(Words(calls).contains("SHUTTER 0"), closes);
        EXPECT_EQ(shutter, c.keep || c.openBefore == 1 ? 1 : 0);
        runner.Attach(&timers);
    }
    runner.KeepShutterAtEnd(false);
}

// The TIME of a row below 10 ms reads "10" once the row has run, on that row only,
// whatever the window did to the rows between the step and the write: the step runs on
// another thread, and its write waits for the window thread, as it does on the bench.
TEST_F(Runner, TimeRewriteLandsOnTheRowItReadOrNowhere) {
    using Edit = std::function<void(CActionList&)>;
    const struct {
        const char* name;
        Edit between;
        QStringList times;  // names a to d, after the write
    } cases[] = {
        {"nothing in between", [](CActionList&) {}, {"10", "20", "7", "30"}},
        {"sorted by TIME",
         [](CActionList& l) {
             l.Reorder({2, 0, 1, 3});
         },
         {"10", "20", "7", "30"}},
        {"moved down", [](CActionList& l) { l.MoveRow(0, 2); }, {"10", "20", "7", "30"}},
        {"moved and sorted",
         [](CActionList& l) {
             l.MoveRow(0, 3);
             l.Reorder({3, 2, 1, 0});
         },
         {"10", "20", "7", "30"}},
        {"deleted", [](CActionList& l) { l.DeleteRow(0); }, {"", "20", "7", "30"}},
        {"reloaded", [](CActionList& l) { l.ReplaceAll(l.Rows()); }, {"5", "20", "7", "30"}},
        {"TIME edited",
         [](CActionList& l) { l.SetCell(0, CActionList::ColTime, "8"); },
         {"8", "20", "7", "30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.DeleteAll();
        AddRow("PRESS", "a", "5", true);
        AddRow("PRESS", "b", "20", true);
        AddRow("PRESS", "c", "7", true);
        AddRow("PRESS", "d", "30", true);
        Start();
        std::thread([&] { Advance(100ms); }).join();  // row a runs
        c.between(list);
        QCoreApplication::processEvents();
        QStringList times;
        for (const char* name : {"a", "b", "c", "d"}) {
            const CActionList::RowList rows = list.Rows();
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const CActionList::Row& r) {
                return r.cells[CActionList::ColName] == QLatin1String(name);
            });
            times << (row == rows.end() ? QString() : row->cells[CActionList::ColTime]);
        }
        EXPECT_EQ(times, c.times);
        runner.OnActionRun();
    }
}

TEST_F(Runner, TimeRewritesRacingSortsAndMovesTouchNoOtherRow) {
    // Even rows are short and get "10" once run; odd rows keep their TIME. The window
    // sorts and moves rows on this thread all through the run on the other.
    constexpr int kRows = 200;
    const auto timeOf = [](int i) { return i % 2 == 0 ? QString("5") : QString::number(20 + i); };
    for (int i = 0; i < kRows; ++i) {
        AddRow("PRESS", QString::number(i), timeOf(i), true);
    }
    Start();
    std::atomic<bool> done = false;
    std::thread bench([&] {
        for (int i = 0; i < 100'000 && runner.IsRunning(); ++i) {
            Advance(5ms);
        }
        done = true;
    });
    QList<int> reversed(kRows);
    for (int i = 0; i < kRows; ++i) {
        reversed[i] = kRows - 1 - i;
    }
    for (int turn = 0; !done; ++turn) {
        list.Reorder(reversed);
        list.MoveRow(turn % kRows, (turn * 7) % kRows);
        QCoreApplication::processEvents();
    }
    bench.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Stopped());

    QSet<QString> ran;
    for (const Call& call : calls) {
        ran.insert(call.param);
    }
    ASSERT_FALSE(ran.isEmpty());
    for (const CActionList::Row& row : list.Rows()) {
        const int i = row.cells[CActionList::ColName].toInt();
        const bool rewritten = i % 2 == 0 && ran.contains(row.cells[CActionList::ColName]);
        EXPECT_EQ(row.cells[CActionList::ColTime], rewritten ? "10" : timeOf(i)) << "row " << i;
    }
}

TEST_F(Runner, ScriptRunExecutesTheFirstRowOncePerStatement) {
    AddRow("UV", "ON", "50", false);  // its check box is not consulted
    AddRow("UV", "OFF", "50", true);
    controls.SetText(ControlId::Script, ActionScript::DefaultScript());
    controls.SetText(ControlId::Cycles, QStringLiteral("4"));
    start = timers.Now();
    runner.OnScriptApply();
    EXPECT_EQ(controls.Items(ControlId::ScriptEcho),
              QStringList({"begin..", "run..1..to..4..for..3..", "run..8..to..10..for..2..",
                           "run..13..for..3..", "end.."}));
    EXPECT_EQ(Text(ControlId::ActionRun), "Action:Start");
    Advance(100ms + 4 * 50ms);
    std::vector<Call> expected;
    for (int i = 0; i < 5; ++i) {
        expected.push_back({"UV", "ON", 100ms + i * 50ms});
    }
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(Text(ControlId::Cycle), "0 / 4");
    EXPECT_EQ(Text(ControlId::Status), "1 : ON");
    Advance(50ms);
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(runner.Script().nStep, 5);
}

// Where the run is, as the status line shows it, for whoever must tell the operator where
// a run stopped; still there once the run has stopped.
TEST_F(Runner, TellsTheRowItIsOnAsTheStatusLineShowsIt) {
    AddRow("UV", "ON", "50", true);
    AddRow("PRESS", "", "50", true);
    AddRow("MASK", "b.bmp", "50", true, "/masks/b.bmp");  // not in the store
    controls.SetText(ControlId::Script, ActionScript::DefaultScript());
    struct Case {
        const char* what;
        bool script;
        Duration after;
        bool stop;
        int row;
        const char* shown;
        const char* status;
    };
    const Case cases[] = {
        {"before the first row", false, 99ms, false, 0, "", " "},
        {"a row", false, 100ms, false, 1, "ON", "1 : ON"},
        {"a row without a NAME", false, 150ms, false, 2, "", "2 : "},
        {"a hold on a missing mask", false, 200ms, false, 3, "mask missing: /masks/b.bmp",
         "3 : mask missing: /masks/b.bmp"},
        {"stopped in the hold", false, 1200ms, true, 3, "mask missing: /masks/b.bmp",
         "3 : mask missing: /masks/b.bmp"},
        {"a script run", true, 150ms, false, 1, "ON", "1 : ON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runner.StopRun();
        if (c.script) {
            runner.OnScriptApply();
        } else {
            Start();
        }
        Advance(c.after);
        if (c.stop) {
            runner.StopRun(CRunnerDevices::RunEnd::Operator);
        }
        EXPECT_EQ(runner.Where().row, c.row);
        EXPECT_EQ(runner.Where().shown, c.shown);
        EXPECT_EQ(Text(ControlId::Status), c.status);
    }
}

TEST_F(Runner, ApplyAndActionRunSwitchTheRunSource) {
    AddRow("UV", "ON", "50", true);
    AddRow("UV", "OFF", "50", true);
    controls.SetText(ControlId::Script, QStringLiteral("a;b;c"));
    Start("9");
    Advance(100ms);
    runner.OnScriptApply();  // stops the list run
    EXPECT_TRUE(Stopped());
    runner.OnScriptApply();  // starts a script run
    Advance(100ms + 50ms);
    ASSERT_EQ(calls.size(), 4u);
    // The list run closed the shutter its UV ON had opened as it stopped.
    EXPECT_EQ(calls[1].op, "SHUTTER");
    EXPECT_EQ(calls[2].param, "ON");
    EXPECT_EQ(calls[3].param, "ON");
    runner.OnActionRun();  // stops the script run, and the source is the list again
    EXPECT_TRUE(Stopped());
    calls.clear();
    Start("1");
    Advance(1s);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].param, "OFF");

    // A rejected or empty script starts and stops nothing, even during a run.
    Start("1");
    for (const char* script : {"", "a; ;b", "\r\n;;"}) {
        controls.SetText(ControlId::Script, QString::fromLatin1(script));
        runner.OnScriptApply();
        EXPECT_TRUE(runner.IsRunning()) << script;
    }
}

TEST_F(Runner, RejectedScriptLeavesARunningScriptAlone) {
    AddRow("UV", "ON", "50", true);
    controls.SetText(ControlId::Script, QStringLiteral("a;b;c;d"));
    runner.OnScriptApply();
    Advance(100ms);
    controls.SetText(ControlId::Script, QStringLiteral("x; ;y"));
    runner.OnScriptApply();
    EXPECT_EQ(controls.Items(ControlId::ScriptEcho), QStringList({"x.."}));
    Advance(3 * 50ms);
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_TRUE(runner.IsRunning());
    Advance(50ms);
    EXPECT_TRUE(Stopped());
}

TEST_F(Runner, ClearAndClearListEmptyTheirOwnFieldOnly) {
    controls.SetText(ControlId::Script, QStringLiteral("a;b"));
    AddRow("UV", "ON", "50", true);
    runner.OnScriptApply();
    runner.OnActionRun();
    runner.OnScriptClear();
    EXPECT_EQ(Text(ControlId::Script), "");
    EXPECT_EQ(controls.Items(ControlId::ScriptEcho), QStringList({"a..", "b.."}));
    EXPECT_EQ(runner.Script().nStatements, 2);
    runner.OnScriptClearList();
    EXPECT_TRUE(controls.Items(ControlId::ScriptEcho).isEmpty());
    runner.OnScriptApply();  // the field is empty now
    EXPECT_FALSE(runner.IsRunning());
}

TEST_F(Runner, NothingStartsBeforeTheBenchOrAfterShutdown) {
    AddRow("UV", "ON", "50", true);
    CSequenceRunner detached(controls, list, *this);
    detached.OnActionRun();
    EXPECT_FALSE(detached.IsRunning());

    Start();
    runner.Shutdown();
    EXPECT_TRUE(Stopped());
    runner.OnActionRun();
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_TRUE(timers.manual.Idle());
}

}  // namespace

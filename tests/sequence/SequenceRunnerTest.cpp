#include <gtest/gtest.h>

#include <QSet>
#include <vector>

#include "controls/CControlTexts.h"
#include "controls/ControlId.h"
#include "platform/CManualTimerService.h"
#include "sequence/ActionScript.h"
#include "sequence/CActionList.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/CSequenceRunner.h"

using namespace std::chrono_literals;
using Duration = CTimerService::Duration;

namespace {

// The manual clock, read late by `lag`: what a slow step or a late wake-up looks like to
// code that takes the time from Now().
class LaggingTimers : public CTimerService {
public:
    TimePoint Now() const override { return manual.Now() + lag; }
    TimerId ArmAt(TimePoint deadline, Callback callback) override {
        return manual.ArmAt(deadline, std::move(callback));
    }
    void Cancel(TimerId id) override { manual.Cancel(id); }

    CManualTimerService manual;
    Duration lag{};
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
        return masks.contains(path) ? 1 : 0;
    }
    void ApplyUVText(const QString& text) override { Record(QStringLiteral("UV"), text); }
    void ApplyValveText(const QString& text) override { Record(QStringLiteral("VALVE"), text); }
    void ApplyPress(const QString& text) override { Record(QStringLiteral("PRESS"), text); }
    void RowExecuted(int r) override { executed.push_back(r); }
    void RunStopped() override { executed.push_back(kStopped); }

    void Record(const QString& op, const QString& param) {
        calls.push_back({op, param, timers.manual.Now() - start});
        timers.lag += stepCost;
    }

    void AddRow(const QString& kind, const QString& name, const QString& time, bool checked,
                const QString& d = {}) {
        CActionList::Row row;
        row.cells = {QString::number(list.RowCount() + 1), kind, name, time, d};
        row.checked = checked;
        list.InsertRows(list.RowCount(), {row});
    }

    void Start(const QString& cycles = QStringLiteral("1")) {
        controls.SetText(ControlId::Cycles, cycles);
        start = timers.manual.Now();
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
    LaggingTimers timers;
    CSequenceRunner runner{controls, list, *this};
    QSet<QString> masks;
    std::vector<Call> calls;
    // The rows the steps executed, in order, and kStopped where the run stopped.
    static constexpr int kStopped = -1;
    std::vector<int> executed;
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

TEST_F(Runner, SlowStepsAndLateWakeUpsDoNotLengthenSlots) {
    // Every call reads the clock 3 ms later than the one before, as if each step's work
    // took that long; 100 rows of 10 ms still start on the 10 ms grid.
    stepCost = 3ms;
    for (int i = 0; i < 100; ++i) {
        AddRow("VALVE", QStringLiteral("all on"), "10", true);
    }
    Start();
    Advance(100ms + 99 * 10ms);
    ASSERT_EQ(calls.size(), 100u);
    EXPECT_EQ(calls.front().at, 100ms);
    EXPECT_EQ(calls.back().at, 100ms + 99 * 10ms);
    Advance(10ms);
    EXPECT_TRUE(Stopped());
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
    AddRow("UV", "ON", "50", true);
    AddRow("MASK", "b.bmp", "30", true, "/masks/b.bmp");
    AddRow("UV", "OFF", "50", true);
    Start();
    Advance(150ms);  // row 1, then the first try of row 2
    Advance(2s);     // tried again each second from the first try
    const std::vector<Call> held = {
        {"UV", "ON", 100ms},
        {"MASK", "/masks/b.bmp", 150ms},
        {"MASK", "/masks/b.bmp", 1150ms},
        {"MASK", "/masks/b.bmp", 2150ms},
    };
    EXPECT_EQ(calls, held);
    EXPECT_EQ(Text(ControlId::Status), "1 : ON");
    EXPECT_EQ(Text(ControlId::Cycle), "1 / 1");

    // Once the mask is in the store, its slot runs from the try that showed it.
    masks.insert(QStringLiteral("/masks/b.bmp"));
    Advance(1s + 30ms);
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[4], (Call{"MASK", "/masks/b.bmp", 3150ms}));
    EXPECT_EQ(calls[5], (Call{"UV", "OFF", 3180ms}));
    EXPECT_EQ(Text(ControlId::Status), "3 : OFF");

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
    EXPECT_EQ(calls.size(), 2u);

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
    AddRow("VALVE", "all off", "100", true);  // outside the run's rows
    Advance(100ms);
    EXPECT_EQ(calls.back(), (Call{"PRESS", "3.5", 200ms}));
    Advance(40ms);
    EXPECT_TRUE(Stopped());
    // Rows deleted during a run read as unchecked.
    Start();
    Advance(100ms);
    list.DeleteAll();
    Advance(100ms);
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(Runner, ScriptRunExecutesTheFirstRowOncePerStatement) {
    AddRow("UV", "ON", "50", false);  // its check box is not consulted
    AddRow("UV", "OFF", "50", true);
    controls.SetText(ControlId::Script, ActionScript::DefaultScript());
    controls.SetText(ControlId::Cycles, QStringLiteral("4"));
    start = timers.manual.Now();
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
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].param, "ON");
    EXPECT_EQ(calls[2].param, "ON");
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

/*
 * Tests a foot switch that samples a parallel-port pedal on a timer, debounces the level and turns
 * presses and releases into actions according to the checked mode. Most tests drive it through a
 * small harness: set the mode, check FOOT, feed levels or errors into the fake port, then advance
 * the clock. Time moves only when a test advances it, so log entries can be compared to the exact
 * millisecond. The check boxes live in a store shared by test and switch, and the switch also
 * reports back through it by enabling modes, setting tips and clearing FOOT.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "platform/CFakeParallelPort.h"
#include "platform/CManualTimerService.h"
#include "platform/CPpdevPort.h"
#include "sequence/CFootSwitch.h"

using namespace std::chrono_literals;

namespace {

// Stands in for the window that owns the controls. It hands out one lasting store by reference, so
// what the switch writes there is what the test reads, and it collects messages in order so that
// tests can count them.
class FakeOwner : public CDriverOwner {
public:
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString& text) override { messages << text; }

    CControlTexts texts;
    QStringList messages;
};

// The foot switch with a fake port and a manual clock. Actions are logged with the time
// since FOOT was checked, e.g. "AUTO@100".
class Pedal {
public:
    // Takes a port made by the test, or none. The port member stays null on this path, so such a
    // test must not touch it.
    explicit Pedal(std::unique_ptr<CParallelPort> p) { Init(std::move(p)); }
    explicit Pedal(int openError = 0) {
        auto p = std::make_unique<CFakeParallelPort>();
        p->openError = openError;
        // The raw pointer is taken before the move, because Init hands ownership to the switch and
        // the test still needs to feed levels and count reads.
        port = p.get();
        Init(std::move(p));
    }

    void Check(bool on) {
        checkedAt = timers.Now();
        // The box must change before OnFootCheck runs, since the switch is told only that
        // something changed and finds the new state in the store.
        owner.texts.SetChecked(ControlId::Foot, on);
        foot.OnFootCheck();
    }
    void Mode(int id) {
        // Exactly one mode ends up checked. An id that matches none of the three, such as 0,
        // clears them all, which the "no mode checked" case relies on.
        for (const int m : {ControlId::FootAuto, ControlId::FootManual, ControlId::FootList}) {
            owner.texts.SetChecked(m, m == id);
        }
    }
    void Samples(int n) { timers.Advance(CFootSwitch::kSamplePeriod * n); }

    // Owner and timers are declared before foot, so they are destroyed after it and the pointers
    // given to InitFootSwitch outlast the switch.
    FakeOwner owner;
    CManualTimerService timers;
    // Not owned. It is valid as long as foot keeps the port it was given.
    CFakeParallelPort* port = nullptr;
    CFootSwitch foot;
    QStringList log;
    bool running = false;
    bool runStartsRun = false;  // LIST: whether the run is still active at the release

private:
    void Init(std::unique_ptr<CParallelPort> p) {
        foot.InitFootSwitch(&owner, &timers, std::move(p),
                            {.autoExpose = [this] { Log("AUTO"); },
                             .toggleShutter = [this] { Log("TOGGLE"); },
                             .actionRun =
                                 [this] {
                                     Log("RUN");
                                     // Imitates a run that either goes on or is over at once. With
                                     // true, the release sees an active run and does nothing; with
                                     // false, the release logs a second RUN.
                                     running = runStartsRun;
                                 },
                             .runActive = [this] { return running; }});
    }
    void Log(const char* what) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(timers.Now() - checkedAt);
        log << QStringLiteral("%1@%2").arg(what).arg(ms.count());
    }
    CTimerService::TimePoint checkedAt{};
};

TEST(FootSwitch, StartsUncheckedInAutoWithTheModesDisabled) {
    Pedal pedal;
    const CControlTexts& t = pedal.owner.texts;
    EXPECT_FALSE(t.Checked(ControlId::Foot));
    EXPECT_TRUE(t.Checked(ControlId::FootAuto));
    for (const int m : {ControlId::FootAuto, ControlId::FootManual, ControlId::FootList}) {
        EXPECT_FALSE(t.Enabled(m));
    }
    EXPECT_EQ(pedal.foot.LptReady(), 1);
    EXPECT_EQ(pedal.foot.LptName(), QString("LPT1"));
    EXPECT_EQ(pedal.foot.LptData(), 888);
    EXPECT_EQ(pedal.foot.LptStatus(), 889);
    EXPECT_TRUE(pedal.owner.messages.isEmpty());
    // No sampling until the operator checks FOOT.
    pedal.Samples(50);
    // Opening the port at construction must not read it either, so the count is exactly zero after
    // fifty periods.
    EXPECT_EQ(pedal.port->reads, 0);
}

TEST(FootSwitch, EventsOfEachMode) {
    // Five pressed samples, then five released: the press comes at the fifth sample after
    // the first pressed one (100 ms after checking FOOT), the release 100 ms later.
    const struct {
        const char* name;
        int mode;
        bool running;
        bool runStartsRun;
        // Mode to switch to between press and release; 0 keeps the current one. Changing from
        // MANUAL to AUTO drops the second TOGGLE, because AUTO ignores releases.
        int modeAtRelease;
        QStringList log;
    } cases[] = {
        {"AUTO exposes on the press only", ControlId::FootAuto, false, false, 0, {"AUTO@100"}},
        {"MANUAL toggles on press and release",
         ControlId::FootManual,
         false,
         false,
         0,
         {"TOGGLE@100", "TOGGLE@200"}},
        {"LIST: the release finds the run active",
         ControlId::FootList,
         false,
         true,
         0,
         {"RUN@100"}},
        {"LIST: a run already over starts again",
         ControlId::FootList,
         false,
         false,
         0,
         {"RUN@100", "RUN@200"}},
        {"the mode is read at each event",
         ControlId::FootManual,
         false,
         false,
         ControlId::FootAuto,
         {"TOGGLE@100"}},
        {"no mode checked does nothing", 0, false, false, 0, {}},
        {"AUTO during a run", ControlId::FootAuto, true, false, 0, {}},
        {"MANUAL during a run", ControlId::FootManual, true, false, 0, {}},
        {"LIST during a run", ControlId::FootList, true, true, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pedal pedal;
        pedal.Mode(c.mode);
        // Set before FOOT is checked, so a run that is already active covers both the press and
        // the release and the log stays empty in every mode.
        pedal.running = c.running;
        pedal.runStartsRun = c.runStartsRun;
        pedal.Check(true);
        pedal.port->FeedLevels({0, 0, 0, 0, 0});
        pedal.Samples(5);
        if (c.modeAtRelease != 0) {
            pedal.Mode(c.modeAtRelease);
        }
        pedal.port->FeedLevels({1, 1, 1, 1, 1});
        // Five samples use up the released levels. The other fifteen would expose a late or
        // repeated action.
        pedal.Samples(20);
        EXPECT_EQ(pedal.log, c.log);
    }
}

TEST(FootSwitch, SamplesEvery20msFromTheCheck) {
    Pedal pedal;
    // Moves the clock off a multiple of 20 ms, so the test can tell a period counted from the
    // check from one counted from time zero: the first read comes at 27 ms, not at 20.
    pedal.timers.Advance(7ms);
    pedal.Check(true);
    pedal.timers.Advance(19ms);
    EXPECT_EQ(pedal.port->reads, 0);
    pedal.timers.Advance(1ms);
    EXPECT_EQ(pedal.port->reads, 1);
    pedal.timers.Advance(1000ms);
    // One read after the first 20 ms plus 1000 / 20 = 50 more.
    EXPECT_EQ(pedal.port->reads, 51);
    EXPECT_EQ(pedal.timers.NextDeadline(), pedal.timers.Now() + 20ms);
}

TEST(FootSwitch, RecheckingFootStartsTheDebouncerAfresh) {
    Pedal pedal;
    pedal.Check(true);
    pedal.port->FeedLevels({0, 0, 0, 0});
    pedal.Samples(4);
    pedal.Check(true);
    pedal.port->FeedLevels({0, 0, 0, 0});
    pedal.Samples(4);
    EXPECT_TRUE(pedal.log.isEmpty());
    // Eight pressed samples in all would have been enough for a press. A count of 3 is what the
    // last four alone leave, one sample short of firing.
    EXPECT_EQ(pedal.foot.Debouncer().m_nFootCount, 3);
}

TEST(FootSwitch, UncheckingStopsTheEventsAtOnceAndWritesZero) {
    Pedal pedal;
    pedal.Mode(ControlId::FootManual);
    pedal.Check(true);
    for (const int m : {ControlId::FootAuto, ControlId::FootManual, ControlId::FootList}) {
        EXPECT_TRUE(pedal.owner.texts.Enabled(m));
    }
    pedal.port->status = 0xBF;  // held down
    pedal.Samples(3);

    // The click has reached the store; the bench has not yet had the uncheck.
    pedal.owner.texts.SetChecked(ControlId::Foot, false);
    // With the three before, this makes thirteen held samples, well past the five that would fire
    // TOGGLE. The cleared box alone keeps the log empty, before OnFootCheck has run.
    pedal.Samples(10);
    EXPECT_TRUE(pedal.log.isEmpty());

    pedal.foot.OnFootCheck();
    // Comparing the whole list also shows that checking FOOT wrote nothing: the only write is the
    // zero to the data port on unchecking.
    EXPECT_EQ(pedal.port->writes, (std::vector<std::pair<quint16, quint8>>{{888, 0}}));
    EXPECT_FALSE(pedal.foot.Sampling());
    EXPECT_TRUE(pedal.timers.Idle());
    for (const int m : {ControlId::FootAuto, ControlId::FootManual, ControlId::FootList}) {
        EXPECT_FALSE(pedal.owner.texts.Enabled(m));
    }
    const int reads = pedal.port->reads;
    pedal.Samples(100);
    EXPECT_EQ(pedal.port->reads, reads);
    EXPECT_TRUE(pedal.log.isEmpty());
}

TEST(FootSwitch, TeardownStopsSamplingAndWritesZeroOnce) {
    Pedal pedal;
    pedal.Check(true);
    pedal.foot.Stop();
    // A second stop must be harmless and must not repeat the write.
    pedal.foot.Stop();
    EXPECT_TRUE(pedal.timers.Idle());
    EXPECT_EQ(pedal.port->writes.size(), 1u);
}

// A pedal that cannot be read counts as released, whatever the mode: no exposure, no
// shutter, no run. With no port at all, FOOT refuses to be checked and says why.
TEST(FootSwitch, APedalThatCannotBeReadFiresNothing) {
    for (const bool opened : {false, true}) {
        for (const int mode : {ControlId::FootAuto, ControlId::FootManual, ControlId::FootList}) {
            SCOPED_TRACE(testing::Message()
                         << (opened ? "reads fail" : "no port") << ", mode " << mode);
            Pedal pedal(opened ? 0 : ENOENT);
            pedal.port->readError = EIO;
            pedal.Mode(mode);
            pedal.Check(true);
            pedal.Samples(200);
            // Sampled or not, a pedal read as pressed would fire here.
            for (int i = 0; i < 50; ++i) {
                // Calls the poll directly, past the timer, so the refused case is exercised too
                // although nothing is sampled there. Fifty calls are far more than the five a
                // press needs.
                pedal.foot.PollFootSwitch();
            }
            EXPECT_TRUE(pedal.log.isEmpty()) << pedal.log.join(' ').toStdString();
            // An open port gives one message, for the first failed read. Without a port there are
            // two: the failed open at start and the refusal when FOOT is checked.
            EXPECT_EQ(pedal.owner.messages.size(), opened ? 1 : 2);
            EXPECT_EQ(pedal.owner.texts.Checked(ControlId::Foot), opened);
            EXPECT_EQ(pedal.foot.Sampling(), opened);
            if (!opened) {
                EXPECT_EQ(pedal.owner.messages.last(),
                          CFootSwitch::NoPedalMessage("LPT1: No such file or directory."));
                EXPECT_EQ(pedal.port->reads, 0);
                EXPECT_TRUE(pedal.port->writes.empty());
                for (const int m :
                     {ControlId::FootAuto, ControlId::FootManual, ControlId::FootList}) {
                    EXPECT_FALSE(pedal.owner.texts.Enabled(m));
                }
            }
        }
    }
}

// The operator holds the pedal in MANUAL, the shutter open; then the port fails. The
// failing reads are a release, and the shutter closes after the usual debounce.
TEST(FootSwitch, HeldInManualTheShutterClosesWhenReadsFail) {
    Pedal pedal;
    pedal.Mode(ControlId::FootManual);
    pedal.Check(true);
    pedal.port->FeedLevels({0, 0, 0, 0, 0});
    pedal.port->status = 0xBF;  // held down from then on
    // Fifteen samples end at 300 ms. The first failing read is then at 320 ms and the fifth at 400
    // ms, which gives the TOGGLE@400 below.
    pedal.Samples(15);
    ASSERT_EQ(pedal.log, QStringList{"TOGGLE@100"});
    pedal.port->readError = ENODEV;
    pedal.Samples(50);
    EXPECT_EQ(pedal.log, (QStringList{"TOGGLE@100", "TOGGLE@400"}));
    EXPECT_EQ(pedal.owner.texts.Tip(ControlId::Foot),
              "LPT1: No such device. Reading the pedal failed; it counts as released.");
    EXPECT_EQ(pedal.owner.messages.size(), 1);
}

TEST(FootSwitch, AFailingReadIsSaidOnceAndIsNoPress) {
    Pedal pedal;
    pedal.Mode(ControlId::FootManual);
    pedal.Check(true);
    pedal.Samples(3);
    pedal.port->readError = EIO;
    pedal.Samples(200);
    EXPECT_EQ(pedal.owner.messages,
              QStringList{"Error occured during inportb while talking to PortTalk driver 5\n"});
    EXPECT_TRUE(pedal.log.isEmpty());

    // A port that recovers and fails again is said again.
    pedal.port->readError = 0;
    // One good read is enough to end the failure, so the next error counts as new and is announced
    // with its own number.
    pedal.Samples(1);
    pedal.port->readError = ENODEV;
    pedal.Samples(10);
    EXPECT_EQ(pedal.owner.messages.size(), 2);
    EXPECT_EQ(pedal.owner.messages.last(),
              "Error occured during inportb while talking to PortTalk driver 19\n");
    EXPECT_TRUE(pedal.log.isEmpty());
}

TEST(FootSwitch, AFailingWriteIsSaid) {
    Pedal pedal;
    pedal.Check(true);
    pedal.port->writeError = EIO;
    // Unchecking writes the zero to the port, and that write is the one that fails.
    pedal.Check(false);
    EXPECT_EQ(pedal.owner.messages,
              QStringList{"Error occured during outportb while talking to PortTalk driver 5"});
}

// A bench thread held up for longer than a period.
class LateTimers : public CManualTimerService {
public:
    // Adds the delay only to the time that is reported. The qualified call reaches the base clock
    // and avoids calling itself.
    TimePoint Now() const override { return CManualTimerService::Now() + late; }
    Duration late{};
};

TEST(FootSwitch, ALateBenchSkipsToTheNextSlotInsteadOfABurst) {
    FakeOwner owner;
    // The harness has a plain manual clock as a member, so this test wires up the switch by hand.
    // Empty actions will do, as two samples cannot make a press.
    LateTimers timers;
    CFootSwitch foot;
    auto p = std::make_unique<CFakeParallelPort>();
    CFakeParallelPort* port = p.get();
    foot.InitFootSwitch(&owner, &timers, std::move(p), {});
    owner.texts.SetChecked(ControlId::Foot, true);
    const auto start = timers.Now();
    foot.OnFootCheck();
    timers.late = 50ms;
    timers.Advance(20ms);  // the first sample, taken 50 ms late
    EXPECT_EQ(port->reads, 1);
    // The sample due at 20 ms sees the clock at 70 ms. The slots at 40 and 60 ms are dropped and
    // the next is 80 ms, still a multiple of the period from the check.
    EXPECT_EQ(timers.NextDeadline(), start + 80ms);
    timers.late = {};
    timers.Advance(60ms);
    EXPECT_EQ(port->reads, 2);
    EXPECT_EQ(timers.NextDeadline(), start + 100ms);
}

TEST(FootSwitch, PpdevOnAMissingDeviceSaysWhyAndFootStaysOff) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The directory exists but nothing is created under this name, so the real port class fails to
    // open it whatever hardware the machine has.
    const QString path = dir.filePath("parport0");
    Pedal pedal(std::make_unique<CPpdevPort>(path));
    const QString why = "LPT1 → " + path +
                        ": No such file or directory. No such device: load the parallel-port "
                        "modules (sudo modprobe -a parport_pc ppdev), or set ZELK_LPT1 to the "
                        "port's device.";
    // The tip is already there before FOOT is checked.
    EXPECT_EQ(pedal.owner.texts.Tip(ControlId::Foot), why + " The pedal counts as released.");
    pedal.Check(true);
    pedal.Samples(50);
    pedal.foot.Stop();
    EXPECT_EQ(pedal.owner.messages,
              (QStringList{CFootSwitch::OpenFailedMessage(), CFootSwitch::NoPedalMessage(why)}));
    EXPECT_FALSE(pedal.owner.texts.Checked(ControlId::Foot));
    EXPECT_TRUE(pedal.log.isEmpty());
}

// A bench whose wiring names no parallel port has no pedal: nothing to announce at start,
// and FOOT still refuses with the reason.
TEST(FootSwitch, ABenchWithoutAPedalSaysSoOnlyWhenAsked) {
    Pedal pedal(std::unique_ptr<CParallelPort>{});
    // A null port differs from one that fails to open: it leaves only a tip at start, and the
    // single message comes with the refusal.
    EXPECT_TRUE(pedal.owner.messages.isEmpty());
    EXPECT_EQ(pedal.owner.texts.Tip(ControlId::Foot), CFootSwitch::NoFootSwitch());
    EXPECT_EQ(pedal.foot.LptReady(), 0);
    pedal.Check(true);
    pedal.Samples(50);
    EXPECT_EQ(pedal.owner.messages,
              QStringList{CFootSwitch::NoPedalMessage(CFootSwitch::NoFootSwitch())});
    EXPECT_FALSE(pedal.owner.texts.Checked(ControlId::Foot));
    EXPECT_FALSE(pedal.foot.Sampling());
    EXPECT_TRUE(pedal.log.isEmpty());
}

}  // namespace

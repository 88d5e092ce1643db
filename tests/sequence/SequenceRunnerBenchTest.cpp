// The runner on the real bench thread, with its real timer service: the window's stop
// during a step, a run that has fallen far behind its schedule, and a run on the bench
// hub whose mask goes missing while the shutter is open.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <semaphore>
#include <set>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "controls/CControlTexts.h"
#include "controls/ControlId.h"
#include "hub/CBenchHub.h"
#include "platform/CBenchThread.h"
#include "sequence/CActionList.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/CSequenceRunner.h"
#include "tests/ScopedEnv.h"
#include "tests/controls/TextsOwner.h"
#include "tests/serial/PtyPeer.h"

using namespace std::chrono_literals;

namespace {

// The bench's timer service, keeping count of the timers still armed; with `behind` every
// deadline lies an hour in the past, as for a run that has fallen that far behind.
class WatchedTimers : public CTimerService {
public:
    WatchedTimers(CTimerService& real, bool behind) : real(real), behind(behind) {}
    TimePoint Now() const override { return real.Now(); }
    TimerId ArmAt(TimePoint deadline, Callback callback) override {
        auto id = std::make_shared<TimerId>(0);
        *id = real.ArmAt(behind ? deadline - 1h : deadline, [this, id, callback] {
            live.erase(*id);
            callback();
        });
        live.insert(*id);
        return *id;
    }
    void Cancel(TimerId id) override {
        live.erase(id);
        real.Cancel(id);
    }
    std::size_t Live() const { return live.size(); }

private:
    CTimerService& real;
    bool behind;
    std::set<TimerId> live;
};

// The first device call holds its step until the test lets it go.
class HeldDevices : public CRunnerDevices {
public:
    int ShowMask(const QString&) override { return Called(); }
    void ApplyUVText(const QString&) override { Called(); }
    void ApplyValveText(const QString&) override { Called(); }
    void ApplyPress(const QString&) override { Called(); }

    int Called() {
        if (++calls == 1) {
            entered.release();
            proceed.acquire();
        }
        return 1;
    }

    std::atomic<int> calls = 0;
    std::binary_semaphore entered{0};
    std::binary_semaphore proceed{0};
};

TEST(RunnerOnBench, StopFromTheWindowDuringAStepEndsTheRun) {
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "fallen behind" : "on time");
        CControlTexts controls;
        CActionList list;
        for (const char* kind : {"UV", "VALVE", "PRESS", "MASK"}) {
            CActionList::Row row;
            row.cells = {"1", kind, "x", "10", "/m.bmp"};
            row.checked = true;
            list.InsertRows(list.RowCount(), {row});
        }
        controls.SetText(ControlId::Cycles, QStringLiteral("100000"));
        HeldDevices devices;
        CSequenceRunner runner(controls, list, devices);
        CBenchThread bench;
        bench.Start();
        std::unique_ptr<WatchedTimers> timers;
        bench.Call([&] {
            timers = std::make_unique<WatchedTimers>(bench.Timers(), behind);
            runner.Attach(timers.get());
        });

        // The window presses "ACTION RUN" twice; the second press comes while the first
        // row's device call is under way, and must not wait for it.
        auto press = [&] {
            runner.NotePress();
            bench.Post([&] { runner.OnActionRun(); });
        };
        press();
        ASSERT_TRUE(devices.entered.try_acquire_for(10s));
        press();
        devices.proceed.release();

        bool running = true;
        std::size_t armed = 1;
        bench.Call([&] {
            running = runner.IsRunning();
            armed = timers->Live();
        });
        EXPECT_FALSE(running);
        EXPECT_EQ(armed, 0u);
        EXPECT_EQ(devices.calls, 1);
        EXPECT_EQ(controls.Text(ControlId::ActionRun), "Action:Stop");

        // The window closes: the run state is let go of on the bench before it stops.
        bench.Call([&] { runner.Shutdown(); });
        bench.Stop();
        EXPECT_EQ(devices.calls, 1);
    }
}

TEST(RunnerOnBench, PostedWorkIsNotStarvedByOverdueTimers) {
    // A sequence whose steps take longer than their slots re-arms for deadlines already
    // past; the bench must still serve what the window posts in between.
    CBenchThread bench;
    bench.Start();
    std::atomic<int> ticks = 0;
    std::atomic<int> ticksBeforePost = -1;
    std::function<void()> tick = [&] {
        if (++ticks == 3) {
            bench.Post([&] { ticksBeforePost = ticks.load(); });
        }
        if (ticks < 1000) {
            bench.Timers().ArmAt(bench.Timers().Now() - 1s, tick);
        }
    };
    bench.Post([&] { bench.Timers().ArmAfter(0ms, tick); });
    while (ticksBeforePost < 0) {
        bench.Call([] {});
    }
    EXPECT_LE(ticksBeforePost, 4);
    bench.Stop();
}

// The whole bench side, with the lamp on a pseudo-terminal: the mask of a running row is
// deleted while the shutter is open. The lamp is told to close, the status line names the
// mask, and once the mask is back the shutter opens again and the run goes on, whether
// ADD MASK takes it again or its file alone comes back to its place.
TEST(RunnerOnBench, HoldOnADeletedMaskClosesTheLampsShutter) {
    for (const bool byHand : {true, false}) {
        SCOPED_TRACE(byHand ? "ADD MASK" : "the file back");
        TextsOwner window;
        const HiddenPorts hidden;
        const ScopedEnv simulatedCard("ZELK_DAQ_SIM", "1");
        const ScopedEnv noPedal("ZELK_LPT1", "/nonexistent/parport");
        PtyPeer lamp;
        ShowPort(4, lamp.SlavePath());
        QTemporaryDir dir;
        const QString mask = QDir(dir.path()).filePath("a.bmp");
        const auto putMask = [&] {
            QFile file(mask);
            return file.open(QIODevice::WriteOnly) && file.write(QByteArray(64, 'm')) == 64;
        };
        ASSERT_TRUE(putMask());

        CActionList rows;
        for (const auto& [kind, name] : {std::pair{"UV", "ON"}, {"MASK", "a.bmp"}, {"UV", "OFF"}}) {
            CActionList::Row row;
            row.cells = {"1", kind, name, "100", kind == QLatin1String("MASK") ? mask : QString()};
            row.checked = true;
            rows.InsertRows(rows.RowCount(), {row});
        }
        window.texts.SetText(ControlId::Cycles, "1");
        CBenchHub hub(window.texts, rows, window);
        hub.Start();
        ASSERT_EQ(hub.Masks().AddMask(mask), 1);
        hub.Call([](CBenchHub&) {});
        // Its folder is watched from here on.
        hub.MaskHashes().Flush();

        QByteArray sent;
        const auto shutterCommands = [&] {
            sent += lamp.ReadAll();
            QByteArrayList commands;
            for (const QByteArray& line : sent.split('\r')) {
                if (line == "S1" || line == "S0") {
                    commands << line;
                }
            }
            return commands;
        };
        // The mask goes before the run reaches it.
        ASSERT_TRUE(QFile::remove(mask));
        EXPECT_EQ(hub.Masks().ReloadMask(mask), 0);
        hub.ActionRun();
        ASSERT_TRUE(ProcessUntil([&] { return shutterCommands().size() >= 2; }));
        EXPECT_EQ(shutterCommands(), (QByteArrayList{"S1", "S0"}));
        ASSERT_TRUE(ProcessUntil(
            [&] { return window.texts.Text(ControlId::Status) == "2 : mask missing: " + mask; }));
        EXPECT_TRUE(hub.IsRunActive());

        ASSERT_TRUE(putMask());
        if (byHand) {
            ASSERT_EQ(hub.Masks().AddMask(mask), 1);
        }
        ASSERT_TRUE(ProcessUntil([&] { return !hub.IsRunActive(); }));
        EXPECT_EQ(shutterCommands(), (QByteArrayList{"S1", "S0", "S1", "S0"}));
        EXPECT_EQ(window.texts.Text(ControlId::Status), "3 : OFF");
        EXPECT_EQ(hub.Masks().ShowMask(mask), 1);
        hub.Shutdown();
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <mutex>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "hub/CBenchHub.h"
#include "masks/CMaskProjector.h"
#include "sequence/CActionList.h"
#include "tests/ScopedEnv.h"
#include "tests/devices/valves/SimLog.h"
#include "tests/platform/RefusingTimers.h"
#include "tests/serial/PtyPeer.h"

namespace {

// The window as the bench sees it: the control texts, and the messages it was asked to
// show (from the bench thread).
class Window : public CDriverOwner {
public:
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString& text) override {
        const std::lock_guard lock(mutex);
        messages << text;
    }
    QStringList Messages() {
        const std::lock_guard lock(mutex);
        return messages;
    }
    CControlTexts texts;
    std::mutex mutex;
    QStringList messages;
};

// A bench on a lamp that the test plays, with no other instrument, through each start-up
// step; makeTimers as the hub takes it.
struct LampBench {
    explicit LampBench(CBenchThread::TimerMaker makeTimers = {})
        : hub(window.texts, rows, window, std::move(makeTimers)) {
        ShowPort(4, lamp.SlavePath());
        window.texts.SetText(ControlId::UvShutterTime, QStringLiteral("0"));
        window.texts.SetText(ControlId::Cycles, QStringLiteral("1"));
    }
    bool Start() {
        if (!hub.StartBench()) {
            return false;
        }
        hub.InitFootSwitch();
        hub.InitMasks();
        hub.OpenSerialPorts();
        hub.InitLamp();
        hub.InitPressure();
        hub.AttachValves();
        hub.Call([](CBenchHub&) {});
        return true;
    }
    // One UV ON row of the given TIME.
    void UvRow(const char* ms) {
        rows.InsertRow(0, QStringLiteral("1"));
        rows.SetCell(0, CActionList::ColAction, QStringLiteral("UV"));
        rows.SetCell(0, CActionList::ColName, QStringLiteral("ON"));
        rows.SetCell(0, CActionList::ColTime, QString::fromLatin1(ms));
        rows.SetChecked(0, true);
    }
    // What the lamp received since the last call, once it ends with tail.
    QByteArray Next(const QByteArray& tail) {
        QByteArray fresh;
        ProcessUntil([&] {
            fresh += lamp.ReadAll();
            return fresh.endsWith(tail);
        });
        return fresh;
    }

    const HiddenPorts hidden;
    PtyPeer lamp;
    const ScopedEnv simulatedCard{"ZELK_DAQ_SIM", "1"};
    const ScopedEnv noPedal{"ZELK_LPT1", "/nonexistent/parport"};
    Window window;
    CActionList rows;
    CBenchHub hub;
};

// The whole bench side without a widget: every start-up step, a request from a button
// to the lamp's port, a lost link, and the teardown.
TEST(BenchHub, RunsTheBenchWithoutAWindow) {
    LampBench bench;
    Window& window = bench.window;
    CBenchHub& hub = bench.hub;
    ASSERT_TRUE(bench.Start());
    EXPECT_EQ(window.texts.Text(ControlId::UvCom), "COM4");
    EXPECT_EQ(window.texts.Text(ControlId::PressCom), "FAIL");
    EXPECT_EQ(window.texts.Text(ControlId::DeviceId), "Dev1");
    EXPECT_EQ(window.texts.Text(ControlId::kValveButtons[0]), "F");
    // Each device control's tooltip says what it reached, or why not.
    EXPECT_EQ(window.texts.Tip(ControlId::UvCom), "COM4 → " + bench.lamp.SlavePath());
    EXPECT_TRUE(window.texts.Tip(ControlId::PressCom).startsWith("COM3: hidden"));
    EXPECT_EQ(window.texts.Tip(ControlId::DeviceId), "Dev1: the simulated card");
    EXPECT_EQ(window.texts.Tip(ControlId::DeviceRun), "Dev1: the simulated card");
    EXPECT_TRUE(window.texts.Tip(ControlId::Foot).startsWith("LPT1 → /nonexistent/parport:"));

    // "MANUAL" and a valve click, as the window posts them.
    hub.Post([](CBenchHub& h) { h.Uv().ToggleShutter(); });
    hub.Post([](CBenchHub& h) { h.Valves().ToggleValve(0, 0); });
    hub.Call([](CBenchHub&) {});
    EXPECT_EQ(bench.lamp.ReadAll(), QByteArray("S1\r"));
    EXPECT_EQ(window.texts.Text(ControlId::UvManual), "Opened");
    EXPECT_EQ(window.texts.Text(ControlId::kValveButtons[0]), "O");

    // The lamp's adapter is pulled out: its button says so.
    bench.lamp.Unplug();
    ASSERT_TRUE(ProcessUntil([&] { return window.texts.Text(ControlId::UvCom) == "COM FAIL!"; }));
    EXPECT_TRUE(window.texts.Tip(ControlId::UvCom)
                    .startsWith("COM4 → " + bench.lamp.SlavePath() + ": the device went away"));
    hub.Call([](CBenchHub& h) { EXPECT_EQ(h.PortSettings(ControlId::UvCom).opened, 0); });
    hub.Shutdown();
    EXPECT_EQ(window.Messages().size(), 1);  // the pedal's port, once
}

// A bench whose timer cannot be made does not start: the operator hears why, and no
// device is touched.
TEST(BenchHub, NoTimerNoBench) {
    LampBench bench([] { return std::make_unique<RefusingTimers>("timerfd_create: No memory"); });
    EXPECT_FALSE(bench.Start());
    const QStringList told = bench.window.Messages();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("timerfd_create: No memory")) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains("The bench is not started")) << told[0].toStdString();
    bench.hub.Shutdown();
    EXPECT_EQ(bench.window.texts.Text(ControlId::UvCom), "");
}

// A deadline the timers refuse: the run that waits on it stops and the shutter closes at
// once, and so does an AUTO whose close could not be armed. The operator is told once.
TEST(BenchHub, ATimerThatRefusesToArmStopsTheRunAndClosesTheShutter) {
    std::atomic<bool> refuse = false;
    LampBench bench([&refuse] { return std::make_unique<RefusingTimers>(QString(), &refuse); });
    ASSERT_TRUE(bench.Start());
    bench.UvRow("600000");
    bench.hub.Post([](CBenchHub& h) { h.Uv().ToggleShutter(); });
    ASSERT_EQ(bench.Next("S1\r"), "S1\r");

    refuse = true;
    bench.hub.ActionRun();
    EXPECT_EQ(bench.Next("S0\r"), "S0\r");
    bench.hub.Call([](CBenchHub&) {});
    EXPECT_FALSE(bench.hub.IsRunActive());
    EXPECT_FALSE(bench.hub.ShutterBelievedOpen());

    bench.window.texts.SetText(ControlId::UvShutterTime, QStringLiteral("1500"));
    bench.hub.Post([](CBenchHub& h) { h.Uv().AutoExpose(); });
    EXPECT_EQ(bench.Next("S0\r"), "S1\rS0\r");
    bench.hub.Call([](CBenchHub&) {});
    const QStringList told = bench.window.Messages();
    ASSERT_EQ(told.size(), 2) << told.join("|").toStdString();  // the pedal's port, then this
    EXPECT_EQ(told[1].toStdString(),
              "The bench's timer failed (timerfd_settime: Invalid argument): no sequence step "
              "and no shutter close after AUTO can be timed. The run was stopped. The shutter "
              "was closed. Close ZELK Lite and start it again.");
}

// The lamp's adapter pulled out in the middle of a run: the run stops, and the operator
// hears that the shutter may be open and on which row.
TEST(BenchHub, ALostLampLinkStopsTheRunAndNamesTheRow) {
    LampBench bench;
    ASSERT_TRUE(bench.Start());
    bench.UvRow("600000");
    bench.hub.ActionRun();
    ASSERT_TRUE(bench.Next("S1\r").endsWith("S1\r"));
    bench.lamp.Unplug();
    ASSERT_TRUE(ProcessUntil([&] { return bench.window.Messages().size() == 2; }));
    EXPECT_EQ(bench.window.Messages()[1].toStdString(),
              "Lamp link lost: the shutter may be open.\nThe run was stopped at row 1 (ON).");
    EXPECT_FALSE(bench.hub.IsRunActive());
    EXPECT_EQ(bench.window.texts.Text(ControlId::UvCom), "COM FAIL!");
}

// What the valves do when the program ends, as ZELK_VALVES_AT_EXIT says: kept by default
// (a normally closed bench stays as the run left it), or every port written off before
// the card closes. A value the program does not know keeps them.
TEST(BenchHub, ValvesAtExitFollowTheSetting) {
    const QList<std::pair<QByteArray, bool>> cases = {
        {QByteArray(), false}, {"keep", false}, {"off", true}, {"OFF", false}};
    for (const auto& [setting, off] : cases) {
        SCOPED_TRACE(setting.isNull() ? "unset" : setting.constData());
        const HiddenPorts hidden;
        const SimLog log;
        const ScopedEnv noPedal("ZELK_LPT1", "/nonexistent/parport");
        ScopedEnv atExit("ZELK_VALVES_AT_EXIT");
        if (!setting.isNull()) {
            atExit.Set(setting);
        }
        Window window;
        CActionList rows;
        {
            CBenchHub hub(window.texts, rows, window);
            hub.StartBench();
            hub.AttachValves();
            hub.Call([](CBenchHub& h) {
                h.Valves().ToggleValve(0, 1);
                h.Valves().ToggleValve(3, 7);
            });
            ASSERT_EQ(log.Writes().size(), 2);
            hub.Shutdown();
        }
        QList<SimWrite> atClose = log.Writes().mid(2);
        if (off) {
            EXPECT_EQ(atClose, (QList<SimWrite>{W(0, "00000000"), W(1, "00000000"),
                                                W(2, "00000000"), W(3, "00000000")}));
            EXPECT_EQ(window.texts.Text(ControlId::kValveButtons[31]), "F");
        } else {
            EXPECT_TRUE(atClose.isEmpty());
        }
    }
}

// What a projector was asked, in order: "show <path>" or "blank".
class FakeProjector : public CMaskProjector {
public:
    void ShowMask(const QString& path) override { calls << "show " + path; }
    void Blank() override { calls << QStringLiteral("blank"); }
    QStringList calls;  // bench thread until the hub's Call returns
};

// A MASK row reaches the projector only once the store has its mask, so a mask the store
// lost changes nothing on the device; the end of a run darkens it and ends the window's
// following of the run.
TEST(BenchHub, ProjectsStoredMasksAndDarkensWhenTheRunStops) {
    QTemporaryDir dir;
    const QString known = dir.filePath("a.bmp");
    QFile file(known);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Window window;
    CActionList rows;
    FakeProjector projector;
    std::vector<int> followed;
    CBenchHub hub(window.texts, rows, window);
    hub.SetProjector(&projector);
    hub.FollowRun([&](int row) { followed.push_back(row); });
    hub.StartBench();
    hub.InitMasks();
    ASSERT_EQ(hub.Masks().AddMask(known), 1);
    hub.Call([&](CBenchHub& h) {
        EXPECT_EQ(h.ShowMask(known), 1);
        EXPECT_EQ(h.ShowMask(dir.filePath("b.bmp")), 0);
        h.RowExecuted(3);
        h.Runner().StartRun();
        h.Runner().StopRun();
    });
    EXPECT_EQ(projector.calls, (QStringList{"show " + known, "blank"}));
    EXPECT_EQ(followed, (std::vector<int>{3, -1}));
    hub.Shutdown();
}

}  // namespace

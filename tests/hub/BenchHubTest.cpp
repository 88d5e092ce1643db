#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <mutex>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "hub/CBenchHub.h"
#include "masks/CMaskProjector.h"
#include "sequence/CActionList.h"
#include "tests/ScopedEnv.h"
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
    CControlTexts texts;
    std::mutex mutex;
    QStringList messages;
};

// The whole bench side without a widget: every start-up step, a request from a button
// to the lamp's port, a lost link, and the teardown.
TEST(BenchHub, RunsTheBenchWithoutAWindow) {
    const HiddenPorts hidden;
    PtyPeer lamp;
    ShowPort(4, lamp.SlavePath());
    const ScopedEnv simulatedCard("ZELK_DAQ_SIM", "1");
    const ScopedEnv noPedal("ZELK_LPT1", "/nonexistent/parport");
    Window window;
    window.texts.SetText(ControlId::UvShutterTime, QStringLiteral("0"));
    CActionList rows;
    {
        CBenchHub hub(window.texts, rows, window);
        hub.StartBench();
        hub.InitFootSwitch();
        hub.InitMasks();
        hub.OpenSerialPorts();
        hub.InitLamp();
        hub.InitPressure();
        hub.AttachValves();
        hub.Call([](CBenchHub&) {});
        EXPECT_EQ(window.texts.Text(ControlId::UvCom), "COM4");
        EXPECT_EQ(window.texts.Text(ControlId::PressCom), "FAIL");
        EXPECT_EQ(window.texts.Text(ControlId::DeviceId), "Dev1");
        EXPECT_EQ(window.texts.Text(ControlId::kValveButtons[0]), "F");

        // "MANUAL" and a valve click, as the window posts them.
        hub.Post([](CBenchHub& h) { h.Uv().ToggleShutter(); });
        hub.Post([](CBenchHub& h) { h.Valves().ToggleValve(0, 0); });
        hub.Call([](CBenchHub&) {});
        EXPECT_EQ(lamp.ReadAll(), QByteArray("S1\r"));
        EXPECT_EQ(window.texts.Text(ControlId::UvManual), "Opened");
        EXPECT_EQ(window.texts.Text(ControlId::kValveButtons[0]), "O");

        // The lamp's adapter is pulled out: its button says so.
        lamp.Unplug();
        ASSERT_TRUE(
            ProcessUntil([&] { return window.texts.Text(ControlId::UvCom) == "COM FAIL!"; }));
        hub.Call([](CBenchHub& h) { EXPECT_EQ(h.PortSettings(ControlId::UvCom).opened, 0); });
    }
    const std::lock_guard lock(window.mutex);
    EXPECT_EQ(window.messages.size(), 1);  // the pedal's port, once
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

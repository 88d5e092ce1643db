#include <gtest/gtest.h>

#include <QStringList>
#include <mutex>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "hub/CBenchHub.h"
#include "sequence/CActionList.h"
#include "tests/ScopedEnv.h"
#include "tests/devices/valves/SimLog.h"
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

}  // namespace

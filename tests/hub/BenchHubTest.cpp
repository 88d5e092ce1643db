#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "devices/valves/ValveText.h"
#include "hub/CBenchHub.h"
#include "hub/CMaskHashes.h"
#include "masks/CMaskProjector.h"
#include "platform/CLogWriter.h"
#include "platform/CManualTimerService.h"
#include "platform/MonotonicTime.h"
#include "sequence/CActionList.h"
#include "tests/Said.h"
#include "tests/ScopedEnv.h"
#include "tests/devices/valves/SimLog.h"
#include "tests/hub/LampBench.h"
#include "tests/platform/RefusingTimers.h"
#include "tests/serial/PtyPeer.h"

namespace {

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
    // The pedal's port, then, once, the shutter MANUAL left open.
    EXPECT_EQ(window.Messages(), (QStringList{window.Messages().value(0),
                                              "Lamp link lost: the shutter may be open."}));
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
    // No lamp driver was made, so none can have opened the shutter.
    EXPECT_FALSE(bench.hub.ShutterBelievedOpen());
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

// The timers fail while the lamp is unplugged: the close that could not go out is not
// told as done.
TEST(BenchHub, ATimerFaultWithTheLampAwayDoesNotSayTheShutterClosed) {
    std::atomic<bool> refuse = false;
    LampBench bench([&refuse] { return std::make_unique<RefusingTimers>(QString(), &refuse); });
    ASSERT_TRUE(bench.Start());
    bench.hub.Post([](CBenchHub& h) { h.Uv().ToggleShutter(); });
    ASSERT_EQ(bench.Next("S1\r"), "S1\r");
    bench.lamp.Unplug();
    ASSERT_TRUE(ProcessUntil([&] { return bench.window.Messages().size() == 2; }));

    refuse = true;
    bench.UvRow("600000");
    bench.hub.ActionRun();
    ASSERT_TRUE(ProcessUntil([&] { return bench.window.Messages().size() == 3; }));
    EXPECT_EQ(bench.window.Messages()[2].toStdString(),
              "The bench's timer failed (timerfd_settime: Invalid argument): no sequence step "
              "and no shutter close after AUTO can be timed. The run was stopped. The shutter "
              "may be open: its close waits for the lamp's link, which is closed. Close ZELK "
              "Lite and start it again.");
    EXPECT_TRUE(bench.hub.ShutterBelievedOpen());
}

// The lamp's adapter pulled out in the middle of a run: the run stops, and the operator
// hears that the shutter may be open and on which row.
TEST(BenchHub, ALostLampLinkStopsTheRunAndNamesTheRow) {
    LampBench bench;
    ASSERT_TRUE(bench.Start());
    ASSERT_TRUE(bench.RunsUvOn());
    bench.lamp.Unplug();
    ASSERT_TRUE(ProcessUntil([&] { return bench.window.Messages().size() == 2; }));
    EXPECT_EQ(bench.window.Messages()[1].toStdString(),
              "Lamp link lost: the shutter may be open.\nThe run was stopped at row 1 (ON).");
    EXPECT_FALSE(bench.hub.IsRunActive());
    EXPECT_EQ(bench.window.texts.Text(ControlId::UvCom), "COM FAIL!");
}

// The row the operator hears of is the one the run was on, whatever its NAME holds: an
// empty NAME is still that row, and blanks at the NAME's end are not shown.
TEST(BenchHub, ALostLampLinkNamesTheRowWhateverItsName) {
    const struct {
        const char* name;
        const char* where;
    } cases[] = {
        {"", "The run was stopped at row 1."},
        {"OFF  ", "The run was stopped at row 1 (OFF)."},
        {" : x", "The run was stopped at row 1 ( : x)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LampBench bench;
        ASSERT_TRUE(bench.Start());
        bench.UvRow("600000");
        bench.rows.SetCell(0, CActionList::ColName, QString::fromLatin1(c.name));
        bench.hub.ActionRun();
        ASSERT_TRUE(ProcessUntil([&] {
            return bench.window.texts.Text(ControlId::Status) == "1 : " + QString(c.name);
        }));
        bench.lamp.Unplug();
        ASSERT_TRUE(ProcessUntil([&] { return bench.window.Messages().size() == 2; }));
        EXPECT_EQ(bench.window.Messages()[1],
                  "Lamp link lost: the shutter may be open.\n" + QString(c.where));
        EXPECT_FALSE(bench.hub.IsRunActive());
    }
}

// The lamp's link lost outside a run: the operator hears at once that the shutter may be
// open, once, while the bench left it open; a shutter it closed says nothing.
TEST(BenchHub, ALampLinkLostOutsideARunSaysSoWhileTheShutterMayBeOpen) {
    const struct {
        const char* name;
        std::function<void(CBenchHub&)> run;
        const char* sent;
        bool told;
    } cases[] = {
        {"open by MANUAL", [](CBenchHub& h) { h.Uv().ToggleShutter(); }, "S1\r", true},
        {"open by AUTO, its close pending",
         [](CBenchHub& h) {
             h.Uv().SetShutter(0);
             h.Uv().AutoExpose();
         },
         "S1\r", true},
        {"closed by MANUAL",
         [](CBenchHub& h) {
             h.Uv().ToggleShutter();
             h.Uv().ToggleShutter();
         },
         "S0\r", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Said said;
        LampBench bench;
        bench.window.texts.SetText(ControlId::UvShutterTime, QStringLiteral("600000"));
        ASSERT_TRUE(bench.Start());
        bench.hub.Post(c.run);
        ASSERT_TRUE(bench.Next(c.sent).endsWith(c.sent));
        bench.lamp.Unplug();
        ASSERT_TRUE(
            ProcessUntil([&] { return bench.window.texts.Text(ControlId::UvCom) == "COM FAIL!"; }));
        bench.hub.Call([](CBenchHub&) {});
        const QStringList want =
            c.told ? QStringList{"Lamp link lost: the shutter may be open."} : QStringList{};
        EXPECT_EQ(bench.window.Messages().mid(1), want);  // after the pedal's port
        EXPECT_EQ(Said::Count("Lamp link lost: the shutter may be open."), want.size());
        bench.hub.Shutdown();
    }
}

// AUTO 1500, the lamp unplugged at 300 ms and plugged back at 1.9 s, then COM and OK: the
// close that fell due meanwhile was kept, MANUAL showed the shutter open, and the close is
// the first thing the lamp hears.
TEST(BenchHub, ACloseThatFellDueWhileTheLampWasAwayIsTheFirstThingItHears) {
    CManualTimerService* clock = nullptr;
    LampBench bench([&clock] {
        auto timers = std::make_unique<CManualTimerService>();
        clock = timers.get();
        return timers;
    });
    // The clock is the bench thread's: moved there, as its timerfd would.
    const auto advance = [&](std::chrono::milliseconds by) {
        bench.hub.Call([&](CBenchHub&) { clock->Advance(by); });
    };
    ASSERT_TRUE(bench.Start());
    advance(std::chrono::seconds(2));  // past the start-up poll
    bench.Next("CNTQ\r");
    bench.window.texts.SetText(ControlId::UvShutterTime, QStringLiteral("1500"));
    bench.hub.Call([](CBenchHub& h) { h.Uv().AutoExpose(); });
    EXPECT_EQ(bench.lamp.ReadAll(), "S1\r");

    advance(std::chrono::milliseconds(300));
    bench.lamp.Unplug();
    ASSERT_TRUE(ProcessUntil([&] { return bench.window.Messages().size() == 2; }));
    EXPECT_EQ(bench.window.Messages()[1], "Lamp link lost: the shutter may be open.");
    EXPECT_EQ(bench.window.texts.Text(ControlId::UvStatus), "Lamp Status: no lamp link");
    advance(std::chrono::milliseconds(1200));  // the close falls due at 1500 ms
    bench.hub.Call([](CBenchHub& h) { EXPECT_TRUE(h.Uv().CloseKept()); });
    EXPECT_TRUE(bench.hub.ShutterBelievedOpen());
    EXPECT_EQ(bench.window.texts.Text(ControlId::UvManual), "Opened");
    EXPECT_TRUE(bench.window.texts.Tip(ControlId::UvManual).contains("could not be sent"));

    advance(std::chrono::milliseconds(400));
    PtyPeer back;
    ShowPort(4, back.SlavePath());
    bench.hub.Call([](CBenchHub& h) {
        h.ReopenLink(ControlId::UvCom, h.PortSettings(ControlId::UvCom));
        h.Uv().QueryStatus();
    });
    EXPECT_EQ(bench.window.texts.Text(ControlId::UvCom), "COM4");
    EXPECT_EQ(bench.window.texts.Text(ControlId::UvStatus), "Lamp Status: IDLE");
    EXPECT_EQ(back.ReadAll(), "S0\rINP\r");
    EXPECT_FALSE(bench.hub.ShutterBelievedOpen());
    EXPECT_EQ(bench.window.texts.Text(ControlId::UvManual), "Closed");
    EXPECT_EQ(bench.window.Messages().size(), 2);
}

// A lamp that stopped reading while the bench sent it far more than its terminal holds,
// opens among it: on the way out what was not sent is thrown away, and the close is the
// next thing the lamp reads. Before it come only the bytes already in the lamp's own
// input buffer (the pseudo-terminal's line discipline: 4 KiB), which no sender takes back.
TEST(BenchHub, TheWayOutsCloseComesBeforeTheBacklogOfAStalledLamp) {
    LampBench bench;
    ASSERT_TRUE(bench.Start());
    // 160 KB: the terminal takes some 68 KB, the rest waits in the program.
    bench.hub.Call([](CBenchHub& h) {
        for (int i = 0; i < 20000; ++i) {
            h.Uv().SetShutter(1);
            h.Uv().ReadIntensity();
        }
    });
    const Said said;
    bench.hub.Shutdown();
    // The program's end of the terminal is closed: all the lamp is to read is there.
    const QByteArray read = bench.lamp.ReadAll();
    ASSERT_TRUE(read.endsWith("S0\r")) << read.size() << " bytes, ending " << read.right(16).data();
    EXPECT_EQ(read.count("S0\r"), 1);
    EXPECT_LE(read.size() - 3, 4096);
    EXPECT_EQ(Said::Count("the shutter may be open"), 0) << Said::Lines().join('\n').toStdString();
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
            hub.Start();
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

// One line of the record in a few words, for comparing a run with what it should be.
QString Describe(const QJsonObject& o) {
    const QString event = o["event"].toString();
    if (event == "row" && o.contains("valves")) {
        // A VALVE row's text is its image's own when the line leaves it out.
        const QByteArray hex = QByteArray::fromHex(o["valves"].toString().toLatin1());
        const ValveText::Image image = {std::uint8_t(hex.at(0)), std::uint8_t(hex.at(1)),
                                        std::uint8_t(hex.at(2)), std::uint8_t(hex.at(3))};
        return QString("row %1 VALVE %2 %3")
            .arg(o["row"].toInt())
            .arg(o.contains("value") ? o["value"].toString() : ValveText::Format(image),
                 o["valves"].toString());
    }
    if (event == "row") {
        return QString("row %1 %2 %3")
            .arg(o["row"].toInt())
            .arg(o["kind"].toString(), o["value"].toString());
    }
    if (event == "shutter" || event == "setpoint") {
        return event + ' ' + o["command"].toString();
    }
    if (event == "action") {
        return "action " + o["action"].toString() +
               (o["value"].toString().isEmpty() ? "" : " " + o["value"].toString());
    }
    if (event == "valves") {
        return QString("valves %1 %2 %3")
            .arg(o["port"].toInt())
            .arg(o["lines"].toString(), o["image"].toString());
    }
    if (event == "reading") {
        return "reading " + o["input"].toString() + ' ' + o["output"].toString();
    }
    if (event == "fault") {
        return "fault " + o["fault"].toString() +
               (o.contains("link") ? " " + o["link"].toString() : "");
    }
    if (event == "end") {
        return "end " + o["cause"].toString();
    }
    return event;
}

// Three runs against pseudo-terminal instruments, recorded line by line: the first holds
// on a missing mask until the operator stops it; the second, of rows no longer saved,
// loses its lamp and stops; the third, without the lamp, runs to its end.
TEST(BenchHub, RecordsEveryRunLineByLine) {
    const HiddenPorts hidden;
    PtyPeer lamp;
    PtyPeer pressure;
    ShowPort(4, lamp.SlavePath());
    ShowPort(3, pressure.SlavePath());
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const ScopedEnv simulatedCard("ZELK_DAQ_SIM", "1");
    const ScopedEnv noPedal("ZELK_LPT1", "/nonexistent/parport");
    const QString folder = state.filePath("zelk-lite/runs");
    Window window;
    window.texts.SetText(ControlId::UvShutterTime, QStringLiteral("0"));
    window.texts.SetText(ControlId::Cycles, QStringLiteral("1"));
    CActionList rows;
    rows.InsertRows(
        0, {Row("UV", "ON", "10"), Row("VALVE", "[10000000][00000000][00000001][00000000]", "10"),
            Row("PRESS", "2.00", "10"), Row("UV", "ON", "10", false), Row("UV", "OFF", "10"),
            Row("MASK", "ring.bmp", "10", true, "/nonexistent/ring.bmp")});
    {
        CBenchHub hub(window.texts, rows, window);
        ASSERT_TRUE(hub.Start());
        const QByteArray sha(64, 'a');
        hub.Post([sha](CBenchHub& h) { h.SetSequenceFile("/bench/seq one.log", sha); });

        hub.ActionRun();
        // The controller answers the setpoint as it would, with its two readings.
        QByteArray heard;
        ASSERT_TRUE(ProcessUntil([&] {
            heard += pressure.ReadAll();
            return heard.contains("A4266\r");
        }));
        pressure.Write("A +014.70 +002.00\r");
        ASSERT_TRUE(
            ProcessUntil([&] { return window.texts.Text(ControlId::PressInput) == "014.70"; }));
        ASSERT_TRUE(ProcessUntil([&] {
            const QList<QJsonObject> r = Records(folder);
            return std::any_of(r.begin(), r.end(), [](const QJsonObject& o) {
                return Describe(o) == "fault mask missing";
            });
        }));
        hub.ActionRun();
        ASSERT_TRUE(
            ProcessUntil([&] { return window.texts.Text(ControlId::ActionRun) == "Action:Stop"; }));

        // The rows change: the record no longer names the file. The run holds on the mask
        // again, and the lamp's adapter is pulled out: the bench stops the run.
        hub.Post([](CBenchHub& h) { h.SetSequenceFile({}, {}); });
        hub.ActionRun();
        ASSERT_TRUE(ProcessUntil([&] {
            const QList<QJsonObject> r = Records(folder);
            return std::count_if(r.begin(), r.end(), [](const QJsonObject& o) {
                       return Describe(o) == "fault mask missing";
                   }) == 2;
        }));
        lamp.Unplug();
        ASSERT_TRUE(ProcessUntil([&] { return !hub.IsRunActive(); }));

        rows.DeleteRow(5);
        hub.ActionRun();
        ASSERT_TRUE(ProcessUntil([&] {
            const QList<QJsonObject> r = Records(folder);
            return !r.isEmpty() && r.last()["event"] == "end" && r.last()["cause"] == "completed";
        }));
    }

    const QList<QJsonObject> record = Records(folder);
    ASSERT_FALSE(record.isEmpty());
    QStringList seen;
    qint64 lastMono = 0;
    qint64 lastSched = 0;
    qint64 origin = 0;
    // Each line carries the id of the run it belongs to, made at its header, or a row line
    // its header's key; no two runs share one.
    QStringList runIds;
    QString key;
    int cycle = 0;
    for (const QJsonObject& o : record) {
        if (o["event"] == "run") {
            EXPECT_FALSE(runIds.contains(o["run"].toString()));
            runIds << o["run"].toString();
            key = o["key"].toString();
            EXPECT_EQ(key, runIds.last().left(8));
            EXPECT_EQ(o["record"].toInt(), 2);
            origin = o["origin_ns"].toInteger();
            EXPECT_GE(origin, o["mono_ns"].toInteger() - 1000000000);
            EXPECT_LE(origin, o["mono_ns"].toInteger());
            cycle = 0;
            EXPECT_EQ(o["host"].toString(), QSysInfo::machineHostName());
            EXPECT_EQ(o["lamp"].toString(), "LC8");
            EXPECT_EQ(o["exposure_ms"].toString(), "0");
            EXPECT_EQ(o["psi"].toDouble(), 2.0);
            EXPECT_TRUE(o["masks"].isArray());
        }
        ASSERT_FALSE(runIds.isEmpty());
        const bool row = o["event"] == "row";
        EXPECT_EQ(row ? o["key"].toString() : o["run"].toString(), row ? key : runIds.last())
            << qPrintable(Describe(o));
        // The mask is asked for again every second: each attempt is a row, its fault noted
        // once.
        const bool retry = Describe(o) == "row 6 MASK /nonexistent/ring.bmp" && !seen.isEmpty() &&
                           (seen.last() == "fault mask missing" || seen.last() == Describe(o));
        if (!retry) {
            seen << Describe(o);
        }
        // A row's moment is its step's start: its slot's, from the run's origin, and how
        // late it came.
        const qint64 sched = origin + std::llround(o["t"].toDouble() * 1e6);
        const qint64 mono = row ? sched + o["late"].toInteger() : o["mono_ns"].toInteger();
        EXPECT_GE(mono, lastMono) << qPrintable(Describe(o));
        lastMono = mono;
        EXPECT_EQ(o.contains("wall"), !row) << qPrintable(Describe(o));
        if (!row) {
            EXPECT_TRUE(o["wall"].toString().endsWith('Z')) << qPrintable(Describe(o));
        } else {
            // Each row's slot starts at least its predecessor's TIME after it, and the row
            // acts once its slot has begun; a single cycle is said once, at its first row.
            EXPECT_GE(o["late"].toInteger(), 0);
            if (o["row"].toInt() > 1) {
                EXPECT_GE(sched - lastSched, 10000000) << qPrintable(Describe(o));
            } else {
                EXPECT_GE(sched - origin, 0);
            }
            EXPECT_EQ(o.contains("cycle"), cycle == 0) << qPrintable(Describe(o));
            cycle = o.contains("cycle") ? o["cycle"].toInt() : cycle;
            EXPECT_EQ(cycle, 1);
            lastSched = sched;
        }
    }
    // The reading comes whenever the controller answers, after the setpoint.
    const qsizetype setpoint = seen.indexOf("setpoint A4266");
    const qsizetype reading = seen.indexOf("reading 014.70 002.00");
    ASSERT_GE(setpoint, 0);
    EXPECT_GT(reading, setpoint);
    seen.removeAt(reading);
    // Rows 2 to 5 once the card holds the row's image: each port is written again, the
    // writes the card took as the row asked in the row's line.
    const QStringList rowsTwoToFive = {
        "row 2 VALVE [10000000][00000000][00000001][00000000] 01008000",
        "row 3 PRESS 2.00",
        "setpoint A4266",
        "row 5 UV OFF",
    };
    const QStringList want =
        QStringList{
            "run",
            "row 1 UV ON",
            "shutter S1",
            "row 2 VALVE [10000000][00000000][00000001][00000000] 01008000",
            "row 3 PRESS 2.00",
            "setpoint A4266",
            "row 5 UV OFF",
            "shutter S0",
            "row 6 MASK /nonexistent/ring.bmp",
            "fault mask missing",
            "fault stopped by the operator",
            "end stopped by the operator",
            "run",
            "row 1 UV ON",
            "shutter S1",
        } +
        rowsTwoToFive +
        QStringList{
            "shutter S0",
            "row 6 MASK /nonexistent/ring.bmp",
            "fault mask missing",
            "fault link lost lamp",
            "end stopped by a fault",
            // The lamp's link is gone: its rows run and write nothing.
            "run",
            "row 1 UV ON",
        } +
        // Its UV OFF could not reach the lamp either: the run ends with its shutter open.
        rowsTwoToFive + QStringList{"fault the run ended with its shutter open", "end completed"};
    EXPECT_EQ(seen, want) << qPrintable(seen.join(QStringLiteral("\n")));

    EXPECT_EQ(runIds.size(), 3);
    const QJsonObject first = record.first();
    // The valves as the card held them at the start, every one off; the mask the list
    // names, whose file is not there to hash.
    EXPECT_EQ(first["valves"].toString(), "all off");
    EXPECT_EQ(QJsonDocument(first["masks"].toArray()).toJson(QJsonDocument::Compact),
              R"([{"path":"/nonexistent/ring.bmp","sha256":null}])");
    EXPECT_EQ(first["version"].toString(), "0.5");
    EXPECT_FALSE(first["user"].toString().isEmpty());
    EXPECT_EQ(first["file"].toString(), "/bench/seq one.log");
    EXPECT_EQ(first["sha256"].toString(), QString(64, 'a'));
    EXPECT_EQ(first["cycles"].toInt(), 1);
    EXPECT_EQ(first["script"].toBool(), false);
    const QJsonObject second = *std::find_if(
        record.begin() + 1, record.end(), [](const QJsonObject& o) { return o["event"] == "run"; });
    EXPECT_EQ(second["file"].toString(), "unsaved");
    EXPECT_FALSE(second.contains("sha256"));
    const QJsonObject lost = *std::find_if(record.begin(), record.end(), [](const QJsonObject& o) {
        return o["fault"] == "link lost";
    });
    EXPECT_TRUE(lost["reason"].toString().startsWith("COM4"))
        << qPrintable(lost["reason"].toString());
    EXPECT_EQ(record.last()["rows"].toInt(), 4);
}

// The shell lines of the README's jq examples, as written: the day's file, then each jq
// command with its continued lines.
QStringList ReadmeJqExamples(QString* day) {
    QFile readme(QStringLiteral(ZELK_README));
    if (!readme.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype from = text.indexOf("```sh\n", text.indexOf("To read it with `jq`"));
    const qsizetype to = text.indexOf("\n```", from + 6);
    QStringList commands;
    for (const QString& line : text.mid(from + 6, to - from - 6).split('\n')) {
        if (line.startsWith("day=")) {
            *day = line;
        } else if (line.startsWith("jq ")) {
            commands << line;
        } else if (line.startsWith(' ') && !commands.isEmpty()) {
            commands.last() += '\n' + line;
        }
    }
    return commands;
}

// A record the bench wrote of a short run of two cycles, read with the README's jq
// examples exactly as they stand there, in the user's own record folder (a home of the
// test's): each row comes out with its run, kind, text and lateness, and each exposure
// with its length.
TEST(BenchHub, TheReadmesJqExamplesReadARealRun) {
#if defined(__SANITIZE_THREAD__)
    // The shells it starts are forks of a process whose bench thread runs: ThreadSanitizer
    // then loses the hand-overs it saw and reports the bench's next request as a race. The
    // test reads the README; the threads are tested elsewhere.
    GTEST_SKIP() << "forks a threaded process";
#endif
    const QString jq = QStandardPaths::findExecutable("jq");
    ASSERT_FALSE(jq.isEmpty()) << "jq is not installed (./setup.sh --test installs it)";
    QString dayLine;
    const QStringList commands = ReadmeJqExamples(&dayLine);
    ASSERT_FALSE(dayLine.isEmpty());
    ASSERT_EQ(commands.size(), 4) << qPrintable(commands.join("\n"));
    QTemporaryDir home;
    const ScopedEnv homeFolder("HOME", QFile::encodeName(home.path()));
    const ScopedEnv noState("XDG_STATE_HOME");
    const ScopedEnv noConfig("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    const QString folder = home.filePath(".local/state/zelk-lite/runs");
    LampBench bench;
    bench.rows.InsertRows(
        0, {Row("UV", "ON", "30"), Row("VALVE", "[10000000][00000000][00000001][00000000]", "10"),
            Row("VALVE", "[1]", "10"), Row("UV", "OFF", "10")});
    bench.window.texts.SetText(ControlId::Cycles, QStringLiteral("2"));
    ASSERT_TRUE(bench.RunsToTheRecordsEnd(folder));
    const QList<QJsonObject> record = Records(folder);
    QString runId;
    QStringList rows;
    QList<double> lateUs;
    QStringList exposures;
    qint64 openedAt = -1;
    for (const QJsonObject& o : record) {
        if (o["event"] == "run") {
            runId = o["run"].toString();
        } else if (o["event"] == "row") {
            rows << QStringList{runId, QString::number(o["row"].toInt()),
                                o.contains("kind") ? o["kind"].toString() : "VALVE",
                                o.contains("value") ? o["value"].toString()
                                                    : o["valves"].toString()}
                        .join('\t');
            lateUs << double(o["late"].toInteger()) / 1000;
        } else if (o["event"] == "shutter" && o["run"] == runId) {
            if (o["open"].toBool()) {
                openedAt = o["mono_ns"].toInteger();
            } else if (openedAt >= 0) {
                exposures << runId + '\t' +
                                 QString::number(double(o["mono_ns"].toInteger() - openedAt) / 1e6,
                                                 'f', 6);
                openedAt = -1;
            }
        }
    }
    ASSERT_EQ(rows.size(), 8);
    ASSERT_EQ(exposures.size(), 2);
    EXPECT_EQ(rows[1], runId + "\t2\tVALVE\t01008000");
    EXPECT_EQ(rows[2], runId + "\t3\tVALVE\t[1]");

    const auto run = [&](const QString& command) {
        QProcess shell;
        shell.start("bash", {"-c", dayLine + '\n' + command});
        EXPECT_TRUE(shell.waitForFinished(30000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().constData();
        return QString::fromUtf8(shell.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    for (const QString& command : commands) {
        SCOPED_TRACE(qPrintable(command));
        const QStringList out = run(command);
        if (command.contains(R"(select(.event == "run"))")) {
            ASSERT_EQ(out.size(), 1);
            EXPECT_EQ(QJsonDocument::fromJson(out[0].toUtf8())["run"].toString(), runId);
        } else if (command.contains(R"("row")")) {
            ASSERT_EQ(out.size(), rows.size()) << qPrintable(out.join('\n'));
            for (qsizetype i = 0; i < out.size(); ++i) {
                const qsizetype tab = out[i].lastIndexOf('\t');
                EXPECT_EQ(out[i].left(tab), rows[i]);
                EXPECT_NEAR(out[i].mid(tab + 1).toDouble(), lateUs[i], 1e-6) << qPrintable(out[i]);
            }
        } else if (command.contains(R"("shutter")")) {
            ASSERT_EQ(out.size(), exposures.size()) << qPrintable(out.join('\n'));
            for (qsizetype i = 0; i < out.size(); ++i) {
                const QStringList got = out[i].split('\t');
                const QStringList want = exposures[i].split('\t');
                ASSERT_EQ(got.size(), 2);
                EXPECT_EQ(got[0], want[0]);
                EXPECT_NEAR(got[1].toDouble(), want[1].toDouble(), 1e-6);
            }
        } else {
            EXPECT_TRUE(out.isEmpty()) << qPrintable(out.join('\n'));  // no fault
        }
    }
}

// ACTION RUN pressed during a UV ON row: the lamp hears the close, and the record says
// why it came. With ZELK_RUN_END_SHUTTER=keep the shutter stays open until the program
// closes; a value the program does not know closes it.
TEST(BenchHub, StoppingARunOnUvOnClosesItsShutter) {
    const struct {
        const char* setting;  // nullptr: unset
        bool closes;
    } cases[] = {{nullptr, true}, {"close", true}, {"keep", false}, {"KEEP", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
        QTemporaryDir state;
        const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
        ScopedEnv atEnd("ZELK_RUN_END_SHUTTER");
        if (c.setting != nullptr) {
            atEnd.Set(c.setting);
        }
        LampBench bench;
        ASSERT_TRUE(bench.Start());
        ASSERT_TRUE(bench.RunsUvOn());
        bench.hub.ActionRun();
        bench.hub.Call([](CBenchHub&) {});
        EXPECT_FALSE(bench.hub.IsRunActive());
        EXPECT_EQ(c.closes ? bench.Next("S0\r") : bench.lamp.ReadAll(),
                  c.closes ? QByteArray("S0\r") : QByteArray());
        EXPECT_EQ(bench.hub.ShutterBelievedOpen(), !c.closes);

        QStringList seen;
        for (const QJsonObject& o : Records(state.filePath("zelk-lite/runs"))) {
            seen << Describe(o) + (o.contains("action") ? " " + o["action"].toString() : "");
        }
        EXPECT_EQ(seen,
                  (QStringList{"run", "row 1 UV ON", "shutter S1",
                               c.closes ? "fault the run ended with its shutter open closed"
                                        : "fault the run ended with its shutter open kept open"} +
                   (c.closes ? QStringList{"shutter S0"} : QStringList{}) +
                   QStringList{"fault stopped by the operator", "end stopped by the operator"}));
        // A shutter kept open at the run's end still closes as the program does.
        bench.hub.Shutdown();
        EXPECT_EQ(c.closes ? bench.lamp.ReadAll() : bench.Next("S0\r"),
                  c.closes ? QByteArray() : QByteArray("S0\r"));
    }
}

// A record that cannot be written (the state folder is a file) is said once, in the
// window, with the system's own cause; the runs go on.
TEST(BenchHub, ARecordThatCannotBeWrittenIsSaidOnce) {
    const HiddenPorts hidden;
    QTemporaryDir state;
    QFile blocker(state.filePath("state"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(blocker.fileName()));
    const ScopedEnv simulatedCard("ZELK_DAQ_SIM", "1");
    const ScopedEnv noPedal("ZELK_LPT1", "/nonexistent/parport");
    Window window;
    window.texts.SetText(ControlId::Cycles, QStringLiteral("1"));
    CActionList rows;
    rows.InsertRows(0, {Row("VALVE", "all on", "10")});
    CBenchHub hub(window.texts, rows, window);
    hub.Start();
    for (int run = 0; run < 2; ++run) {
        hub.ActionRun();
        hub.Call([](CBenchHub& h) { EXPECT_TRUE(h.IsRunActive()); });
        ASSERT_TRUE(ProcessUntil([&] { return !hub.IsRunActive(); }));
        CLogWriter::FlushAll();
    }
    EXPECT_EQ(window.texts.Text(ControlId::kValveButtons[31]), "O");
    const std::lock_guard lock(window.mutex);
    const QStringList said = window.messages.filter("The run record cannot be written");
    ASSERT_EQ(said.size(), 1) << qPrintable(window.messages.join('\n'));
    EXPECT_TRUE(said[0].contains("cannot make the folder")) << qPrintable(said[0]);
    EXPECT_TRUE(said[0].contains("Not a directory")) << qPrintable(said[0]);
}

// The operator's work outside a run, against a lamp on a pseudo-terminal and the
// simulated card: each action is a line of the program's one manual session, followed by
// what it sent, each shutter command with its cause. A run started meanwhile has its own
// id; the program closing during its UV ON row leaves its open and its close on record,
// and ends the manual session.
TEST(BenchHub, ManualWorkAndTheWayOutAreOnRecord) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString folder = state.filePath("zelk-lite/runs");
    const struct {
        const char* what;
        CBenchHub::Request request;
        QByteArray lamp;  // what the lamp hears
        QStringList noted;
    } actions[] = {
        {"AUTO",
         [](CBenchHub& h) { h.ByHand("AUTO", [&h] { h.Uv().AutoExpose(); }); },
         "S1\r",
         {"action AUTO", "shutter S1 AUTO"}},
        {"MANUAL",
         [](CBenchHub& h) { h.ByHand("MANUAL", [&h] { h.Uv().ToggleShutter(); }); },
         "S0\r",
         {"action MANUAL", "shutter S0 MANUAL"}},
        {"a valve",
         [](CBenchHub& h) {
             h.ByHand(
                 "valve", [&h] { h.Valves().ToggleValve(0, 1); }, "0.1");
         },
         {},
         {"action valve 0.1", "valves 0 01000000 [01000000][00000000][00000000][00000000]"}},
        {"PORT",
         [](CBenchHub& h) {
             h.ByHand(
                 "PORT", [&h] { h.Valves().TogglePort(2); }, "2");
         },
         {},
         {"action PORT 2", "valves 2 11111111 [01000000][00000000][11111111][00000000]"}},
        {"ACT of an empty register",
         [](CBenchHub& h) {
             h.ByHand(
                 "ACT", [&h] { h.Valves().ApplyAct(0); }, "1");
         },
         {},
         {"action ACT 1"}},
        {"RUN",
         [](CBenchHub& h) {
             h.ByHand(
                 "RUN", [&h] { h.Valves().ChangeDevice("Sim2"); }, "Sim2");
         },
         {},
         {"action RUN Sim2"}},
        {"SET",
         [](CBenchHub& h) { h.ByHand("SET", [&h] { h.Press().SetDesired(); }); },
         {},
         {"action SET", "setpoint A4266"}},
    };
    QStringList want{"manual"};
    LampBench bench;
    PtyPeer pressure;
    ShowPort(3, pressure.SlavePath());
    ASSERT_TRUE(bench.Start());
    for (const auto& a : actions) {
        SCOPED_TRACE(a.what);
        bench.hub.Post(a.request);
        if (!a.lamp.isEmpty()) {
            EXPECT_TRUE(bench.Next(a.lamp).endsWith(a.lamp));
        }
        want += a.noted;
    }
    bench.hub.Call([](CBenchHub&) {});
    QString manualId;
    bench.hub.Call([&](CBenchHub& h) { manualId = h.RecordSession(); });
    ASSERT_TRUE(bench.RunsUvOn());
    bench.hub.Shutdown();
    want += {"run",
             "row 1 UV ON",
             "shutter S1 row",
             "fault the run ended with its shutter open",
             "shutter S0 run end",
             "fault the program closed",
             "end the program closed",
             "end the program closed"};

    QStringList seen;
    QString runId;
    for (const QJsonObject& o : Records(folder)) {
        QString line = Describe(o);
        if (o["event"] == "shutter") {
            line += ' ' + o["cause"].toString();
        }
        seen << line;
        if (o["event"] == "run") {
            runId = o["run"].toString();
        }
        // Between the run's header and its end every line is the run's; its row line
        // carries the header's key.
        const bool ofRun = !runId.isEmpty() && seen.size() <= want.size() - 1;
        if (o["event"] == "row") {
            EXPECT_EQ(o["key"].toString(), runId.left(8)) << qPrintable(line);
        } else {
            EXPECT_EQ(o["run"].toString(), ofRun ? runId : manualId) << qPrintable(line);
        }
    }
    EXPECT_FALSE(QUuid::fromString(manualId).isNull());
    EXPECT_NE(runId, manualId);
    EXPECT_EQ(seen, want) << qPrintable(seen.join('\n'));
}

// The header holds the SHA-256 of each mask file the list names, as the file was when the
// run started: a mask saved again between two runs gives each run its own hash.
TEST(BenchHub, EachRunNamesTheHashOfItsMasks) {
    const HiddenPorts hidden;
    QTemporaryDir dir;
    const QString mask = dir.filePath("ring.bmp");
    const auto save = [&](const QByteArray& bytes) {
        // As an editor saves: a new file renamed over the old one.
        QSaveFile file(mask);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
               file.commit();
    };
    const auto sha = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };
    ASSERT_TRUE(save("first picture"));
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const ScopedEnv simulatedCard("ZELK_DAQ_SIM", "1");
    const ScopedEnv noPedal("ZELK_LPT1", "/nonexistent/parport");
    Window window;
    window.texts.SetText(ControlId::Cycles, QStringLiteral("1"));
    CActionList rows;
    rows.InsertRows(0, {Row("MASK", "ring.bmp", "10", true, qPrintable(mask)),
                        Row("MASK", "ring.bmp", "10", true, qPrintable(mask))});
    CBenchHub hub(window.texts, rows, window);
    ASSERT_TRUE(hub.Start());
    ASSERT_EQ(hub.Masks().AddMask(mask), 1);
    const auto hashed = [&](const QByteArray& bytes) {
        return ProcessUntil([&] {
            hub.MaskHashes().Flush();
            return hub.MaskHashes().Hash(mask) == sha(bytes);
        });
    };
    const auto run = [&] {
        const qsizetype before = Records(state.filePath("zelk-lite/runs")).size();
        hub.ActionRun();
        return ProcessUntil([&] {
            const QList<QJsonObject> r = Records(state.filePath("zelk-lite/runs"));
            return r.size() > before && r.last()["event"] == "end";
        });
    };
    ASSERT_TRUE(hashed("first picture"));
    ASSERT_TRUE(run());
    ASSERT_TRUE(save("second picture"));
    ASSERT_TRUE(hashed("second picture"));
    ASSERT_TRUE(run());
    hub.Shutdown();

    QList<QByteArray> hashes;
    for (const QJsonObject& o : Records(state.filePath("zelk-lite/runs"))) {
        EXPECT_NE(o["event"], "mask") << "the file did not change during a run";
        if (o["event"] == "run") {
            const QJsonArray masks = o["masks"].toArray();
            ASSERT_EQ(masks.size(), 1) << "a mask the list names twice is hashed once";
            EXPECT_EQ(masks[0]["path"].toString(), mask);
            hashes << masks[0]["sha256"].toString().toLatin1();
        }
    }
    EXPECT_EQ(hashes, (QList<QByteArray>{sha("first picture"), sha("second picture")}));
}

// What a projector was asked, in order: "show <path>" or "blank".
class FakeProjector : public CMaskProjector {
public:
    std::uint64_t ShowMask(const QString& path) override {
        calls << "show " + path;
        return ++frames;
    }
    void OnPresented(PresentedHandler handler) override { presented = std::move(handler); }
    std::uint64_t LastPresented() const override { return last.load(); }
    std::atomic<std::uint64_t> last = 0;
    PresentedHandler presented;  // the test plays the window thread
    void Blank() override { calls << QStringLiteral("blank"); }
    QStringList calls;  // bench thread until the hub's Call returns
    std::atomic<std::uint64_t> frames = 0;
};

// Light goes only through the mask on the projector: the UV row after a MASK row opens the
// shutter once the frame is told presented, not on its schedule. The record holds the
// frame's time, the wait, and the open after both; a mask that never arrives is said.
TEST(BenchHub, OpensTheShutterOnlyOnceTheMaskIsOnTheProjector) {
    QTemporaryDir dir;
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString mask = dir.filePath("a.bmp");
    QFile file(mask);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    LampBench bench;
    FakeProjector projector;
    bench.hub.SetProjector(&projector);
    bench.rows.InsertRows(0, {Row("MASK", "a.bmp", "10", true, qPrintable(mask)),
                              Row("UV", "ON", "10"), Row("UV", "OFF", "10")});
    ASSERT_TRUE(bench.Start());
    ASSERT_EQ(bench.hub.Masks().AddMask(mask), 1);
    bench.lamp.ReadAll();
    bench.hub.ActionRun();
    ASSERT_TRUE(ProcessUntil([&] {
        bool waiting = false;
        bench.hub.Call([&](CBenchHub& h) { waiting = h.Runner().WaitingForMask(); });
        return waiting;
    }));
    EXPECT_EQ(projector.frames.load(), 1u);
    EXPECT_FALSE(bench.lamp.ReadAll().contains("S1\r")) << "opened before the mask was up";

    const qint64 presentedAt = MonotonicTime::NowNs();
    projector.presented(1, presentedAt);
    EXPECT_TRUE(bench.Next("S1\r").endsWith("S1\r"));
    ASSERT_TRUE(ProcessUntil([&] {
        const QList<QJsonObject> r = Records(state.filePath("zelk-lite/runs"));
        return !r.isEmpty() && r.last()["event"] == "end";
    }));
    const QList<QJsonObject> lines = Records(state.filePath("zelk-lite/runs"));
    qsizetype presented = -1, waited = -1, opened = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QJsonObject& o = lines[i];
        if (o["event"] == "presented") {
            presented = i;
            EXPECT_EQ(o["row"].toInt(), 1);
            EXPECT_EQ(o["cycle"].toInt(), 1);
            EXPECT_EQ(o["presented_ns"].toInteger(), presentedAt);
        } else if (o["event"] == "wait") {
            waited = i;
            EXPECT_EQ(o["row"].toInt(), 2);
            EXPECT_EQ(o["for"], "mask");
            EXPECT_GT(o["waited_ns"].toInteger(), 0);
        } else if (o["event"] == "shutter" && o["open"].toBool()) {
            opened = i;
            EXPECT_GE(o["mono_ns"].toInteger(), presentedAt);
        }
    }
    EXPECT_GE(presented, 0);
    EXPECT_GT(waited, presented);
    EXPECT_GT(opened, waited);

    // A frame already up when its UV row comes, its word still on the way: no wait.
    bench.hub.Call([&](CBenchHub& h) {
        ASSERT_EQ(h.ShowMask(mask), 1);
        EXPECT_FALSE(h.MaskOnDevice());
        projector.last = projector.frames.load();
        EXPECT_TRUE(h.MaskOnDevice());
    });

    bench.hub.Call([](CBenchHub& h) { h.MaskNeverArrived(1, CSequenceRunner::kMaskWaitLimit); });
    ASSERT_FALSE(bench.window.Messages().isEmpty());
    EXPECT_EQ(bench.window.Messages().last(),
              QString("The mask did not reach the projector: the mask %1 was not on its screen "
                      "2 s after its row.\nThe run was stopped at row 2, with the shutter closed.")
                  .arg(mask));
    bench.hub.Shutdown();
}

// A MASK row reaches the projector only once the store has its mask, so a mask the store
// lost changes nothing on the device; the end of a run darkens it and ends the window's
// following of the run.
TEST(BenchHub, ProjectsStoredMasksAndDarkensWhenTheRunStops) {
    QTemporaryDir dir;
    const QString known = dir.filePath("a.bmp");
    QFile file(known);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const HiddenPorts hidden;
    const ScopedEnv simulatedCard("ZELK_DAQ_SIM", "1");
    const ScopedEnv noPedal("ZELK_LPT1", "/nonexistent/parport");
    Window window;
    CActionList rows;
    FakeProjector projector;
    std::vector<int> followed;
    CBenchHub hub(window.texts, rows, window);
    hub.SetProjector(&projector);
    hub.FollowRun([&](int row) { followed.push_back(row); });
    hub.Start();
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

// The masks' hasher tells of a watched file that is whole at its name again (written and
// closed, renamed over it, made readable), on its own thread, and of nothing else: a
// name linked in is no copy that has ended, and another file of the folder is none of
// the bench's.
TEST(MaskHashes, TellsOfAWatchedFileThatIsBackWhole) {
    const auto write = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("picture") == 7;
    };
    const auto name = [](const QString& path) { return QFile::encodeName(path); };
    const struct {
        const char* name;
        std::function<bool(const QString& mask, const QString& other)> prepare;
        std::function<bool(const QString& mask, const QString& other)> back;
        bool heard;
    } cases[] = {
        {"written and closed",
         {},
         [&](const QString& mask, const QString&) { return write(mask); },
         true},
        {"renamed over its name",
         {},
         [&](const QString& mask, const QString& other) {
             return ::rename(name(other), name(mask)) == 0;
         },
         true},
        {"made readable",
         [&](const QString& mask, const QString&) {
             return write(mask) && ::chmod(name(mask), 0) == 0;
         },
         [&](const QString& mask, const QString&) { return ::chmod(name(mask), 0644) == 0; }, true},
        {"linked in",
         {},
         [&](const QString& mask, const QString& other) {
             return ::link(name(other), name(mask)) == 0;
         },
         false},
        {"another file written",
         {},
         [&](const QString&, const QString& other) { return write(other + ".bmp"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString mask = dir.filePath("a.bmp");
        const QString other = dir.filePath("new.tmp");
        ASSERT_TRUE(write(mask));
        ASSERT_TRUE(write(other));
        CMaskHashes hashes;
        std::mutex mutex;
        QStringList heard;
        hashes.OnFileBack([&](const QString& path) {
            const std::lock_guard lock(mutex);
            heard << path;
        });
        hashes.Watch(mask);
        hashes.Flush();
        ASSERT_TRUE(QFile::remove(mask));
        if (c.prepare) {
            ASSERT_TRUE(c.prepare(mask, other));
        }
        hashes.Flush();
        {
            const std::lock_guard lock(mutex);
            heard.clear();
        }
        ASSERT_TRUE(c.back(mask, other));
        hashes.Flush();
        // Replaced by none before the list it writes goes, as the hub does.
        hashes.OnFileBack({});
        EXPECT_EQ(heard, c.heard ? QStringList{mask} : QStringList{});
    }
}

}  // namespace

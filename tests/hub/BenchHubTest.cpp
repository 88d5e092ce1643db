#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <mutex>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "hub/CBenchHub.h"
#include "platform/CLogWriter.h"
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

CActionList::Row Row(const char* kind, const char* name, const char* time, bool checked = true,
                     const char* d = "") {
    CActionList::Row row;
    row.cells = {QString(), kind, name, time, d};
    row.checked = checked;
    return row;
}

// The run records, one JSON object a line, as the bench has written them so far.
QList<QJsonObject> Records(const QString& folder) {
    CLogWriter::FlushAll();
    QList<QJsonObject> lines;
    const QStringList days = QDir(folder).entryList({"*.jsonl"}, QDir::Files);
    if (days.size() != 1) {
        return lines;
    }
    QFile file(QDir(folder).filePath(days[0]));
    if (!file.open(QIODevice::ReadOnly)) {
        return lines;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) {
            lines << QJsonDocument::fromJson(line).object();
        }
    }
    return lines;
}

// One line of the record in a few words, for comparing a run with what it should be.
QString Describe(const QJsonObject& o) {
    const QString event = o["event"].toString();
    if (event == "row") {
        return QString("row %1 %2 %3")
            .arg(o["row"].toInt())
            .arg(o["kind"].toString(), o["value"].toString());
    }
    if (event == "shutter" || event == "setpoint") {
        return event + ' ' + o["command"].toString();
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

// Two runs against pseudo-terminal instruments, recorded line by line: the first holds on
// a missing mask, loses the lamp and is stopped by the operator; the second, with the
// lamp gone and rows no longer saved, runs to its end.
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
        hub.StartBench();
        hub.InitMasks();
        hub.OpenSerialPorts();
        hub.InitLamp();
        hub.InitPressure();
        hub.AttachValves();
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
        lamp.Unplug();
        ASSERT_TRUE(
            ProcessUntil([&] { return window.texts.Text(ControlId::UvCom) == "COM FAIL!"; }));
        hub.ActionRun();
        ASSERT_TRUE(
            ProcessUntil([&] { return window.texts.Text(ControlId::ActionRun) == "Action:Stop"; }));

        // The rows change: the record no longer names the file.
        rows.DeleteRow(5);
        hub.Post([](CBenchHub& h) { h.SetSequenceFile({}, {}); });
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
    for (const QJsonObject& o : record) {
        // The mask is asked for again every second: each attempt is a row, noted once.
        if (Describe(o) != "row 6 MASK /nonexistent/ring.bmp" || !seen.contains(Describe(o))) {
            seen << Describe(o);
        }
        const qint64 mono = o["mono_ns"].toInteger();
        EXPECT_GE(mono, lastMono) << qPrintable(Describe(o));
        lastMono = mono;
        EXPECT_TRUE(o["wall"].toString().endsWith('Z')) << qPrintable(Describe(o));
        if (o["event"] == "row") {
            // Each row's slot starts at least its predecessor's TIME after it, and the row
            // acts once its slot has begun.
            const qint64 sched = o["sched_ns"].toInteger();
            EXPECT_GE(mono, sched);
            if (o["row"].toInt() > 1) {
                EXPECT_GE(sched - lastSched, 10000000) << qPrintable(Describe(o));
            }
            lastSched = sched;
        }
    }
    // The reading comes whenever the controller answers, after the setpoint.
    const qsizetype setpoint = seen.indexOf("setpoint A4266");
    const qsizetype reading = seen.indexOf("reading 014.70 002.00");
    ASSERT_GE(setpoint, 0);
    EXPECT_GT(reading, setpoint);
    seen.removeAt(reading);
    const QStringList want = {
        "run",
        "row 1 UV ON",
        "shutter S1",
        "row 2 VALVE [10000000][00000000][00000001][00000000]",
        "valves 0 10000000 [10000000][00000000][00000000][00000000]",
        "valves 1 00000000 [10000000][00000000][00000000][00000000]",
        "valves 2 00000001 [10000000][00000000][00000001][00000000]",
        "valves 3 00000000 [10000000][00000000][00000001][00000000]",
        "row 3 PRESS 2.00",
        "setpoint A4266",
        "row 5 UV OFF",
        "shutter S0",
        "row 6 MASK /nonexistent/ring.bmp",
        "fault mask missing",
        "fault link lost lamp",
        "fault stopped by the operator",
        "end stopped by the operator",
        // The lamp's link is gone: its rows run and write nothing.
        "run",
        "row 1 UV ON",
        "row 2 VALVE [10000000][00000000][00000001][00000000]",
        "valves 0 10000000 [10000000][00000000][00000001][00000000]",
        "valves 1 00000000 [10000000][00000000][00000001][00000000]",
        "valves 2 00000001 [10000000][00000000][00000001][00000000]",
        "valves 3 00000000 [10000000][00000000][00000001][00000000]",
        "row 3 PRESS 2.00",
        "setpoint A4266",
        "row 5 UV OFF",
        "end completed",
    };
    EXPECT_EQ(seen, want);

    const QJsonObject first = record.first();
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

// A record that cannot be written (the state folder is a file) is said once, in the
// window; the runs go on.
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
    hub.StartBench();
    hub.InitMasks();
    hub.AttachValves();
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
    EXPECT_TRUE(said[0].contains("cannot open")) << qPrintable(said[0]);
}

}  // namespace

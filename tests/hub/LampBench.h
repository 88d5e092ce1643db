#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <mutex>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "hub/CBenchHub.h"
#include "platform/CLogWriter.h"
#include "sequence/CActionList.h"
#include "tests/ScopedEnv.h"
#include "tests/serial/PtyPeer.h"

// The run records, one JSON object a line, as the bench has written them so far.
inline QList<QJsonObject> Records(const QString& folder) {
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
        // A copy of its own: a shared one, let go of outside the lock, would race with the
        // bench thread's next append growing the list in place.
        QStringList copy = messages;
        copy.detach();
        return copy;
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
        if (!hub.Start()) {
            return false;
        }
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
    // A run of one long UV ON row started, up to the lamp's open.
    bool RunsUvOn() {
        UvRow("600000");
        hub.ActionRun();
        return Next("S1\r").endsWith("S1\r");
    }
    // The list as it stands started, up to the end line of its record in folder.
    bool RunsToTheRecordsEnd(const QString& folder) {
        if (!Start()) {
            return false;
        }
        hub.ActionRun();
        return ProcessUntil([&] {
            const QList<QJsonObject> r = Records(folder);
            return !r.isEmpty() && r.last()["event"] == "end";
        });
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

inline CActionList::Row Row(const char* kind, const char* name, const char* time,
                            bool checked = true, const char* d = "") {
    CActionList::Row row;
    row.cells = {QString(), kind, name, time, d};
    row.checked = checked;
    return row;
}

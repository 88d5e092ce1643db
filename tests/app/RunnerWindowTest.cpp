// The runner's buttons on the real window, offscreen: each press reaches the bench and
// its result comes back to the widgets through the control texts.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/CListHistory.h"
#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "platform/CLogWriter.h"
#include "tests/ScopedEnv.h"
#include "tests/app/OpenWindow.h"

namespace {

class RunnerWindowTest : public QObject {
    Q_OBJECT

    QPushButton* Button(CZELK_LiteDlg& dlg, int id) {
        return qobject_cast<QPushButton*>(dlg.Control(id));
    }

    // Inserts at index 0, so a later call puts its row above the earlier ones. The row is checked,
    // and time stays a text as in the list's cells.
    void AddRow(CZELK_LiteDlg& dlg, const QString& time) {
        CActionList::Row row;
        row.cells = {"1", "UV", "ON", time, ""};
        row.checked = true;
        dlg.ActionList().InsertRows(0, {row});
    }

    // The headers and ends of the runs recorded under the state folder so far.
    static QList<QJsonObject> RecordedRuns(const QString& state) {
        // Flush before reading, so that lines the writer still holds are in the files when they
        // are counted.
        CLogWriter::FlushAll();
        QList<QJsonObject> runs;
        const QDir folder(state + "/zelk-lite/runs");
        // entryList sorts by name and lines keep their order within a file, so the result can be
        // indexed by position.
        for (const QString& day : folder.entryList({"*.jsonl"}, QDir::Files)) {
            QFile file(folder.filePath(day));
            file.open(QIODevice::ReadOnly);
            for (const QByteArray& line : file.readAll().split('\n')) {
                // The piece after the last newline is empty and parses to an empty object, which
                // has no "event" and is passed over. So is a line that isn't valid JSON.
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (o["event"] == "run" || o["event"] == "end") {
                    runs << o;
                }
            }
        }
        return runs;
    }

private slots:
    // The caption reads "Action:Start" while the run is on and "Action:Stop" once it has ended.
    // The row's time of 100000 keeps the run going until the second click, so it is that click
    // which ends it.
    void actionRunStartsAndStops() {
        const auto window = OpenWindow();
        CZELK_LiteDlg& dlg = *window;
        AddRow(dlg, "100000");
        QPushButton* run = Button(dlg, ControlId::ActionRun);
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(run->text(), QString("Action:Start"));
        QTRY_COMPARE(qobject_cast<QLineEdit*>(dlg.Control(ControlId::Status))->text(),
                     QString("1 : ON"));
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(run->text(), QString("Action:Stop"));
    }

    // Nothing is typed here: the script applied is the one the window opens with. Apply both fills
    // the echo list and starts a run, which the ActionRun caption shows.
    void applyEchoesTheScriptAndClearListEmptiesIt() {
        const auto window = OpenWindow();
        CZELK_LiteDlg& dlg = *window;
        auto* echo = qobject_cast<QListWidget*>(dlg.Control(ControlId::ScriptEcho));
        QTest::mouseClick(Button(dlg, ControlId::ScriptApply), Qt::LeftButton);
        // Wait for the full count before reading item(1), which is null while the list is shorter
        // than that.
        QTRY_COMPARE(echo->count(), 5);
        QCOMPARE(echo->item(1)->text(), QString("run..1..to..4..for..3.."));
        QTRY_COMPARE(Button(dlg, ControlId::ActionRun)->text(), QString("Action:Start"));
        QTest::mouseClick(Button(dlg, ControlId::ScriptClearList), Qt::LeftButton);
        QTRY_COMPARE(echo->count(), 0);
        QTest::mouseClick(Button(dlg, ControlId::ScriptClear), Qt::LeftButton);
        QTRY_COMPARE(dlg.Controls().Text(ControlId::Script), QString());
    }

    // The record names the file LOADed, with its SHA-256, until the rows change, and again
    // once the change is undone.
    void aRunRecordNamesTheLoadedFileUntilItsRowsChange() {
        QTemporaryDir state;
        const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
        const QByteArray bytes = "ZELK LITE\r\nUV/ON/10/O\r\nUV/OFF/10/O\r\n";
        const QString path = state.filePath("seq.log");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        auto prompts = std::make_unique<CFakePrompts>();
        prompts->answers = {path};
        const auto window = OpenWindow(std::move(prompts));
        CZELK_LiteDlg& dlg = *window;
        QTest::mouseClick(Button(dlg, ControlId::LoadLog), Qt::LeftButton);
        QCOMPARE(dlg.ActionList().RowCount(), 2);
        QTest::mouseClick(Button(dlg, ControlId::ActionRun), Qt::LeftButton);
        QTRY_COMPARE(RecordedRuns(state.path()).size(), 2);
        dlg.ActionList().SetCell(0, CActionList::ColTime, "20");
        QTest::mouseClick(Button(dlg, ControlId::ActionRun), Qt::LeftButton);
        QTRY_COMPARE(RecordedRuns(state.path()).size(), 4);

        const QList<QJsonObject> runs = RecordedRuns(state.path());
        QCOMPARE(runs[0]["file"].toString(), path);
        QCOMPARE(runs[0]["sha256"].toString(),
                 QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(runs[1]["cause"].toString(), QString("completed"));
        QCOMPARE(runs[2]["file"].toString(), QString("unsaved"));
        QVERIFY(!runs[2].contains("sha256"));

        // The change undone, the rows are the file again.
        dlg.History().Undo();
        QVERIFY(!dlg.isWindowModified());
        QTest::mouseClick(Button(dlg, ControlId::ActionRun), Qt::LeftButton);
        QTRY_COMPARE(RecordedRuns(state.path()).size(), 6);
        QCOMPARE(RecordedRuns(state.path())[4]["file"].toString(), path);
    }

    // With ZELK_ASK_SAMPLE=1 ACTION RUN asks for the sample and the note, which go in the
    // run's header; a cancel starts no run. Unset, it asks nothing.
    void actionRunAsksForTheSampleWhenTheBenchWantsIt() {
        const struct {
            const char* name;
            const char* ask;  // ZELK_ASK_SAMPLE, nullptr: unset
            QStringList texts;
            int questions;
            bool runs;
            QString sample;
            QString note;
        } cases[] = {
            {"answered", "1", {" wafer 7 ", "second coat"}, 2, true, "wafer 7", "second coat"},
            {"no note", "1", {"wafer 8", ""}, 2, true, "wafer 8", ""},
            {"cancelled at the sample", "1", {}, 1, false, "", ""},
            {"cancelled at the note", "1", {"wafer 9"}, 2, false, "", ""},
            {"not asked", nullptr, {"wafer 10", "x"}, 0, true, "", ""},
            {"not asked for another word", "yes", {"wafer 11", "x"}, 0, true, "", ""},
        };
        for (const auto& c : cases) {
            QTemporaryDir state;
            const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
            ScopedEnv ask("ZELK_ASK_SAMPLE");
            if (c.ask != nullptr) {
                ask.Set(c.ask);
            }
            auto prompts = std::make_unique<CFakePrompts>();
            prompts->texts = c.texts;
            CFakePrompts* asked = prompts.get();
            const auto window = OpenWindow(std::move(prompts));
            CZELK_LiteDlg& dlg = *window;
            AddRow(dlg, "10");
            const qsizetype before = asked->questions.size();
            QTest::mouseClick(Button(dlg, ControlId::ActionRun), Qt::LeftButton);
            Settle(dlg);
            QVERIFY2(asked->questions.size() - before == c.questions, c.name);
            if (!c.runs) {
                QVERIFY2(RecordedRuns(state.path()).isEmpty(), c.name);
                continue;
            }
            QTRY_COMPARE(RecordedRuns(state.path()).size(), 2);
            const QJsonObject head = RecordedRuns(state.path()).first();
            QCOMPARE(head["sample"].toString(), c.sample);
            QCOMPARE(head["note"].toString(), c.note);
        }
    }

    void closingDuringARunStopsItFirst() {
        // 10 ms rows keep steps coming while the window goes away.
        auto dlg = OpenWindow();
        for (int i = 0; i < 20; ++i) {
            AddRow(*dlg, "10");
        }
        // Twenty rows of 10 ms make about 200 ms a cycle, so 1000 cycles last some 200 seconds and
        // the run cannot finish by itself before the window closes.
        dlg->Controls().SetText(ControlId::Cycles, "1000");
        QTest::mouseClick(Button(*dlg, ControlId::ActionRun), Qt::LeftButton);
        QTRY_COMPARE(Button(*dlg, ControlId::ActionRun)->text(), QString("Action:Start"));
        // No stop click comes first: destroying the window has to end the run. The test passes
        // when this returns without a crash or a hang.
        dlg.reset();
    }
};

}  // namespace

QTEST_MAIN(RunnerWindowTest)
#include "RunnerWindowTest.moc"

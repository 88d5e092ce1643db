// The question before a close by OK, Cancel, Esc or the close box: asked only when the
// close would cut work off, saying what; No leaves the bench as it was, Yes stops the run,
// closes the shutter and closes the window. The real window, offscreen, with a fake
// operator answering and a lamp on a pseudo-terminal.
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "sequence/SequenceFile.h"
#include "tests/app/OpenWindow.h"
#include "tests/serial/PtyPeer.h"

namespace {

// Every data row gets a fresh port map, lamp and window from init. The helpers work through the
// controls, as an operator would, and the checks read the outcome from the hub, the fake operator
// and the lamp's end of the line.
class CloseQuestionTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    std::unique_ptr<HiddenPorts> hidden;
    std::unique_ptr<PtyPeer> lamp;
    std::unique_ptr<CZELK_LiteDlg> dlg;
    // Not owned here: the prompts are handed over to OpenWindow in init, so this is to be used
    // only while that window lives.
    CFakePrompts* operatorSays = nullptr;

    void Click(int id) { QTest::mouseClick(dlg->Control(id), Qt::LeftButton); }
    void Type(int id, const QString& text) {
        auto* field = qobject_cast<QLineEdit*>(dlg->Control(id));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // A UV ON row of 600 s, run: the run is on it, with the shutter open, at the close.
    void RunUvRow() {
        Click(ControlId::AddUvOn);
        // In milliseconds, the 600 s of the row: far longer than the test takes, so the run cannot
        // end by itself before the close.
        Type(ControlId::TimeValue, "600000");
        Click(ControlId::TimeAll);
        Click(ControlId::ActionRun);
        QTRY_VERIFY(dlg->Hub().ShutterBelievedOpen());
    }
    void Save() {
        // Queued before the click, because the chooser takes its answer while the click is being
        // handled, and an empty queue means the operator cancels.
        operatorSays->answers << folder.filePath("saved.log");
        Click(ControlId::SaveLog);
    }
    void Load() {
        CActionList::Row row;
        row.cells = {"1", "UV", "OFF", "100", ""};
        row.checked = true;
        QFile file(folder.filePath("other.log"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(SequenceFile::Write({row}));
        // Closed before the load is clicked, so that the bytes are in the file, not in this
        // object's buffer, when the window reads it.
        file.close();
        operatorSays->answers << file.fileName();
        Click(ControlId::LoadLog);
    }

private slots:
    void init() {
        hidden = std::make_unique<HiddenPorts>();
        lamp = std::make_unique<PtyPeer>();
        // COM4 has to lead to the lamp before the window opens, because the device path is looked
        // up when a port is opened.
        ShowPort(4, lamp->SlavePath());
        auto prompts = std::make_unique<CFakePrompts>();
        // Taken before the move, which leaves prompts empty.
        operatorSays = prompts.get();
        dlg = OpenWindow(std::move(prompts));
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    }
    void cleanup() {
        // The window goes first, while the lamp's end of the pseudo-terminal is still there; the
        // other way round its port would see a hang-up.
        dlg.reset();
        lamp.reset();
        hidden.reset();
    }

    // The first column lists the steps to take, separated by blanks; an empty question means that
    // the window must close without asking.
    void asksOnlyWhenWorkWouldBeCutOff_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("question");
        const auto row = [](const char* name, const char* before, const QString& question) {
            QTest::newRow(name) << QString(before) << question;
        };
        const QString unsaved =
            "The action list has changes that are not saved. Quit without saving?";
        row("idle", "", "");
        row("rows added", "add", unsaved);
        row("rows added, then saved", "add save", "");
        row("a file loaded", "load", "");
        // A load alone leaves nothing to save, as the row above shows, but it does not make up for
        // the row that was added and not saved before it.
        row("rows added, then a file loaded", "add load", unsaved);
        row("shutter opened", "manual", "The shutter may be open. Close the shutter and quit?");
        // The button toggles, so the second press closes the shutter and leaves nothing to ask
        // about.
        row("shutter opened and closed", "manual manual", "");
        // Saving takes away the part about changes and a pressure row opens no shutter, which
        // leaves the run as the only reason to ask.
        row("a saved sequence running", "press save run",
            "A sequence is running. Stop it, close the shutter and quit?");
        // All three reasons hold at once and must come as one question, not as three in a row.
        row("a UV row running, not saved", "uvrun",
            "The action list has changes that are not saved. A sequence is running and the "
            "shutter may be open. Stop it, close the shutter and quit without saving?");
    }
    void asksOnlyWhenWorkWouldBeCutOff() {
        QFETCH(QString, before);
        QFETCH(QString, question);
        for (const QString& step : before.split(u' ', Qt::SkipEmptyParts)) {
            if (step == u"add") {
                Click(ControlId::AddUvOff);
            } else if (step == u"save") {
                Save();
            } else if (step == u"load") {
                Load();
            } else if (step == u"manual") {
                Click(ControlId::UvManual);
                Settle(*dlg);
            } else if (step == u"press") {
                Click(ControlId::AddPress);
                Type(ControlId::TimeValue, "600000");
                Click(ControlId::TimeAll);
            } else if (step == u"run") {
                Click(ControlId::ActionRun);
                QTRY_VERIFY(dlg->Hub().IsRunActive());
            } else if (step == u"uvrun") {
                RunUvRow();
            }
        }
        // Queued for the rows without a question as well, where it stays unused.
        operatorSays->yesNo << true;
        Click(ControlId::Cancel);
        // Compares the whole list, so a question too many fails as surely as a missing or wrongly
        // worded one.
        QCOMPARE(operatorSays->questions,
                 question.isEmpty() ? QStringList() : QStringList{question});
        QVERIFY(!dlg->isVisible());
    }

    void noKeepsEverythingYesStopsClosesAndQuits() {
        RunUvRow();
        QByteArray before;
        // The bytes may arrive in pieces, so each try adds to what came before. Reading up to S1
        // also empties the line, so that whatever is read later was sent after this point.
        QTRY_VERIFY((before += lamp->ReadAll()).endsWith("S1\r"));
        QSignalSpy finished(dlg.get(), &QDialog::finished);

        operatorSays->yesNo << false;
        Click(ControlId::Cancel);
        Settle(*dlg);
        QCOMPARE(operatorSays->questions.size(), 1);
        QVERIFY(dlg->isVisible());
        QCOMPARE(finished.count(), 0);
        QVERIFY(dlg->Hub().IsRunActive());
        QVERIFY(dlg->Hub().ShutterBelievedOpen());
        // After No the lamp must have received nothing at all, not even a repeated command.
        QCOMPARE(lamp->ReadAll(), QByteArray());

        operatorSays->yesNo << true;
        Click(ControlId::Cancel);
        // The count runs on from the first close: one question for No, a second for Yes.
        QCOMPARE(operatorSays->questions.size(), 2);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!dlg->isVisible());
        QVERIFY(!dlg->Hub().IsRunActive());
        // Written before the port closed, so waiting for it is no more than reading it.
        QByteArray after;
        QTRY_VERIFY((after += lamp->ReadAll()).endsWith("S0\r"));
        // The wait above is content with any bytes that end in S0; this makes sure that the close
        // sent that one command and nothing else.
        QCOMPARE(after, QByteArray("S0\r"));
    }
};

}  // namespace

QTEST_MAIN(CloseQuestionTest)
#include "CloseQuestionTest.moc"

// Undo and redo of the action list on the real window, offscreen, driven by the keys: each
// operation taken back gives the exact rows again (texts, checks and the ids the runner
// follows them by) and SAVE writes the same file as before it.
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "app/CListHistory.h"
#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "sequence/CReportCtrl.h"
#include "tests/app/CFakePrompts.h"
#include "tests/app/OpenWindow.h"

namespace {

bool SameRows(const CActionList::RowList& a, const CActionList::RowList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].cells != b[i].cells || a[i].checked != b[i].checked || a[i].id != b[i].id) {
            return false;
        }
    }
    return true;
}

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ListUndoTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CZELK_LiteDlg> dlg;
    CFakePrompts* prompts = nullptr;
    CReportCtrl* list = nullptr;
    std::unique_ptr<QTemporaryDir> dir;

    CActionList& Rows() { return dlg->ActionList(); }
    void Press(int id) { QTest::mouseClick(dlg->Control(id), Qt::LeftButton); }
    void ClickCell(int row, int column) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, column)).center());
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* to = QApplication::focusWidget();
        QTest::keyClick(to != nullptr ? to : dlg.get(), Qt::Key(key), modifiers);
    }
    void Undo() { Key(Qt::Key_Z, Qt::ControlModifier); }
    void Redo() { Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }
    void Save(const QString& name) {
        prompts->answers = {dir->filePath(name)};
        Key(Qt::Key_S, Qt::ControlModifier);
    }
    // F2 on the cell, the text typed over its own, Enter: false when no edit opened.
    bool TypeInCell(int row, int column, const QString& text) {
        list->setFocus();
        list->setCurrentIndex(list->model()->index(row, column));
        Key(Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (editor == nullptr) {
            return false;
        }
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        return true;
    }
    QString WriteFile(const QString& name, const QByteArray& bytes) {
        QFile file(dir->filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        dlg = OpenActiveWindow(&prompts);
        QVERIFY(dlg != nullptr);
        list = dlg->ListControl();
        prompts->messages.clear();
        // Four rows from a file: a clean list with a name in the title.
        prompts->answers = {WriteFile("day.log",
                                      "ZELK LITE\r\nUV/ON/250/O\r\nVALVE/all on/100/X\r\n"
                                      "PRESS/2.00/300/O\r\nUV/OFF/100/O\r\n")};
        Key(Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(Rows().RowCount(), 4);
        list->setFocus();
    }
    void cleanup() {
        dlg.reset();
        dir.reset();
    }

    void eachOperationComesBackExactly_data() {
        QTest::addColumn<QString>("op");
        for (const char* op :
             {"UV ON", "PRESS", "ADD MASK", "Del", "Delete key", "Clr", "UP", "DOWN", "sort",
              "cell edit", "check box", "Apply ALL", "Time", "LOAD"}) {
            QTest::newRow(op) << QString(op);
        }
    }
    void eachOperationComesBackExactly() {
        QFETCH(QString, op);
        Save("before.log");
        QVERIFY(prompts->messages.isEmpty());
        QCOMPARE(dlg->windowTitle(), QString("ZELK Lite v0.5 2009.06.12 - before.log [*]"));
        QVERIFY(!dlg->isWindowModified());
        const CActionList::RowList before = Rows().Rows();
        const QHash<QString, std::function<void()>> ops = {
            {"UV ON", [&] { ClickCell(1, 1), Press(ControlId::AddUvOn); }},
            {"PRESS", [&] { Press(ControlId::AddPress); }},
            {"ADD MASK",
             [&] {
                 prompts->answers = {WriteFile("ring.bmp", "")};
                 ClickCell(2, 1);
                 Press(ControlId::AddMask);
             }},
            {"Del", [&] { ClickCell(1, 1), Press(ControlId::RowDelete); }},
            {"Delete key",
             [&] {
                 list->setFocus();
                 list->setCurrentIndex(list->model()->index(2, 1));
                 Key(Qt::Key_Delete);
             }},
            {"Clr", [&] { Press(ControlId::RowsClear); }},
            {"UP", [&] { ClickCell(2, 1), Press(ControlId::RowUp); }},
            {"DOWN", [&] { ClickCell(0, 1), Press(ControlId::RowDown); }},
            {"sort",
             [&] {
                 const int x = list->horizontalHeader()->sectionViewportPosition(3) + 5;
                 QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::LeftButton, {},
                                   QPoint(x, 5));
             }},
            {"cell edit", [&] { QVERIFY(TypeInCell(1, 2, "all off")); }},
            {"check box",
             [&] {
                 list->model()->setData(list->model()->index(1, 0), Qt::Checked,
                                        Qt::CheckStateRole);
             }},
            {"Apply ALL", [&] { Press(ControlId::ToggleAllChecks); }},
            {"Time",
             [&] {
                 dlg->Controls().SetText(ControlId::TimeValue, "40");
                 Press(ControlId::TimeAll);
             }},
            {"LOAD",
             [&] {
                 prompts->answers = {WriteFile("more.log", "ZELK LITE\r\nUV/ON/70/O\r\n")};
                 Press(ControlId::LoadLog);
             }},
        };
        ops[op]();
        QVERIFY(!SameRows(Rows().Rows(), before));
        const CActionList::RowList after = Rows().Rows();
        QVERIFY(dlg->isWindowModified());
        const QString undoText = dlg->History().Stack().undoText();
        QVERIFY(!undoText.isEmpty());

        list->setFocus();
        Undo();
        QVERIFY2(SameRows(Rows().Rows(), before), qPrintable(undoText));
        QVERIFY(!dlg->isWindowModified());
        QCOMPARE(dlg->History().Stack().redoText(), undoText);
        Save("undone.log");
        QCOMPARE(Bytes(dir->filePath("undone.log")), Bytes(dir->filePath("before.log")));

        Redo();
        QVERIFY(SameRows(Rows().Rows(), after));
        QVERIFY(dlg->isWindowModified());
        // Back and forth again: a step holds whatever it changed, as often as asked.
        Undo();
        QVERIFY(SameRows(Rows().Rows(), before));
        Redo();
        QVERIFY(SameRows(Rows().Rows(), after));
    }

    // The chosen row comes back with the step: "UP" undone leaves the row chosen where it
    // was, so "UP" again moves the same row.
    void theChosenRowComesBackWithTheStep() {
        ClickCell(2, 1);
        Press(ControlId::RowUp);
        QCOMPARE(dlg->SelectedRow(), 1);
        Undo();
        QCOMPARE(dlg->SelectedRow(), 2);
        QCOMPARE(Rows().Cell(2, 1), QString("PRESS"));
        Press(ControlId::RowUp);
        QCOMPARE(Rows().Cell(1, 1), QString("PRESS"));
    }

    // Several steps, undone all the way, then a new step: the redo of the old ones is gone.
    void aNewStepAfterUndoDropsTheRedo() {
        Press(ControlId::AddUvOff);
        Press(ControlId::AddUvOn);
        QCOMPARE(Rows().RowCount(), 6);
        Undo();
        Undo();
        Undo();  // the LOAD of init
        QCOMPARE(Rows().RowCount(), 0);
        Undo();  // nothing before it: nothing changes
        QCOMPARE(Rows().RowCount(), 0);
        Redo();
        QCOMPARE(Rows().RowCount(), 4);
        QVERIFY(!dlg->isWindowModified());
        Press(ControlId::AddUvOff);
        QVERIFY(!dlg->History().Stack().canRedo());
        QCOMPARE(Rows().RowCount(), 5);
    }

    // Clr asks only when there is something unsaved to lose, with No the default.
    void clrAsksOnlyForUnsavedRows() {
        Press(ControlId::RowsClear);
        QVERIFY(prompts->questions.isEmpty());
        QCOMPARE(Rows().RowCount(), 0);
        Undo();
        QCOMPARE(Rows().RowCount(), 4);
        QVERIFY(!dlg->isWindowModified());
        Press(ControlId::AddUvOn);
        Press(ControlId::RowsClear);
        QCOMPARE(prompts->questions.size(), 1);
        QCOMPARE(Rows().RowCount(), 5);
        prompts->yesNo = {true};
        Press(ControlId::RowsClear);
        QCOMPARE(Rows().RowCount(), 0);
        Undo();
        QCOMPARE(Rows().RowCount(), 5);
    }

    // The runner's TIME rewrite is a step of its own, named as the run's; undo gives the
    // typed TIME back once the run is over.
    void theRunsTimeRewriteIsAStepOfItsOwn() {
        prompts->yesNo = {true};
        Press(ControlId::RowsClear);
        Press(ControlId::AddUvOff);
        QVERIFY(TypeInCell(0, 3, "5"));
        QCOMPARE(Rows().Cell(0, 3), QString("5"));
        const int steps = dlg->History().Stack().count();
        auto* run = qobject_cast<QPushButton*>(dlg->Control(ControlId::ActionRun));
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(run->text(), QString("Action:Stop"));
        QTRY_COMPARE(Rows().Cell(0, 3), QString("10"));
        QCOMPARE(dlg->History().Stack().count(), steps + 1);
        QCOMPARE(dlg->History().Stack().undoText(), QString("TIME of row 1 set by the run"));
        list->setFocus();
        Undo();
        QCOMPARE(Rows().Cell(0, 3), QString("5"));
    }

    // During a run, undo and redo wait, and are done in their order once it stops.
    void undoWaitsForTheRunToStop() {
        dlg->Controls().SetText(ControlId::TimeValue, "600000");
        Press(ControlId::TimeAll);
        const CActionList::RowList timed = Rows().Rows();
        Press(ControlId::AddUvOn);
        const CActionList::RowList added = Rows().Rows();
        auto* run = qobject_cast<QPushButton*>(dlg->Control(ControlId::ActionRun));
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_VERIFY(dlg->Hub().IsRunActive());
        list->setFocus();
        Undo();
        Undo();
        Redo();
        QVERIFY(SameRows(Rows().Rows(), added));
        QCOMPARE(dlg->History().Waiting(), 3);
        QVERIFY(dlg->windowTitle().endsWith(" - 3 undos and redos wait for the run's end"));
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(dlg->History().Waiting(), 0);
        QVERIFY(!dlg->windowTitle().contains("wait"));
        QVERIFY(SameRows(Rows().Rows(), timed));
    }
};

}  // namespace

QTEST_MAIN(ListUndoTest)
#include "ListUndoTest.moc"

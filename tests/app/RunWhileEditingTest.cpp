// A run as the operator sees it on the real window, offscreen: its time in the title and
// the status line's tooltip, and the list left to the operator's edits while it runs. The
// window's clock is a manual one: the bench runs on its own, the window's seconds move only
// when the test says.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "platform/CManualTimerService.h"
#include "sequence/CReportCtrl.h"
#include "tests/app/CFakePrompts.h"
#include "tests/app/OpenWindow.h"

using namespace std::chrono_literals;

namespace {

class RunWhileEditingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CZELK_LiteDlg> dlg;
    CManualTimerService* clock = nullptr;
    CReportCtrl* list = nullptr;

    CActionList& Rows() { return dlg->ActionList(); }
    void Press(int id) { QTest::mouseClick(dlg->Control(id), Qt::LeftButton); }
    void Fill(int count, const QString& row) {
        CActionList::RowList rows;
        for (int i = 0; i < count; ++i) {
            const QStringList p = row.split(u'/');
            CActionList::Row r;
            r.cells = {QString::number(i + 1), p[0], p[1], p[2], {}};
            r.checked = p[3] == u"O";
            rows.append(r);
        }
        Rows().InsertRows(Rows().RowCount(), rows);
    }
    void ClickCell(int row, int column) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, column)).center());
    }
    bool RunningRowInView() const {
        const int row = list->RunningRow();
        return row >= 0 &&
               list->viewport()->rect().intersects(list->visualRect(list->model()->index(row, 0)));
    }
    // The status line's tooltip, as the texts hold it and the widget shows it.
    QString StatusTip() const {
        const QString tip = dlg->Controls().Tip(ControlId::Status);
        return dlg->Control(ControlId::Status)->toolTip().contains(tip) ? tip : QString("?");
    }

private slots:
    void init() {
        dlg = std::make_unique<CZELK_LiteDlg>();
        auto timers = std::make_unique<CManualTimerService>();
        clock = timers.get();
        dlg->SetWindowTimers(std::move(timers));
        dlg->SetPrompts(std::make_unique<CFakePrompts>());
        dlg->OnInitDialog();
        dlg->show();
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        list = dlg->ListControl();
        Settle(*dlg);
    }
    void cleanup() { dlg.reset(); }

    // The time comes from the rows' TIMEs and the cycles, counts on between the rows, and
    // goes with the run.
    void theTitleAndTheStatusTipTellTheRunsTime() {
        Fill(1, "UV/ON/60000/O");
        Fill(1, "VALVE/all off/5000/X");
        Fill(1, "UV/OFF/30000/O");
        dlg->Controls().SetText(ControlId::Cycles, "2");
        const QString title = "ZELK Lite v0.5 2009.06.12 [*]";
        QCOMPARE(dlg->windowTitle(), title);
        Press(ControlId::ActionRun);
        const QString first = "row 1 of 3, cycle 1 of 2, 00:00:00 elapsed, 00:03:00 left";
        QTRY_COMPARE(dlg->RunTimeText(), first);
        QCOMPARE(dlg->windowTitle(), title + " - " + first);
        QTRY_COMPARE(StatusTip(), first);

        clock->Advance(42s);
        const QString later = "row 1 of 3, cycle 1 of 2, 00:00:42 elapsed, 00:02:18 left";
        QCOMPARE(dlg->RunTimeText(), later);
        QCOMPARE(dlg->windowTitle(), title + " - " + later);
        QTRY_COMPARE(StatusTip(), later);

        Press(ControlId::ActionRun);
        QTRY_COMPARE(dlg->RunTimeText(), QString());
        QCOMPARE(dlg->windowTitle(), title);
        QTRY_COMPARE(StatusTip(), QString());
    }

    // An edit opened in a running list stays open and in its place while the run goes on,
    // Enter ends it and presses nothing; the list comes back to the running row only after
    // the operator has left it alone for the hold, or at a click of the status line.
    void editsHoldWhileTheListRuns() {
        // Long enough that the run stays far above the rows at the bottom all through.
        Fill(2000, "VALVE/all off/50/O");
        const int edited = 1990;
        dlg->Controls().SetText(ControlId::Cycles, "100");
        auto* read = qobject_cast<QPushButton*>(dlg->Control(ControlId::UvRead));
        QSignalSpy readPressed(read, &QPushButton::clicked);
        Press(ControlId::ActionRun);
        QTRY_VERIFY(list->RunningRow() >= 1);
        QVERIFY(RunningRowInView());

        list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        const int scrolled = list->verticalScrollBar()->value();
        ClickCell(edited, CActionList::ColName);
        ClickCell(edited, CActionList::ColName);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor != nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, "all on");
        const int from = list->RunningRow();
        QTRY_VERIFY(list->RunningRow() >= from + 5);
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(list->EditedCell(), list->model()->index(edited, CActionList::ColName));
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
        QVERIFY(list->selectionModel()->isRowSelected(edited, {}));
        QCOMPARE(dlg->SelectedRow(), edited);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(Rows().Cell(edited, CActionList::ColName), QString("all on"));
        QVERIFY(!list->EditedCell().isValid());
        QCOMPARE(readPressed.count(), 0);

        // Left alone, but not yet for the hold: the list stays where the operator put it.
        const int after = list->RunningRow();
        QTRY_VERIFY(list->RunningRow() >= after + 3);
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
        clock->Advance(CReportCtrl::kFollowHold - 1ms);
        QTRY_VERIFY(list->RunningRow() >= after + 6);
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
        clock->Advance(1ms);
        QVERIFY(RunningRowInView());
        QTRY_VERIFY(list->RunningRow() >= after + 9);
        QVERIFY(RunningRowInView());

        // Scrolled away again; a click of the status line brings the run back at once.
        list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        QVERIFY(!RunningRowInView());
        QTest::mouseClick(dlg->Control(ControlId::Status), Qt::LeftButton);
        QVERIFY(RunningRowInView());
        // So do Space and Enter on it, and Enter there presses nothing.
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
            QVERIFY(!RunningRowInView());
            dlg->Control(ControlId::Status)->setFocus();
            QTest::keyClick(dlg->Control(ControlId::Status), key);
            QVERIFY(RunningRowInView());
        }
        QCOMPARE(readPressed.count(), 0);
        Press(ControlId::ActionRun);
        QTRY_COMPARE(list->RunningRow(), -1);
    }
};

}  // namespace

QTEST_MAIN(RunWhileEditingTest)
#include "RunWhileEditingTest.moc"

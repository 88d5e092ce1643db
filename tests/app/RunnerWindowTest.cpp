// The runner's buttons on the real window, offscreen: each press reaches the bench and
// its result comes back to the widgets through the control texts.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "tests/app/OpenWindow.h"

namespace {

class RunnerWindowTest : public QObject {
    Q_OBJECT

    QPushButton* Button(CZELK_LiteDlg& dlg, int id) {
        return qobject_cast<QPushButton*>(dlg.Control(id));
    }

    void AddRow(CZELK_LiteDlg& dlg, const QString& time) {
        CActionList::Row row;
        row.cells = {"1", "UV", "ON", time, ""};
        row.checked = true;
        dlg.ActionList().InsertRows(0, {row});
    }

private slots:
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

    void applyEchoesTheScriptAndClearListEmptiesIt() {
        const auto window = OpenWindow();
        CZELK_LiteDlg& dlg = *window;
        auto* echo = qobject_cast<QListWidget*>(dlg.Control(ControlId::ScriptEcho));
        QTest::mouseClick(Button(dlg, ControlId::ScriptApply), Qt::LeftButton);
        QTRY_COMPARE(echo->count(), 5);
        QCOMPARE(echo->item(1)->text(), QString("run..1..to..4..for..3.."));
        QTRY_COMPARE(Button(dlg, ControlId::ActionRun)->text(), QString("Action:Start"));
        QTest::mouseClick(Button(dlg, ControlId::ScriptClearList), Qt::LeftButton);
        QTRY_COMPARE(echo->count(), 0);
        QTest::mouseClick(Button(dlg, ControlId::ScriptClear), Qt::LeftButton);
        QTRY_COMPARE(dlg.Controls().Text(ControlId::Script), QString());
    }

    void closingDuringARunStopsItFirst() {
        // 10 ms rows keep steps coming while the window goes away.
        auto dlg = OpenWindow();
        for (int i = 0; i < 20; ++i) {
            AddRow(*dlg, "10");
        }
        dlg->Controls().SetText(ControlId::Cycles, "1000");
        QTest::mouseClick(Button(*dlg, ControlId::ActionRun), Qt::LeftButton);
        QTRY_COMPARE(Button(*dlg, ControlId::ActionRun)->text(), QString("Action:Start"));
        dlg.reset();
    }
};

}  // namespace

QTEST_MAIN(RunnerWindowTest)
#include "RunnerWindowTest.moc"

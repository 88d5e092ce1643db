/*
 * These tests click the pressure panel's arrows and press its arrow keys in an offscreen window,
 * then read the result back from the panel's fields. Each test gets its own window from init and
 * gives it up in cleanup. A press travels to the bench and its text comes back later through the
 * event loop, so a press is followed by Settle before the output is compared.
 */
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "tests/app/OpenWindow.h"
#include "ui/CUpDown.h"

// The pressure panel's arrows and arrow keys, through the real widgets. What the driver
// sends is covered by its own tests over a fake port.
class PressPanelTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CZELK_LiteDlg> dlg;

    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(dlg->Control(id)); }
    // Lets what the window posted run on the bench, and its writes reach the widgets.
    void Settle() { ::Settle(*dlg); }

private slots:
    void init() {
        dlg = OpenWindow();
        dlg->activateWindow();
        // Keyboard focus exists only in an active window; without this wait the focusWidget()
        // comparisons could see null.
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        Settle();
    }
    void cleanup() { dlg.reset(); }

    void startUpFillsThePanel() {
        QTRY_COMPARE(Edit(ControlId::PressOutput)->text(), QString("2.00"));
        QCOMPARE(Edit(ControlId::PressDesired)->text(), QString("2.00"));
        QCOMPARE(Edit(ControlId::PressStep)->text(), QString("0.2"));
    }

    void arrowsAndArrowKeysStepWithoutTouchingTheStep() {
        auto* arrows = qobject_cast<CUpDown*>(dlg->Control(ControlId::PressStepSpin));
        QVERIFY(arrows != nullptr);
        QLineEdit* output = Edit(ControlId::PressOutput);
        QLineEdit* step = Edit(ControlId::PressStep);
        QWidget* read = dlg->Control(ControlId::UvRead);
        QTRY_COMPARE(output->text(), QString("2.00"));

        QTest::mouseClick(arrows->UpArrow(), Qt::LeftButton);
        Settle();
        QTRY_COMPARE(output->text(), QString("2.20"));
        QTRY_COMPARE(QApplication::focusWidget(), read);

        QTest::mouseClick(arrows->DownArrow(), Qt::LeftButton);
        Settle();
        QTRY_COMPARE(output->text(), QString("2.00"));

        // Each key step hands the focus to UvRead, so the step field must take it again before the
        // next key. The output goes from 2.00 to 2.20, 2.40 and back to 2.20.
        for (const auto& [key, shown] :
             {std::pair{Qt::Key_Up, "2.20"}, {Qt::Key_Up, "2.40"}, {Qt::Key_Down, "2.20"}}) {
            step->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), step);
            QTest::keyClick(step, key);
            Settle();
            QTRY_COMPARE(output->text(), QString(shown));
            QCOMPARE(step->text(), QString("0.2"));
            QTRY_COMPARE(QApplication::focusWidget(), read);
        }

        // Elsewhere the arrow keys are the field's own.
        QLineEdit* desired = Edit(ControlId::PressDesired);
        desired->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), desired);
        QTest::keyClick(desired, Qt::Key_Up);
        Settle();
        // 2.20 is what the loop left. Settle comes first so that a wrongly sent step would have
        // had time to show.
        QCOMPARE(output->text(), QString("2.20"));
    }
};

QTEST_MAIN(PressPanelTest)
#include "PressPanelTest.moc"

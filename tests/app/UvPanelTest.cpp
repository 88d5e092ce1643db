// The UV panel's controls reach the lamp driver on the bench thread, and its texts come
// back through the control texts.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "tests/app/OpenWindow.h"

namespace {}  // namespace

class UvPanelTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CZELK_LiteDlg> dlg;

    QString Shown(int id) {
        QWidget* w = dlg->Control(id);
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            return b->text();
        if (auto* e = qobject_cast<QLineEdit*>(w))
            return e->text();
        return {};
    }

    // Every check follows Settle: the bench has run what the window posted and the window
    // shows what the bench wrote, however long a loaded machine took for either.
private slots:
    void init() {
        dlg = OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        Settle(*dlg);
    }
    void cleanup() { dlg.reset(); }

    void startUpTexts() {
        QCOMPARE(dlg->Controls().Text(ControlId::UvStatus), QString("Lamp Status: IDLE"));
        QCOMPARE(Shown(ControlId::UvLamp), QString("Lamp OFF"));
        QCOMPARE(Shown(ControlId::UvIntensity), QString("0"));
        QCOMPARE(Shown(ControlId::UvShutterTime), QString("0"));
    }

    void shutterButtons() {
        QTest::mouseClick(dlg->Control(ControlId::UvManual), Qt::LeftButton);
        Settle(*dlg);
        QCOMPARE(Shown(ControlId::UvManual), QString("Opened"));
        // No lamp on the link: the close cannot go out, so the button goes on showing what
        // the lamp may have, and its tooltip says why.
        QTest::mouseClick(dlg->Control(ControlId::UvManual), Qt::LeftButton);
        Settle(*dlg);
        QCOMPARE(Shown(ControlId::UvManual), QString("Opened"));
        QVERIFY(dlg->Control(ControlId::UvManual)->toolTip().contains("could not be sent"));
        // A long exposure still pending when the window closes: teardown cancels it.
        auto* field = qobject_cast<QLineEdit*>(dlg->Control(ControlId::UvShutterTime));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "600000");
        QTest::mouseClick(dlg->Control(ControlId::UvAuto), Qt::LeftButton);
        Settle(*dlg);
        QCOMPARE(Shown(ControlId::UvManual), QString("Opened"));
    }

    void modelChoiceMovesTheFocusToThePanel() {
        auto* combo = qobject_cast<QComboBox*>(dlg->Control(ControlId::UvModel));
        // The lamp driver selects " LC8" at start-up on the bench; the arrow must start
        // from there, not from the empty list the window is built with.
        Settle(*dlg);
        QCOMPARE(combo->currentIndex(), 0);
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentIndex(), 1);
        Settle(*dlg);
        QVERIFY(dlg->Control(ControlId::UvGroup)->hasFocus());
        QCOMPARE(dlg->Controls().Selection(ControlId::UvModel), 1);
    }
};

QTEST_MAIN(UvPanelTest)
#include "UvPanelTest.moc"

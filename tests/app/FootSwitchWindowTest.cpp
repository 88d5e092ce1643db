#include <QCheckBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "sequence/CFootSwitch.h"
#include "tests/ScopedEnv.h"
#include "tests/app/OpenWindow.h"

namespace {}  // namespace

// The foot-switch panel of the real window, with LPT1 pointing at a device that is not
// there, as on a bench PC without a parallel port.
class FootSwitchWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::optional<ScopedEnv> lpt1;
    QStringList messages;
    std::unique_ptr<CZELK_LiteDlg> dlg;

    QWidget* W(int id) { return dlg->Control(id); }
    // Everything the window posted so far has run on the bench, and its writes are shown.
    void Settle() { ::Settle(*dlg); }

private slots:
    void init() {
        lpt1.emplace("ZELK_LPT1", dir.filePath("parport0").toLocal8Bit());
        messages.clear();
        dlg = OpenWindow(&messages);
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        Settle();
    }
    void cleanup() {
        dlg.reset();
        lpt1.reset();
    }

    void missingPortIsSaidOnceAndThePanelStartsInAuto() {
        QCOMPARE(messages, QStringList{CFootSwitch::OpenFailedMessage()});
        QVERIFY(!qobject_cast<QCheckBox*>(W(ControlId::Foot))->isChecked());
        QVERIFY(qobject_cast<QRadioButton*>(W(ControlId::FootAuto))->isChecked());
        for (const int id : {ControlId::FootAuto, ControlId::FootManual, ControlId::FootList}) {
            QVERIFY(!W(id)->isEnabled());
        }
    }

    void footEnablesTheModesWhileChecked() {
        for (const bool on : {true, false, true}) {
            QTest::mouseClick(W(ControlId::Foot), Qt::LeftButton);
            Settle();
            for (const int id : {ControlId::FootAuto, ControlId::FootManual, ControlId::FootList}) {
                QCOMPARE(W(id)->isEnabled(), on);
            }
        }
        // A mode chosen by the operator reaches the store the bench reads.
        QTest::mouseClick(W(ControlId::FootList), Qt::LeftButton);
        QVERIFY(dlg->Controls().Checked(ControlId::FootList));
        QVERIFY(!dlg->Controls().Checked(ControlId::FootAuto));
        QCOMPARE(messages.size(), 1);
    }
};

QTEST_MAIN(FootSwitchWindowTest)
#include "FootSwitchWindowTest.moc"

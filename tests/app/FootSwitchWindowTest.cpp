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

    // With no port, a click on FOOT is refused: the box unchecks itself, the modes stay
    // off, and the operator reads why, there and on the box's tooltip.
    void footWithoutAPortSaysWhyAndStaysUnchecked() {
        auto* foot = qobject_cast<QCheckBox*>(W(ControlId::Foot));
        QVERIFY(foot->toolTip().contains(dir.filePath("parport0")));
        QVERIFY2(foot->toolTip().contains("sudo modprobe -a parport_pc ppdev"),
                 qPrintable(foot->toolTip()));
        for (int click = 0; click < 2; ++click) {
            QTest::mouseClick(foot, Qt::LeftButton);
            Settle();
            QVERIFY(!foot->isChecked());
            for (const int id : {ControlId::FootAuto, ControlId::FootManual, ControlId::FootList}) {
                QVERIFY(!W(id)->isEnabled());
            }
        }
        QCOMPARE(messages.size(), 3);
        QVERIFY(messages.last().startsWith("FOOT stays off"));
        QVERIFY(messages.last().contains(dir.filePath("parport0")));
    }

    // ZELK_LPT1 set but empty: a bench without a pedal starts without the PortTalk box.
    void aBenchWithoutAPedalStartsWithoutABox() {
        dlg.reset();
        messages.clear();
        lpt1->Set("");
        dlg = OpenWindow(&messages);
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        Settle();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        QVERIFY2(W(ControlId::Foot)->toolTip().contains(CFootSwitch::NoFootSwitch()),
                 qPrintable(W(ControlId::Foot)->toolTip()));
    }

    // A mode chosen by the operator reaches the store the bench reads.
    void aChosenModeReachesTheStore() {
        dlg->Controls().SetEnabled(ControlId::FootList, true);
        Settle();
        QTest::mouseClick(W(ControlId::FootList), Qt::LeftButton);
        QVERIFY(dlg->Controls().Checked(ControlId::FootList));
        QVERIFY(!dlg->Controls().Checked(ControlId::FootAuto));
    }
};

QTEST_MAIN(FootSwitchWindowTest)
#include "FootSwitchWindowTest.moc"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "devices/valves/CValveSet.h"
#include "devices/valves/CValveSetLogic.h"
#include "projector/CProjectorDlg.h"
#include "serial/CComPortDlg.h"
#include "serial/CComPortUI.h"
#include "tests/ScopedEnv.h"
#include "tests/app/OpenWindow.h"
#include "ui/CUpDown.h"

namespace {

// What a screen reader says for the widget.
QString SpokenName(QWidget* w) {
    // Null when Qt has no accessible interface for the widget. It then counts as nameless, so the
    // sweep reports it instead of passing over it.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    return face == nullptr ? QString() : face->text(QAccessible::Name);
}

// Every widget an operator can press, type into or choose from, that a screen reader
// announces without a name. A list's column header is read by its columns' captions.
QStringList Unnamed(QWidget* dialog) {
    QStringList unnamed;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        // The item view test takes in tables and trees as well. A QHeaderView is itself a
        // QAbstractItemView, so it has to be taken out again explicitly.
        const bool operable =
            qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QListWidget*>(w) ||
            qobject_cast<QPlainTextEdit*>(w) ||
            (qobject_cast<QAbstractItemView*>(w) && !qobject_cast<QHeaderView*>(w));
        // isVisibleTo asks whether the widget would show if the dialog were shown. The port
        // settings and the valve set are not shown in this test, so isVisible would skip all their
        // controls and the sweep would pass without having looked at one.
        if (operable && w->isVisibleTo(dialog) && SpokenName(w).isEmpty()) {
            unnamed << QStringLiteral("%1 %2 (in %3)")
                           .arg(w->metaObject()->className(), w->objectName(),
                                w->parentWidget()->objectName());
        }
    }
    return unnamed;
}

}  // namespace

class AccessibleNamesTest : public QObject {
    Q_OBJECT

private slots:
    void everyControlOfEveryDialogHasAName() {
        const auto dlg = OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QCOMPARE(Unnamed(dlg.get()).join(", "), QString());

        CComPortUI settings;
        CComPortDlg ports(settings);
        QCOMPARE(Unnamed(&ports), QStringList());
        // Its drop-down lists by their labels too, not by the port or the rate chosen.
        QCOMPARE(SpokenName(ports.findChild<QComboBox*>("1025")), QString("Baudrate"));

        CValveSet valves;
        QCOMPARE(Unnamed(&valves), QStringList());
        QCOMPARE(SpokenName(valves.Control(CValveSetLogic::kValveButton0 + 8 * 2 + 3)),
                 QString("Port 2 line 3"));
    }

    // The names a field's label and a valve's place give, whatever the caption shows.
    void namesComeFromLabelsAndPlaces_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("first valve") << ControlId::kValveButtons[0] << "Port 0 line 0";
        QTest::newRow("port 2 line 3") << ControlId::kValveButtons[19] << "Port 2 line 3";
        QTest::newRow("last valve") << ControlId::kValveButtons[31] << "Port 3 line 7";
        QTest::newRow("intensity") << int(ControlId::UvIntensity) << "Intensity";
        QTest::newRow("shutter time") << int(ControlId::UvShutterTime) << "Shutter Time";
        QTest::newRow("device id") << int(ControlId::DeviceId) << "DEVICE ID";
        QTest::newRow("desired pressure") << int(ControlId::PressDesired) << "Desired";
        QTest::newRow("cycles") << int(ControlId::Cycles) << "Cycle";
        QTest::newRow("action script") << int(ControlId::Script) << "Action Script";
        QTest::newRow("a captioned button") << int(ControlId::ActionRun) << "ACTION RUN";
        // Two buttons read "SET": the name says which panel's.
        QTest::newRow("lamp SET") << int(ControlId::UvSet) << "Lamp SET";
        QTest::newRow("pressure SET") << int(ControlId::PressSet) << "Pressure SET";
        // A drop-down list by its label, not by its choice (" LC8").
        QTest::newRow("lamp model") << int(ControlId::UvModel) << "DEVICE";
        QTest::newRow("ACT register") << int(ControlId::ActSelector) << "ACT register";
    }
    void namesComeFromLabelsAndPlaces() {
        QFETCH(int, id);
        QFETCH(QString, name);
        const auto dlg = OpenWindow();
        Settle(*dlg);
        QCOMPARE(SpokenName(dlg->Control(id)), name);
        // A valve switched on keeps its name while its caption changes.
        if (qobject_cast<QAbstractButton*>(dlg->Control(id)) && name.startsWith("Port")) {
            QTest::mouseClick(dlg->Control(id), Qt::LeftButton);
            Settle(*dlg);
            QCOMPARE(qobject_cast<QAbstractButton*>(dlg->Control(id))->text(), QString("O"));
            QCOMPARE(SpokenName(dlg->Control(id)), name);
        }
    }

    // The projector's dialog: every control named, the list and the number fields by
    // their labels.
    void theProjectorDialogsControlsHaveNames() {
        const auto dlg = OpenWindow();
        Settle(*dlg);
        QStringList unnamed{"not opened"};
        QHash<int, QString> names;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CProjectorDlg*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            unnamed = Unnamed(dialog);
            for (const int id : {int(CProjectorDlg::Screens), int(CProjectorDlg::Columns),
                                 int(CProjectorDlg::Rows), int(CProjectorDlg::FirstTime),
                                 int(CProjectorDlg::TimeStep), int(CProjectorDlg::MaskWidth),
                                 int(CProjectorDlg::MaskHeight), int(CProjectorDlg::OffsetX),
                                 int(CProjectorDlg::Pitch)}) {
                names.insert(id, SpokenName(dialog->Control(id)));
            }
            dialog->reject();
        });
        QTest::mouseClick(dlg->Control(ControlId::DmdControl), Qt::LeftButton);
        QCOMPARE(unnamed.join(", "), QString());
        const QHash<int, QString> expected{
            {CProjectorDlg::Screens, "Screen for the masks"},
            {CProjectorDlg::Columns, "Columns"},
            {CProjectorDlg::Rows, "Rows"},
            {CProjectorDlg::FirstTime, "First TIME"},
            {CProjectorDlg::TimeStep, "TIME step"},
            {CProjectorDlg::MaskWidth, "Mask width"},
            {CProjectorDlg::MaskHeight, "Mask height"},
            {CProjectorDlg::OffsetX, "Offset right"},
            {CProjectorDlg::Pitch, "Pitch"},
        };
        QCOMPARE(names, expected);
    }

    // The edit mark is read as it reads ("S?"), with what it is about beside it.
    void theEditMarkIsReadAsItReads() {
        const auto dlg = OpenWindow();
        Settle(*dlg);
        QWidget* mark = dlg->Control(ControlId::EditMark);
        QCOMPARE(mark->accessibleDescription(), QString("Edit mark"));
        dlg->Controls().SetText(ControlId::EditMark, "S?");
        Settle(*dlg);
        QCOMPARE(qobject_cast<QLabel*>(mark)->text(), QString("S?"));
        QCOMPARE(SpokenName(mark), QString("S?"));
    }

    // The drop-down lists keep their choice as their value, and open as Qt's own do.
    void aDropDownListsChoiceIsItsValue() {
        const auto dlg = OpenWindow();
        Settle(*dlg);
        auto* combo = qobject_cast<QComboBox*>(dlg->Control(ControlId::UvModel));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(combo);
        QCOMPARE(face->role(), QAccessible::ComboBox);
        QCOMPARE(face->text(QAccessible::Value), QString(" LC8"));
        QCOMPARE(face->childCount(), 1);
        QCOMPARE(face->child(0)->object(), combo->view());
        QCOMPARE(face->indexOfChild(face->child(0)), 0);
        face->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(combo->view()->isVisible());
        QVERIFY(face->state().expanded);
        face->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(!combo->view()->isVisible());
    }

    // Each arrow of the two up-down pairs names its panel.
    void arrowsSayWhichPanelTheyStep_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("up");
        QTest::addColumn<QString>("down");
        QTest::newRow("intensity") << int(ControlId::UvIntensitySpin) << "Intensity up"
                                   << "Intensity down";
        QTest::newRow("pressure step") << int(ControlId::PressStepSpin) << "Pressure step up"
                                       << "Pressure step down";
    }
    void arrowsSayWhichPanelTheyStep() {
        QFETCH(int, id);
        QFETCH(QString, up);
        QFETCH(QString, down);
        const auto dlg = OpenWindow();
        auto* arrows = qobject_cast<CUpDown*>(dlg->Control(id));
        QVERIFY(arrows != nullptr);
        QCOMPARE(SpokenName(arrows->UpArrow()), up);
        QCOMPARE(SpokenName(arrows->DownArrow()), down);
    }

    // A valve reads as a toggle that is checked while the valve is on, whichever way it
    // was switched: a click, or the assistive tool's own toggle, which switches the valve
    // as a click does.
    void aValveSaysWhetherItIsOn_data() {
        QTest::addColumn<bool>("byTool");
        QTest::newRow("clicked") << false;
        QTest::newRow("toggled by the tool") << true;
    }
    void aValveSaysWhetherItIsOn() {
        QFETCH(bool, byTool);
        const auto dlg = OpenWindow();
        Settle(*dlg);
        auto* valve = qobject_cast<QAbstractButton*>(dlg->Control(ControlId::kValveButtons[19]));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(valve);
        QVERIFY(face->state().checkable);
        for (const bool on : {true, false}) {
            if (byTool) {
                face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            } else {
                QTest::mouseClick(valve, Qt::LeftButton);
            }
            Settle(*dlg);
            QCOMPARE(valve->text(), on ? QString("O") : QString("F"));
            QCOMPARE(bool(face->state().checked), on);
            QCOMPARE(SpokenName(valve), QString("Port 2 line 3"));
        }
    }

    // FOOT checked through the accessibility interface is taken as a click: without a
    // readable pedal it is refused, unchecks itself and says why.
    void aCheckBoxToggledByTheToolActsAsAClick() {
        const ScopedEnv noPedal("ZELK_LPT1", "/nonexistent/parport");
        QStringList messages;
        const auto dlg = OpenWindow(&messages);
        Settle(*dlg);
        messages.clear();
        auto* foot = qobject_cast<QCheckBox*>(dlg->Control(ControlId::Foot));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(foot);
        face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        Settle(*dlg);
        QVERIFY(!foot->isChecked());
        QVERIFY(!face->state().checked);
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages.first().startsWith("FOOT stays off"));
    }

    // The arrows and the controls without an operation say what they are.
    void arrowsAndIdleControlsHaveTooltips_data() {
        QTest::addColumn<int>("id");
        for (const int id :
             {int(ControlId::UvIntensitySpin), int(ControlId::PressStepSpin),
              int(ControlId::AddUvOn), int(ControlId::AddUvOff), int(ControlId::AddValve),
              int(ControlId::AddPress), int(ControlId::RowUp), int(ControlId::RowDown),
              int(ControlId::Test1), int(ControlId::Center), int(ControlId::Move),
              int(ControlId::ViewCured), int(ControlId::SpareList)}) {
            // The row is named after the control number, so a failure says which control has no
            // tooltip.
            QTest::newRow(qPrintable(QString::number(id))) << id;
        }
    }
    void arrowsAndIdleControlsHaveTooltips() {
        QFETCH(int, id);
        const auto dlg = OpenWindow();
        QVERIFY(!dlg->Control(id)->toolTip().isEmpty());
    }
};

QTEST_MAIN(AccessibleNamesTest)
#include "AccessibleNamesTest.moc"

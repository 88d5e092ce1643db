#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "devices/valves/CValveSet.h"
#include "devices/valves/CValveSetLogic.h"
#include "projector/CProjectorDlg.h"
#include "serial/CComPortDlg.h"
#include "serial/CComPortUI.h"
#include "tests/app/OpenWindow.h"

namespace {

// What a screen reader says for the widget.
QString SpokenName(QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    return face == nullptr ? QString() : face->text(QAccessible::Name);
}

// Every widget an operator can press, type into or choose from, that a screen reader
// announces without a name. A list's column header is read by its columns' captions.
QStringList Unnamed(QWidget* dialog) {
    QStringList unnamed;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        const bool operable =
            qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QListWidget*>(w) ||
            qobject_cast<QPlainTextEdit*>(w) ||
            (qobject_cast<QAbstractItemView*>(w) && !qobject_cast<QHeaderView*>(w));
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

    // The arrows and the controls without an operation say what they are.
    void arrowsAndIdleControlsHaveTooltips_data() {
        QTest::addColumn<int>("id");
        for (const int id :
             {int(ControlId::UvIntensitySpin), int(ControlId::PressStepSpin),
              int(ControlId::AddUvOn), int(ControlId::AddUvOff), int(ControlId::AddValve),
              int(ControlId::AddPress), int(ControlId::RowUp), int(ControlId::RowDown),
              int(ControlId::Test1), int(ControlId::Center), int(ControlId::Move),
              int(ControlId::ViewCured), int(ControlId::SpareList)}) {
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

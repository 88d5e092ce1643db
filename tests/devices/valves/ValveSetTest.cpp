/*
 * Drives the valve dialog with mouse clicks and key presses and checks that its button marks, the
 * pattern from Values() and the register behind it agree. The first three tests click a CValveSet
 * they own. The last two go through the static CValveSet::RegisterAct, which is modal, so whatever
 * acts on the dialog must be queued on a zero timer before the call. The register itself is read
 * and written by work handed to the bench thread.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "devices/valves/CValveControl.h"
#include "devices/valves/CValveSet.h"
#include "platform/CBenchThread.h"
#include "platform/CDaqOutput.h"
#include "tests/devices/valves/SimLog.h"
#include "ui/CControlTable.h"
#include "ui/CDialogBuilder.h"

namespace {

// The main window's panel, which these tests do not look at.
class NoPanel : public CDriverOwner {
public:
    CControlTexts& Controls() override { return texts; }
    void FocusControl(int) override {}
    void ShowMessage(const QString&) override {}
    CControlTexts texts;
};

constexpr int kPort0 = CValveSetLogic::kPortButton0;
constexpr int kValve0 = CValveSetLogic::kValveButton0;

// The id must belong to a push button: for any other widget the cast gives null, which is then
// dereferenced.
QString Text(CValveSet& set, int id) {
    return qobject_cast<QPushButton*>(set.Control(id))->text();
}

// The marks of one port as the dialog shows them, line 0 first.
QString PortMarks(CValveSet& set, int port) {
    QString marks;
    for (int b = 0; b < 8; ++b) {
        marks += Text(set, kValve0 + 8 * port + b);
    }
    return marks;
}

// The same port read from the pattern.
QString PortValues(CValveSet& set, int port) {
    QString marks;
    for (const ValveState v : set.Values()[port]) {
        // Uses the letters the buttons show, so that one expected string serves for both the
        // dialog and its pattern. Any state that is neither on nor off reads as X.
        marks += v == VALVE_ON ? u'O' : v == VALVE_OFF ? u'F' : u'X';
    }
    return marks;
}

void Click(CValveSet& set, int id) {
    QTest::mouseClick(set.Control(id), Qt::LeftButton);
}

}  // namespace

class ValveSetTest : public QObject {
    Q_OBJECT

private slots:
    void matchesItsTemplateAndOpensEmpty() {
        CValveSet set;
        set.show();
        QVERIFY(QTest::qWaitForWindowExposed(&set));
        const CControlTable table = CControlTable::Load(":/dialog134.tsv");
        QCOMPARE(set.windowTitle(), QString("Valve Setting"));
        // 47 entries, among them OK and Cancel, eight column heads, four port buttons and 32 valve
        // buttons.
        QCOMPARE(table.Entries().size(), 1 + 2 + 8 + 4 + 32);
        for (const CControlTable::Entry& e : table.Entries()) {
            // Entries without a positive id are not looked up; every entry that has one must be a
            // push button.
            if (e.id <= 0) {
                continue;
            }
            QWidget* w = set.Control(e.id);
            QVERIFY2(qobject_cast<QPushButton*>(w) != nullptr, qPrintable(QString::number(e.id)));
        }
        // Places worked out by hand from dialog134.tsv (x*8/4, y*15/8, w*8/4, h*15/8), at
        // the corners of the grid and on the buttons below it.
        QCOMPARE(set.size(), QSize(382, 178));
        // The divisions drop their fractions: 7 17 45 10 gives x 14, y 31 (from 31.875), width 90
        // and height 18 (from 18.75).
        const struct {
            int id;
            QRect place;
        } places[] = {
            {kPort0, QRect(14, 31, 90, 18)},                // 7 17 45 10
            {kValve0, QRect(114, 31, 28, 18)},              // 57 17 14 10
            {kPort0 + 3, QRect(14, 105, 90, 18)},           // 7 56 45 10
            {kValve0 + 31, QRect(338, 105, 28, 18)},        // 169 56 14 10
            {ControlId::Ok, QRect(114, 138, 100, 20)},      // 57 74 50 11
            {ControlId::Cancel, QRect(266, 138, 100, 20)},  // 133 74 50 11
        };
        for (const auto& p : places) {
            QCOMPARE(set.Control(p.id)->geometry(), p.place);
        }
        // Enter presses the default button, which the Enter row of the register test depends on.
        QVERIFY(qobject_cast<QPushButton*>(set.Control(ControlId::Ok))->isDefault());
        QCOMPARE(Text(set, ControlId::Cancel), QString("Cancel"));
        QStringList heads;
        for (QLabel* l : set.findChildren<QLabel*>()) {
            heads << l->text();
        }
        // Sorting makes the check independent of the order in which the labels were created.
        heads.sort();
        QCOMPARE(heads, (QStringList{"0", "1", "2", "3", "4", "5", "6", "7"}));

        for (int p = 0; p < 4; ++p) {
            QCOMPARE(Text(set, kPort0 + p), QString("ALL DISEL"));
            QCOMPARE(PortMarks(set, p), QString("XXXXXXXX"));
        }
        QCOMPARE(set.Values(), kEmptyPattern);
    }

    void valveButtonsCycleXOF() {
        CValveSet set;
        // The fourth click repeats the first result, which shows that the cycle wraps from X back
        // to O instead of stopping there.
        const char* want[] = {"OXXXXXXX", "FXXXXXXX", "XXXXXXXX", "OXXXXXXX"};
        for (const char* marks : want) {
            Click(set, kValve0 + 8 * 2);
            QCOMPARE(PortMarks(set, 2), QString(marks));
            QCOMPARE(PortValues(set, 2), QString(marks));
        }
        QCOMPARE(Text(set, kPort0 + 2), QString("ALL DISEL"));
    }

    // The port button goes by its own label, which the valve buttons never touch.
    void portButtonsCycleByTheirLabel() {
        CValveSet set;
        const struct {
            int click;
            const char* label;
            const char* marks;
        } steps[] = {
            {kPort0 + 2, "ALL ON", "OOOOOOOO"},       {kPort0 + 2, "ALL OFF", "FFFFFFFF"},
            {kPort0 + 2, "ALL DISEL", "XXXXXXXX"},    {kPort0 + 2, "ALL ON", "OOOOOOOO"},
            {kValve0 + 16 + 3, "ALL ON", "OOOFOOOO"}, {kValve0 + 16 + 3, "ALL ON", "OOOXOOOO"},
            {kPort0 + 2, "ALL OFF", "FFFFFFFF"},
        };
        for (const auto& s : steps) {
            Click(set, s.click);
            QCOMPARE(Text(set, kPort0 + 2), QString(s.label));
            QCOMPARE(PortMarks(set, 2), QString(s.marks));
            QCOMPARE(PortValues(set, 2), QString(s.marks));
        }
        for (const int p : {0, 1, 3}) {
            QCOMPARE(PortValues(set, p), QString("XXXXXXXX"));
            QCOMPARE(Text(set, kPort0 + p), QString("ALL DISEL"));
        }
    }

    // OK hands the whole pattern to the register; Cancel, Esc and the close box leave it.
    void okReplacesTheRegisterOthersLeaveIt_data() {
        // Qt Test runs the slot of the same name once for each row. QFETCH finds the columns by
        // name and type, so both must match there.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("OK") << "ok" << true;
        QTest::newRow("Enter") << "enter" << true;
        QTest::newRow("Cancel") << "cancel" << false;
        QTest::newRow("Esc") << "esc" << false;
        QTest::newRow("close box") << "close" << false;
    }
    void okReplacesTheRegisterOthersLeaveIt() {
        QFETCH(QString, how);
        QFETCH(bool, replaced);
        SimLog log;
        NoPanel panel;
        CValveControl valve{panel, std::make_unique<CDaqOutput>()};
        // Declared after the valve control, so it is destroyed first, while the control its work
        // refers to still exists.
        CBenchThread bench;
        bench.Start();
        // Sets two valves that the dialog is never asked to set, so a register that was merged
        // instead of replaced would show.
        ValvePattern before = kEmptyPattern;
        before[0][0] = VALVE_ON;
        before[2][2] = VALVE_OFF;
        bench.Call([&] { valve.RegisterAct(4, before); });

        // RegisterAct below does not return until the dialog closes, so this has to be queued
        // first; it fires inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            auto* set = qobject_cast<CValveSet*>(QApplication::activeModalWidget());
            if (set == nullptr) {
                return;
            }
            Click(*set, kValve0 + 8 * 3 + 1);
            if (how == "ok") {
                Click(*set, ControlId::Ok);
            } else if (how == "enter") {
                QTest::keyClick(set, Qt::Key_Return);
            } else if (how == "cancel") {
                Click(*set, ControlId::Cancel);
            } else if (how == "esc") {
                QTest::keyClick(set, Qt::Key_Escape);
            } else {
                set->close();
            }
        });
        CValveSet::RegisterAct(nullptr, 4, [&](const ValvePattern& values) {
            // The pattern is captured by value because the bench thread may run this after the
            // callback's reference has gone.
            bench.Post([&valve, values] { valve.RegisterAct(4, values); });
        });
        ValvePattern after;
        // The comparison relies on the bench thread running the pattern posted by OK before this,
        // and on Call returning only once the lambda has filled the result.
        bench.Call([&] { after = valve.ActRegister(4); });
        ValvePattern only = kEmptyPattern;
        only[3][1] = VALVE_ON;
        QCOMPARE(after, replaced ? only : before);
        bench.Stop();
    }

    void noRegisterChosenOpensNothing() {
        NoPanel panel;
        CValveControl valve{panel, std::make_unique<CDaqOutput>()};
        CBenchThread bench;
        bench.Start();
        bool opened = false;
        // Closes a dialog that should not be there, so that a fault fails instead of hangs.
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = true;
                modal->close();
            }
        });
        // Register 4 opens the dialog in the test above; these two indexes must be turned away
        // without one.
        for (const int k : {-1, 6}) {
            CValveSet::RegisterAct(nullptr, k, [&](const ValvePattern& values) {
                bench.Post([&valve, k, values] { valve.RegisterAct(k, values); });
            });
        }
        // If no dialog opened, the timer is still waiting. It fires here, while the flag it writes
        // to is alive and before the flag is checked.
        QCoreApplication::processEvents();
        QVERIFY(!opened);
        bench.Stop();
    }
};

// Creates the QApplication that widgets need before it runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ValveSetTest)
#include "ValveSetTest.moc"

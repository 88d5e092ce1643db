#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "devices/valves/CValveSet.h"
#include "tests/app/OpenWindow.h"
#include "tests/devices/valves/SimLog.h"

namespace {

QString Describe(const QList<SimWrite>& writes) {
    QStringList parts;
    for (const SimWrite& w : writes) {
        parts << QString("%1/port%2 %3").arg(w.dev).arg(w.port).arg(w.lines);
    }
    return parts.join(", ");
}

constexpr int kSetValve0 = CValveSetLogic::kValveButton0;
constexpr int kSetPort0 = CValveSetLogic::kPortButton0;

}  // namespace

// The valve panel of the real window, offscreen, on the simulated card.
class ValvePanelTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SimLog> log;
    std::unique_ptr<CZELK_LiteDlg> dlg;

    void Click(int id) { QTest::mouseClick(dlg->Control(id), Qt::LeftButton); }
    // Lets the bench finish what the clicks posted and the marks reach the buttons.
    void Settle() { ::Settle(*dlg); }
    QComboBox* Selector() { return qobject_cast<QComboBox*>(dlg->Control(ControlId::ActSelector)); }
    // The marks of one port as the panel shows them, line 0 first.
    QString Marks(int port) {
        QString marks;
        for (int b = 0; b < 8; ++b) {
            marks +=
                qobject_cast<QPushButton*>(dlg->Control(ControlId::kValveButtons[8 * port + b]))
                    ->text();
        }
        return marks;
    }
    QString AllMarks() { return Marks(0) + " " + Marks(1) + " " + Marks(2) + " " + Marks(3); }
    QString Writes() { return Describe(log->Writes()); }

    // REGIST with register k chosen; clicks the given buttons of the Valve Setting dialog
    // and closes it with OK or Cancel, the last entry.
    void Regist(int k, const QList<int>& clicks) {
        Selector()->setCurrentIndex(k);
        bool seen = false;
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* set = qobject_cast<CValveSet*>(modal);
            if (set == nullptr) {
                if (modal != nullptr) {
                    modal->close();
                }
                return;
            }
            seen = true;
            for (const int id : clicks) {
                QTest::mouseClick(set->Control(id), Qt::LeftButton);
            }
        });
        Click(ControlId::Regist);
        QVERIFY(seen);
        Settle();
    }

private slots:
    void init() {
        if (QTest::currentTestFunction() != QByteArray("panelWorksWithoutCard")) {
            log = std::make_unique<SimLog>();
        }
        dlg = OpenWindow();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        Settle();
    }
    void cleanup() {
        dlg.reset();
        log.reset();
    }

    void startUpShowsEveryValveOffAndWritesNothing() {
        QCOMPARE(AllMarks(), QString("FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF"));
        QCOMPARE(qobject_cast<QLineEdit*>(dlg->Control(ControlId::DeviceId))->text(),
                 QString("Dev1"));
        QCOMPARE(Selector()->currentText(), QString("ACT1"));
        QCOMPARE(Writes(), QString());
    }

    void valveAndPortButtons() {
        Click(ControlId::kValveButtons[8]);  // valve (1, 0)
        Settle();
        QCOMPARE(Marks(1), QString("OFFFFFFF"));
        // Line 0 on: PORT1 switches the whole port off, whatever the others were.
        Click(ControlId::Port0 + 1);
        Settle();
        QCOMPARE(Marks(1), QString("FFFFFFFF"));
        Click(ControlId::kValveButtons[8 + 6]);
        Click(ControlId::Port0 + 1);  // line 0 off: all on
        Click(ControlId::kValveButtons[31]);
        Click(ControlId::Port0 + 3);  // line 0 off: all on, (3, 7) included
        Settle();
        QCOMPARE(AllMarks(), QString("FFFFFFFF OOOOOOOO FFFFFFFF OOOOOOOO"));
        QCOMPARE(Writes(), Describe({W(1, "10000000"), W(1, "00000000"), W(1, "00000010"),
                                     W(1, "11111111"), W(3, "00000001"), W(3, "11111111")}));
        QCOMPARE(dlg->Controls().Text(ControlId::kValveButtons[8]), QString("O"));
    }

    void everyValveButtonSwitchesItsOwnValve() {
        for (int i = 0; i < 32; ++i) {
            log->Clear();
            Click(ControlId::kValveButtons[i]);
            Settle();
            QString lines(8, u'0');
            for (int b = 0; b <= i % 8; ++b) {
                lines[b] = u'1';
            }
            QCOMPARE(Writes(), Describe({W(i / 8, qPrintable(lines))}));
            QCOMPARE(Marks(i / 8), QString(lines).replace('1', 'O').replace('0', 'F'));
        }
    }

    void runWithAnotherNameResetsTheMarks() {
        Click(ControlId::Port0 + 2);
        Click(ControlId::kValveButtons[0]);
        Selector()->setCurrentIndex(3);
        auto* field = qobject_cast<QLineEdit*>(dlg->Control(ControlId::DeviceId));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "Sim7");
        Settle();
        log->Clear();
        Click(ControlId::DeviceRun);
        Settle();
        QCOMPARE(AllMarks(), QString("FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF"));
        QCOMPARE(Writes(), QString());
        QCOMPARE(Selector()->currentText(), QString("ACT1"));
        QCOMPARE(field->text(), QString("Sim7"));
        Click(ControlId::kValveButtons[9]);
        Settle();
        QCOMPARE(Writes(), Describe({W(1, "01000000", "Sim7")}));
    }

    void actRegisters() {
        // (0, 0) registered "O": the first press switches it off, then on, then off.
        Regist(0, {kSetValve0, ControlId::Ok});
        QCOMPARE(Writes(), QString());
        for (const char* marks : {"FFFFFFFF", "OFFFFFFF", "FFFFFFFF"}) {
            Click(ControlId::Act1);
            Settle();
            QCOMPARE(Marks(0), QString(marks));
        }
        QCOMPARE(Writes(), Describe({W(0, "00000000"), W(0, "10000000"), W(0, "00000000")}));

        // (1, 3) registered "F": the first press switches it on.
        Regist(2, {kSetValve0 + 8 + 3, kSetValve0 + 8 + 3, ControlId::Ok});
        log->Clear();
        Click(ControlId::Act1 + 2);
        Settle();
        QCOMPARE(Marks(1), QString("FFFOFFFF"));

        // A second registration replaces the whole pattern; ACT3 now holds port 3 only.
        Regist(2, {kSetPort0 + 3, ControlId::Ok});
        log->Clear();
        Click(ControlId::Act1 + 2);
        Settle();
        QCOMPARE(Marks(1), QString("FFFOFFFF"));
        QCOMPARE(Marks(3), QString("FFFFFFFF"));
        QCOMPARE(log->Writes().size(), 8);

        // Cancel leaves ACT1 as it was: still the one valve, now going on.
        Regist(0, {kSetPort0, kSetPort0 + 1, ControlId::Cancel});
        log->Clear();
        Click(ControlId::Act1);
        Settle();
        QCOMPARE(Writes(), Describe({W(0, "10000000")}));

        // A register left all "X" writes nothing.
        Regist(5, {kSetValve0 + 4, kSetValve0 + 4, kSetValve0 + 4, ControlId::Ok});
        log->Clear();
        for (int k = 1; k < 6; k += 2) {
            Click(ControlId::Act1 + k);
        }
        Settle();
        QCOMPARE(Writes(), QString());
    }

    // The selector's edit field is not there to type in: choosing an item hands the
    // keyboard back to the UV panel.
    void choosingARegisterMovesTheFocus() {
        dlg->activateWindow();
        Selector()->setFocus();
        QTest::keyClick(Selector(), Qt::Key_Down);
        QCOMPARE(Selector()->currentText(), QString("ACT2"));
        QTRY_COMPARE(QApplication::focusWidget(), dlg->Control(ControlId::UvStatus));
        QCOMPARE(dlg->Controls().Selection(ControlId::ActSelector), 1);
    }

    void registWithNothingChosenOpensNothing() {
        dlg->Controls().SetSelection(ControlId::ActSelector, -1);
        QCoreApplication::processEvents();
        bool opened = false;
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = true;
                modal->close();
            }
        });
        Click(ControlId::Regist);
        QCoreApplication::processEvents();
        QVERIFY(!opened);
    }

    // Closing leaves the valves as they are: the card lets go, nothing is written.
    void closingWritesNothing() {
        Click(ControlId::Port0 + 1);
        Settle();
        log->Clear();
        dlg.reset();
        QCOMPARE(Writes(), QString());
    }

    // No card and no simulated one: the writes go nowhere, the panel goes on.
    void panelWorksWithoutCard() {
        auto* field = qobject_cast<QLineEdit*>(dlg->Control(ControlId::DeviceId));
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "Dev256");
        Click(ControlId::DeviceRun);
        Click(ControlId::kValveButtons[2]);
        Click(ControlId::Port0 + 3);
        Settle();
        QCOMPARE(AllMarks(), QString("FFOFFFFF FFFFFFFF FFFFFFFF OOOOOOOO"));
    }
};

QTEST_MAIN(ValvePanelTest)
#include "ValvePanelTest.moc"

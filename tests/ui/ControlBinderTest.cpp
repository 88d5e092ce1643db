// What a field shows is what the bench uses, whatever changed it: typing, a paste, the
// program, or an assistive tool writing through the accessibility interface.
#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/CZELK_LiteDlg.h"
#include "controls/CControlTexts.h"
#include "controls/ControlId.h"
#include "hub/CBenchHub.h"
#include "tests/app/OpenWindow.h"
#include "tests/serial/PtyPeer.h"
#include "ui/CControlBinder.h"
#include "ui/CStateButton.h"

namespace {

constexpr int kField = 1007;

// An assistive tool sets the field's whole text, as a screen reader's edit command does.
void SetByAssistiveTool(QLineEdit* field, const QString& text) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
    QVERIFY(iface != nullptr);
    iface->setText(QAccessible::Value, text);
}

}  // namespace

class ControlBinderTest : public QObject {
    Q_OBJECT

private slots:
    void everyChangeOfALineEditReachesTheStoreOnce() {
        const struct {
            const char* name;
            std::function<void(QLineEdit*)> change;
            QString shown;
        } cases[] = {
            {"typed", [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_5); }, "1005"},
            {"pasted",
             [](QLineEdit* e) {
                 QGuiApplication::clipboard()->setText("7");
                 e->end(false);
                 e->paste();
             },
             "1007"},
            {"set by the program", [](QLineEdit* e) { e->setText("250"); }, "250"},
            {"assistive tool, value", [](QLineEdit* e) { SetByAssistiveTool(e, "1500"); }, "1500"},
            {"assistive tool, editable text",
             [](QLineEdit* e) {
                 QAccessible::queryAccessibleInterface(e)->editableTextInterface()->replaceText(
                     0, 3, "99");
             },
             "99"},
        };
        for (const auto& c : cases) {
            CControlTexts texts;
            CControlBinder binder(texts);
            QLineEdit field;
            field.setText("100");
            binder.Bind(kField, &field);
            field.show();
            field.setFocus();
            field.end(false);
            int notices = 0;
            connect(&texts, &CControlTexts::changed, &field,
                    [&](int id) { notices += id == kField; });
            c.change(&field);
            QCOMPARE(field.text(), c.shown);
            QCOMPARE(texts.Text(kField), c.shown);
            QCOMPARE(notices, 1);

            // A write from the bench comes back to the field, and from there to nowhere.
            notices = 0;
            std::thread([&] { texts.SetText(kField, "42"); }).join();
            QCoreApplication::processEvents();
            QCOMPARE(field.text(), QString("42"));
            QCOMPARE(texts.Text(kField), QString("42"));
            QCOMPARE(notices, 1);
        }
    }

    // The panel shows the valves a whole row at a time, caption and check, even when a
    // valve button's tip is announced after the bench has published a newer row than the
    // one the window took.
    void valveMarksReachThePanelAsWholeRows() {
        CControlTexts texts;
        CControlBinder binder(texts);
        QWidget page;
        std::vector<CStateButton*> buttons;
        for (const int id : ControlId::kValveButtons) {
            buttons.push_back(new CStateButton("O", &page));
            binder.Bind(id, buttons.back());
        }
        const auto panel = [&] {
            QString shown;
            // "?" for a button whose check says otherwise than its caption.
            for (const CStateButton* b : buttons) {
                shown += b->isChecked() == (b->text() == "O") ? b->text() : "?";
            }
            return shown;
        };
        const QString rowA = QString("O").repeated(8) + QString("F").repeated(24);
        const QString rowB = QString("F").repeated(31) + "O";
        QStringList seen;
        const auto look = [&] { seen << panel(); };
        const auto bench = [&](const std::function<void()>& step) { std::thread(step).join(); };
        bool once = true;
        connect(&texts, &CControlTexts::valveMarksChanged, this, [&] {
            look();
            if (std::exchange(once, false)) {
                // Row B comes while the window is busy with row A.
                bench([&] { texts.SetValveMarks(0x80000000u); });
            }
        });
        connect(&texts, &CControlTexts::changed, this, [&](int) { look(); });

        bench([&] {
            texts.SetValveMarks(0xFFu);
            texts.SetTip(ControlId::kValveButtons[31], "Dev1 → /dev/comedi0");
        });
        QTRY_COMPARE(panel(), rowB);
        QCOMPARE(seen.first(), rowA);
        for (const QString& s : seen) {
            QVERIFY2(s == rowA || s == rowB, qPrintable(s));
        }
        QCOMPARE(texts.Tip(ControlId::kValveButtons[31]), QString("Dev1 → /dev/comedi0"));
    }

    // On the real window: fields set by an assistive tool, then SET, AUTO and ACTION RUN.
    void setAutoAndActionRunUseWhatAnAssistiveToolWrote() {
        const HiddenPorts hidden;
        PtyPeer lamp;
        ShowPort(4, lamp.SlavePath());
        const auto dlg = OpenWindow();
        Settle(*dlg);
        QTRY_COMPARE(dlg->Controls().Text(ControlId::UvShutterTime), QString("0"));
        lamp.ReadAll();  // the start-up polls
        auto* shutterTime = qobject_cast<QLineEdit*>(dlg->Control(ControlId::UvShutterTime));
        auto* cycles = qobject_cast<QLineEdit*>(dlg->Control(ControlId::Cycles));
        SetByAssistiveTool(shutterTime, "1500");
        SetByAssistiveTool(cycles, "3");

        QByteArray sent;
        QTest::mouseClick(dlg->Control(ControlId::UvSet), Qt::LeftButton);
        QVERIFY(ProcessUntil([&] { return (sent += lamp.ReadAll()).contains("AT001.5\r"); }));

        // AUTO with "0" would leave the shutter open with no close to come.
        QTest::mouseClick(dlg->Control(ControlId::UvAuto), Qt::LeftButton);
        bool closePending = false;
        Settle(*dlg);
        dlg->Hub().Call([&](CBenchHub& h) { closePending = h.Uv().AutoClosePending(); });
        QVERIFY(closePending);

        CActionList::Row row;
        row.cells = {"1", "PRESS", "1", "100000", ""};
        row.checked = true;
        dlg->ActionList().InsertRows(0, {row});
        QTest::mouseClick(dlg->Control(ControlId::ActionRun), Qt::LeftButton);
        QTRY_COMPARE(dlg->Controls().Text(ControlId::Cycle).left(3), QString("1 /"));
        QCOMPARE(dlg->Controls().Text(ControlId::Cycle), QString("1 / 3"));
    }
};

QTEST_MAIN(ControlBinderTest)
#include "ControlBinderTest.moc"

/*
 * Opens the real main window for each test and compares it with its control table, then tries its
 * start-up texts, ways of closing, About box, timeline and control store. Two helpers reduce a
 * widget to its text and its kind, so that one loop can check the whole table. Values are read
 * from the widgets or from the store behind dlg->Controls(), and the store tests follow a change
 * in both directions, also from another thread. A modal box or menu blocks its caller, so the code
 * that inspects and closes it is queued on a zero timer before it opens.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <thread>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "devices/uv/LampModels.h"
#include "masks/CDDC1100Ctrl.h"
#include "sequence/CReportCtrl.h"
#include "tests/app/OpenWindow.h"
#include "ui/CControlTable.h"
#include "ui/CDialogBuilder.h"
#include "ui/CPictureArea.h"
#include "ui/CStateButton.h"
#include "ui/CUpDown.h"
#include "view/CRunViewWindow.h"

namespace {

// The text a widget shows, whatever its kind.
QString ShownText(QWidget* w) {
    // Covers push buttons, check boxes and radio buttons in one cast.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        return p->toPlainText();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    // Combos, lists and pictures end here with an empty text, which windowMatchesTheControlTable()
    // still compares with their entry's text.
    return {};
}

// Ties each kind word of the table to a widget class. A new word in the table needs a branch here,
// or its controls fail the table test.
bool IsKind(QWidget* w, const QString& kind) {
    if (kind == "button" || kind == "defbutton") {
        auto* b = qobject_cast<QPushButton*>(w);
        // The two kinds differ only in being the default button, and both are strict: a default
        // button listed as "button" gives true == false and fails.
        return b != nullptr && b->isDefault() == (kind == "defbutton");
    }
    if (kind == "state")
        return qobject_cast<CStateButton*>(w) != nullptr && w->property("checkable").toBool();
    if (kind == "check")
        return qobject_cast<QCheckBox*>(w) != nullptr;
    if (kind == "radio")
        return qobject_cast<QRadioButton*>(w) != nullptr;
    if (kind == "edit")
        return qobject_cast<QLineEdit*>(w) && !qobject_cast<QLineEdit*>(w)->isReadOnly();
    // The same class as "edit", told apart by the read-only flag alone.
    if (kind == "roedit")
        return qobject_cast<QLineEdit*>(w) && qobject_cast<QLineEdit*>(w)->isReadOnly();
    if (kind == "multiedit")
        return qobject_cast<QPlainTextEdit*>(w) != nullptr;
    if (kind == "combo")
        return qobject_cast<QComboBox*>(w) != nullptr;
    if (kind == "listbox")
        return qobject_cast<QListWidget*>(w) != nullptr;
    if (kind == "static")
        return qobject_cast<QLabel*>(w) != nullptr;
    if (kind == "group")
        return qobject_cast<QGroupBox*>(w) != nullptr;
    if (kind == "picture")
        return qobject_cast<CPictureArea*>(w) != nullptr;
    if (kind == "spin")
        return qobject_cast<CUpDown*>(w) != nullptr;
    if (kind == "listview")
        return qobject_cast<CReportCtrl*>(w) != nullptr;
    if (kind == "activex")
        return qobject_cast<CDDC1100Ctrl*>(w) != nullptr;
    // An unknown kind fails instead of passing unchecked.
    return false;
}

// Closes the modal dialog that the next call opens, and remembers its caption.
void CloseNextModal(QString* caption) {
    // The timer fires inside the modal dialog's own event loop, so this must be called before the
    // dialog opens, and the caption must outlive that loop.
    QTimer::singleShot(0, [caption] {
        // With no dialog open the caption stays as it was, so a caller that starts with an empty
        // one sees the failure.
        if (QWidget* modal = QApplication::activeModalWidget()) {
            *caption = modal->windowTitle();
            modal->close();
        }
    });
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CZELK_LiteDlg> dlg;

    // The whole store, to show that a control changed nothing.
    QList<CControlTexts::State> Snapshot() {
        // Kept in the table's order, so two snapshots can be compared index by index.
        QList<CControlTexts::State> all;
        const CControlTable table = CControlTable::Load(":/dialog102.tsv");
        for (const auto& e : table.Entries()) {
            all.append(dlg->Controls().Get(e.id));
        }
        return all;
    }

private slots:
    void init() {
        dlg = OpenWindow();
        // The tests read geometry and send mouse and key events, so the window has to be on show
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    }
    void cleanup() { dlg.reset(); }

    void templateFontGivesTheDesignedUnits() {
        const CDialogBuilder builder(QFont("Arial", 10));
        // Arial has to resolve to this font, as the base units come from its measurements. Another
        // font could shift every place in the test below.
        QCOMPARE(QFontInfo(QFont("Arial", 10)).family(), QString("Liberation Sans"));
        QCOMPARE(builder.BaseWidth(), 8);
        QCOMPARE(builder.BaseHeight(), 15);
    }

    // Places worked out by hand from the window's control table, dialog102.tsv: a unit is
    // a quarter of the 8 px base width across and an eighth of the 15 px base height down
    // (x*8/4, y*15/8, w*8/4, h*15/8), and a drop-down list is 12 units high while closed.
    void controlsSitWhereTheTemplatePutsThem_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QRect>("place");
        // The row names quote the template's x, y, width and height. Fractions of a pixel are
        // dropped: 7 units down are 7*15/8 = 13.125, so 13, and 295 units high are 553.125, so
        // 553.
        QTest::newRow("action list 7 7 253 295")
            << int(ControlId::ActionList) << QRect(14, 13, 506, 553);
        // The template's height of 35 is not the closed height. Closed, the box takes 12 units:
        // 12*15/8 = 22.5, so 22.
        QTest::newRow("lamp model combo 385 43 45 35")
            << int(ControlId::UvModel) << QRect(770, 80, 90, 22);
        QTest::newRow("intensity spin 368 60 18 21")
            << int(ControlId::UvIntensitySpin) << QRect(736, 112, 36, 39);
        // The first and last of the 32 valve buttons, so that a slip anywhere along the array's
        // ends shows.
        QTest::newRow("first valve 363 169 14 10")
            << ControlId::kValveButtons[0] << QRect(726, 316, 28, 18);
        QTest::newRow("last valve 474 208 14 10")
            << ControlId::kValveButtons[31] << QRect(948, 390, 28, 18);
        QTest::newRow("desired pressure 403 302 30 12")
            << int(ControlId::PressDesired) << QRect(806, 566, 60, 22);
        QTest::newRow("preview picture 15 339 132 88")
            << int(ControlId::Preview) << QRect(30, 635, 264, 165);
        QTest::newRow("action script 12 444 151 91")
            << int(ControlId::Script) << QRect(24, 832, 302, 170);
        QTest::newRow("Cancel 464 416 28 14") << int(ControlId::Cancel) << QRect(928, 780, 56, 26);
    }
    void controlsSitWhereTheTemplatePutsThem() {
        QFETCH(int, id);
        QFETCH(QRect, place);
        QVERIFY(dlg->Control(id) != nullptr);
        QCOMPARE(dlg->Control(id)->geometry(), place);
    }

    void windowMatchesTheControlTable() {
        const CControlTable table = CControlTable::Load(":/dialog102.tsv");
        QCOMPARE(dlg->size(), QSize(998, 1021));
        // Equal limits make the size fixed, which goes with the missing maximize button below.
        QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
        QVERIFY(!(dlg->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
        // The template's padding blanks go; the mark shows once the rows change.
        QCOMPARE(dlg->windowTitle(), QString("ZELK Lite v0.5 2009.06.12 [*]"));
        QVERIFY(!dlg->isWindowModified());

        // Counts the entries checked by text, so that labels lost from the table are noticed too.
        int labels = 0;
        for (const CControlTable::Entry& e : table.Entries()) {
            if (e.id == 0)
                continue;
            if (e.id < 0) {
                // A label: some label or frame with that text.
                bool found = false;
                // A label has no number to look it up by, so all widgets in the window are
                // searched for one with the right text and kind.
                for (QWidget* w : dlg->findChildren<QWidget*>()) {
                    found = found || (ShownText(w) == e.text && IsKind(w, e.kind));
                }
                QVERIFY2(found, qPrintable(e.text));
                ++labels;
                continue;
            }
            QWidget* w = dlg->Control(e.id);
            QVERIFY2(w != nullptr, qPrintable(QString::number(e.id)));
            QVERIFY2(IsKind(w, e.kind), qPrintable(QString::number(e.id) + " " + e.kind));
            // The lamp driver's start-up shows the lamp's state on LAMP.
            if (e.id == ControlId::UvLamp) {
                // The driver reports after the window is up, so the text is waited for. The
                // table's own text no longer applies here.
                QTRY_COMPARE(ShownText(w), QString("Lamp OFF"));
                continue;
            }
            // The valve buttons show their marks once the driver is attached, the COM
            // buttons their links' ports once the start-up open has run.
            const bool mark = std::count(std::begin(ControlId::kValveButtons),
                                         std::end(ControlId::kValveButtons), e.id) == 1;
            const bool comButton = e.id == ControlId::UvCom || e.id == ControlId::PressCom;
            // Fields are left out because start-up fills them, Cycles with "1" for instance;
            // startUpDefaults() checks such values. The marks and COM buttons change by
            // themselves.
            if (e.kind != "edit" && e.kind != "roedit" && e.kind != "static" &&
                e.kind != "multiedit" && !mark && !comButton) {
                QCOMPARE(ShownText(w), e.text);
            }
            // A combo is compared by its items; for other widgets the cast gives null and nothing
            // more is checked.
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                QStringList items;
                for (int i = 0; i < combo->count(); ++i)
                    items << combo->itemText(i);
                // DEVICE lists the lamp models the driver knows.
                QCOMPARE(items, e.id == ControlId::UvModel ? LampModels::DeviceItems() : e.items);
            }
        }
        // A fixed count, because the loop only checks entries that are still in the table.
        QCOMPARE(labels, 28);
        // Spot checks on the table itself, where a typo would hide.
        QCOMPARE(ShownText(dlg->Control(ControlId::UvGroup)), QString(" UV Control "));
        // The leading blank belongs to the text and is kept, unlike the padding of the window
        // title.
        QCOMPARE(ShownText(dlg->Control(ControlId::ViewCured)), QString(" View cured figure"));
        QCOMPARE(qobject_cast<QComboBox*>(dlg->Control(ControlId::UvModel))->itemText(0),
                 QString(" LC8"));
    }

    void startUpDefaults() {
        // Lets start-up changes still queued for the widgets arrive before they are read.
        QApplication::processEvents();
        const struct {
            int id;
            const char* text;
        } texts[] = {
            {ControlId::Cycles, "1"},
            {ControlId::TimeValue, "100"},
            {ControlId::Cycle, "0/1"},
            {ControlId::Status, "READY"},
            {ControlId::RotateAngle, "0"},
            {ControlId::OffsetAbove, "0"},
            {ControlId::OffsetRight, "0"},
            {ControlId::OffsetLeft, "0"},
            {ControlId::OffsetBelow, "0"},
            {ControlId::EditMark, ""},
            {ControlId::Script,
             "begin;\r\nrun 1 to 4 for 3;\r\nrun 8 to 10 for 2;\r\nrun 13 for 3;\r\nend;\r\n"},
        };
        // The store keeps the line ends as \r\n, so the script is compared with them.
        for (const auto& t : texts) {
            QCOMPARE(dlg->Controls().Text(t.id), QString(t.text));
        }
        // Line ends in a multi-line field show as line breaks.
        QCOMPARE(ShownText(dlg->Control(ControlId::Status)), QString("READY"));
        // Five lines, each ended by a break, give five blocks and an empty sixth after the last
        // break.
        QCOMPARE(qobject_cast<QPlainTextEdit*>(dlg->Control(ControlId::Script))->blockCount(), 6);
        QVERIFY(!dlg->Controls().Checked(ControlId::ViewCured));
        QCOMPARE(qobject_cast<QListWidget*>(dlg->Control(ControlId::ScriptEcho))->count(), 0);
        QVERIFY(!qobject_cast<CPictureArea*>(dlg->Control(ControlId::Preview))->HasImage());
        QVERIFY(!qobject_cast<CPictureArea*>(dlg->Control(ControlId::NewPicture))->HasImage());
    }

    void closePaths_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        // Only OK accepts; each other way out must report a rejection.
        QTest::newRow("OK") << "ok" << int(QDialog::Accepted);
        QTest::newRow("Cancel") << "cancel" << int(QDialog::Rejected);
        QTest::newRow("Esc") << "esc" << int(QDialog::Rejected);
        QTest::newRow("close box") << "close" << int(QDialog::Rejected);
    }
    void closePaths() {
        QFETCH(QString, how);
        QFETCH(int, result);
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        if (how == "ok") {
            QTest::mouseClick(dlg->Control(ControlId::Ok), Qt::LeftButton);
        } else if (how == "cancel") {
            QTest::mouseClick(dlg->Control(ControlId::Cancel), Qt::LeftButton);
        } else if (how == "esc") {
            // Esc goes to a field that has the focus, not to the dialog, to show that the field
            // passes it on.
            dlg->Control(ControlId::Cycles)->setFocus();
            QTest::keyClick(dlg->Control(ControlId::Cycles), Qt::Key_Escape);
        } else {
            dlg->close();
        }
        // One signal exactly: closing must not finish the dialog a second time.
        QCOMPARE(finished.count(), 1);
        // The first argument of the first signal is the result code.
        QCOMPARE(finished.at(0).at(0).toInt(), result);
        QVERIFY(!dlg->isVisible());
    }

    void enterInAFieldPressesRead() {
        auto* read = qobject_cast<QPushButton*>(dlg->Control(ControlId::UvRead));
        QSignalSpy clicked(read, &QPushButton::clicked);
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        // Each field adds one click of READ, three in all, and none of the three Enters may close
        // the dialog.
        for (const int field :
             {ControlId::UvShutterTime, ControlId::Cycles, ControlId::PressOutput}) {
            dlg->activateWindow();
            dlg->Control(field)->setFocus();
            QTest::keyClick(dlg->Control(field), Qt::Key_Return);
        }
        QCOMPARE(clicked.count(), 3);
        QCOMPARE(finished.count(), 0);
    }

    void aboutFromContextMenuAndF1() {
        QString caption;
        CloseNextModal(&caption);
        QTest::keyClick(dlg.get(), Qt::Key_F1);
        QCOMPARE(caption, QString("About ZELK_Lite"));

        // Emptied so that the caption from F1 cannot pass for the one from the menu.
        caption.clear();
        // The context menu's one entry opens the same box.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu != nullptr);
            QCOMPARE(menu->actions().size(), 1);
            QCOMPARE(menu->actions().at(0)->text(), QString("&About ZELK_Lite..."));
            // Queued before the trigger, which does not return until the box is closed. Only then
            // can the menu be closed, which lets sendEvent() below return.
            CloseNextModal(&caption);
            menu->actions().at(0)->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                dlg->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(dlg.get(), &event);
        QCOMPARE(caption, QString("About ZELK_Lite"));
    }

    // Ctrl+T and the button above "Clear List" show the list's plan, with the cycles
    // field's count, over the record's last run; a second press brings the same window up.
    void timelineOfTheListAndTheLastRun() {
        for (const char* kind : {"UV", "VALVE"}) {
            CActionList::Row row;
            // The rows become 1, UV, ON, 200 and 2, VALVE, all on, 200. The QByteArray makes the
            // comparison one of contents, not of pointers.
            row.cells = {QString::number(dlg->ActionList().RowCount() + 1),
                         kind,
                         kind == QByteArray("UV") ? "ON" : "all on",
                         "200",
                         {}};
            row.checked = true;
            dlg->ActionList().InsertRows(dlg->ActionList().RowCount(), {row});
        }
        dlg->Controls().SetText(ControlId::Cycles, "3");
        QTest::keyClick(dlg.get(), Qt::Key_T, Qt::ControlModifier);
        auto* timeline = dlg->findChild<CRunViewWindow*>();
        QVERIFY(timeline != nullptr);
        QVERIFY(timeline->isVisible());
        // Two rows in the list times three cycles make six rows in the plan.
        QCOMPARE(timeline->Plan()->rows.size(), std::size_t(6));
        QSignalSpy loaded(timeline, &CRunViewWindow::loaded);
        // Loading may be over before the spy exists, and then no signal would come, so the state
        // is asked first. Otherwise the wait is up to 60 seconds.
        QVERIFY(!timeline->Loading() || loaded.wait(60'000));

        QPushButton* button = nullptr;
        // The button is found by its text, as it is not looked up by a control number.
        for (auto* b : dlg->Page()->findChildren<QPushButton*>()) {
            button = b->text() == u"Timeline" ? b : button;
        }
        QVERIFY(button != nullptr);
        // It has to lie wholly on the page and clear of "Clear List", which it sits next to.
        QVERIFY(dlg->Page()->rect().contains(button->geometry()));
        QVERIFY(
            !button->geometry().intersects(dlg->Control(ControlId::ScriptClearList)->geometry()));
        button->click();
        // The second press must reuse the window, so there is still just one.
        QCOMPARE(dlg->findChildren<CRunViewWindow*>().size(), 1);
    }

    void aboutBoxContents() {
        QString text;
        // The labels are read while the box is open; the collected text is checked after
        // ShowAbout() has returned.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            for (QLabel* l : modal->findChildren<QLabel*>()) {
                text += l->text();
                if (!l->pixmap().isNull())
                    text += "[icon]";
            }
            // The button's object name is its control number written as text.
            auto* ok = modal->findChild<QPushButton*>(QString::number(ControlId::Ok));
            QVERIFY(ok != nullptr);
            QCOMPARE(ok->text(), QString("OK"));
            // Ends the modal loop, without which ShowAbout() would not return.
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        dlg->ShowAbout();
        QVERIFY(text.contains("[icon]"));
        QVERIFY(text.contains("ZELK_Lite"));
        QVERIFY(text.contains("Version 1.0"));
    }

    void storeRoundTrip() {
        auto* status = qobject_cast<QLineEdit*>(dlg->Control(ControlId::Status));
        std::thread bench([this] { dlg->Controls().SetText(ControlId::Status, "1 : ON"); });
        // After the join the store holds the text, but the widget follows through the event loop,
        // hence the waiting comparison.
        bench.join();
        QTRY_COMPARE(status->text(), QString("1 : ON"));

        auto* cycles = qobject_cast<QLineEdit*>(dlg->Control(ControlId::Cycles));
        cycles->setFocus();
        // Selected first so that the typed text replaces the "1" of start-up instead of joining
        // it.
        cycles->selectAll();
        QTest::keyClicks(cycles, "25");
        // In this direction nothing is waited for: typing must reach the store at once.
        QCOMPARE(dlg->Controls().Text(ControlId::Cycles), QString("25"));

        std::thread other([this] {
            dlg->Controls().SetEnabled(ControlId::FootAuto, false);
            dlg->Controls().SetChecked(ControlId::Foot, true);
        });
        other.join();
        QTRY_VERIFY(!dlg->Control(ControlId::FootAuto)->isEnabled());
        QTRY_VERIFY(qobject_cast<QCheckBox*>(dlg->Control(ControlId::Foot))->isChecked());

        // The other thread has checked the box, so one click unchecks it, and the store must
        // follow.
        QTest::mouseClick(dlg->Control(ControlId::Foot), Qt::LeftButton);
        QVERIFY(!dlg->Controls().Checked(ControlId::Foot));
    }

    void controlsWithoutOperationChangeNothing() {
        // The bench's first texts (the lamp's status) land before the picture is taken.
        Settle(*dlg);
        // Taken only after the window has settled, or a late status text would look like the work
        // of a button.
        const auto before = Snapshot();
        for (const int id : {ControlId::Test1, ControlId::Center, ControlId::Move}) {
            QTest::mouseClick(dlg->Control(id), Qt::LeftButton);
        }
        // Taken before the click on ViewCured, which does change the store, so that this change
        // stays out of the comparison.
        auto after = Snapshot();
        QTest::mouseClick(dlg->Control(ControlId::ViewCured), Qt::LeftButton);
        QVERIFY(dlg->Controls().Checked(ControlId::ViewCured));
        QApplication::processEvents();
        QCOMPARE(after.size(), before.size());
        // Both snapshots follow the table's order, so equal indexes mean the same control.
        for (int i = 0; i < before.size(); ++i) {
            QCOMPARE(after[i].text, before[i].text);
            QCOMPARE(after[i].enabled, before[i].enabled);
        }
        QVERIFY(dlg->isVisible());
    }
};

// Creates the QApplication that the widgets need before the test object runs.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"

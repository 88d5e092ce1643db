// The window driven by the keyboard alone, on the real window offscreen: Tab goes through
// every control in the template's order and out of the list and the script field, and the
// list's keys do what its buttons do.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "sequence/CReportCtrl.h"
#include "tests/app/CFakePrompts.h"
#include "tests/app/OpenWindow.h"
#include "ui/CControlTable.h"

namespace {

// Every test starts from the state init() builds: a fresh window, three checked rows, the focus in
// the list and row 1 current at its name cell. The expected rows and the key strings below count
// from there.
class KeyboardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CZELK_LiteDlg> dlg;
    // Set anew by init() for each test and never deleted here.
    CFakePrompts* prompts = nullptr;
    CReportCtrl* list = nullptr;
    // Lives as long as the test object, so files outlast a single test.
    QTemporaryDir dir;

    CActionList& Rows() { return dlg->ActionList(); }
    // The target is looked up at each press, so a key lands where the operator's would, such as in
    // the cell editor F2 has just opened. With no focus anywhere the window itself gets it.
    void Key(int key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* to = QApplication::focusWidget();
        QTest::keyClick(to != nullptr ? to : dlg.get(), Qt::Key(key), modifiers);
    }
    // Each text needs three parts between slashes, as p[0] to p[2] are read unchecked. In an empty
    // list "UV/ON/100" becomes the cells 1, UV, ON, 100 and an empty one.
    void Fill(const QStringList& rows) {
        for (const QString& text : rows) {
            const QStringList p = text.split(u'/');
            CActionList::Row row;
            row.cells = {QString::number(Rows().RowCount() + 1), p[0], p[1], p[2], {}};
            row.checked = true;
            Rows().InsertRows(Rows().RowCount(), {row});
        }
    }
    QStringList Column(int column) {
        QStringList texts;
        for (int r = 0; r < Rows().RowCount(); ++r) {
            texts.append(Rows().Cell(r, column));
        }
        return texts;
    }
    // The control that holds the focus, by its number; 0 for none of them.
    int FocusedControl() {
        // The focus may sit in a child of a control, so the walk goes up through the parents until
        // one is a numbered control.
        for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
            for (const CControlTable::Entry& e : table.Entries()) {
                if (e.id > 0 && dlg->Control(e.id) == w) {
                    return e.id;
                }
            }
        }
        return 0;
    }
    // Gives the position in the template's order, or -1 for a number the table does not hold.
    int PlaceOf(int id) {
        for (qsizetype i = 0; i < table.Entries().size(); ++i) {
            if (table.Entries()[i].id == id) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    const CControlTable table = CControlTable::Load(":/dialog102.tsv");

private slots:
    void init() {
        dlg = OpenActiveWindow(&prompts);
        QVERIFY(dlg != nullptr);
        list = dlg->ListControl();
        Fill({"UV/ON/100", "VALVE/all on/200", "UV/OFF/300"});
        list->setFocus();
        // Column 2 is the name, "all on" in row 1: the cell that F2 edits and the column that F3
        // sorts by.
        list->setCurrentIndex(list->model()->index(1, 2));
    }
    void cleanup() { dlg.reset(); }

    // From the list, Tab visits the controls in the order the template lists them and
    // comes back to the list; Shift+Tab walks the same way back.
    void tabGoesThroughTheWindowInTheTemplatesOrder() {
        QList<int> forward;
        // The limit of 300 ends the loop when the focus never returns to the list. The isEmpty()
        // test comes first because last() needs an element.
        for (int i = 0; i < 300 && (forward.isEmpty() || forward.last() != ControlId::ActionList);
             ++i) {
            Key(Qt::Key_Tab);
            forward.append(FocusedControl());
        }
        QCOMPARE(forward.first(), int(ControlId::LoadLog));
        QCOMPARE(forward.last(), int(ControlId::ActionList));
        // The last entry is the return to the list, no step forward in the template, so it is left
        // out. Equal places pass, for a control where the focus stops twice.
        for (qsizetype i = 1; i + 1 < forward.size(); ++i) {
            QVERIFY2(PlaceOf(forward[i]) >= PlaceOf(forward[i - 1]),
                     qPrintable(QString("%1 after %2").arg(forward[i]).arg(forward[i - 1])));
        }
        // The order alone would also hold if Tab skipped controls, so these must turn up by
        // number.
        for (const int id : {ControlId::Script, ControlId::ScriptClear, ControlId::Ok,
                             ControlId::Cancel, ControlId::UvRead, ControlId::PressSet}) {
            QVERIFY2(forward.contains(id), qPrintable(QString::number(id)));
        }

        QList<int> back;
        for (int i = 0; i < 300 && (back.isEmpty() || back.last() != ControlId::ActionList); ++i) {
            Key(Qt::Key_Backtab, Qt::ShiftModifier);
            back.append(FocusedControl());
        }
        // Both walks end on the list, which is dropped. A, B, C going forward must then read C, B,
        // A going back.
        forward.removeLast();
        std::reverse(forward.begin(), forward.end());
        back.removeLast();
        QCOMPARE(back, forward);
    }

    // The script is typed line by line: Tab leaves it for "Clear" and types nothing.
    void tabLeavesTheScriptField() {
        auto* script = qobject_cast<QPlainTextEdit*>(dlg->Control(ControlId::Script));
        // Taken before the keys, so that a tab character typed into the script would show as a
        // difference.
        const QString text = script->toPlainText();
        script->setFocus();
        Key(Qt::Key_Tab);
        QCOMPARE(FocusedControl(), int(ControlId::ScriptClear));
        Key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(FocusedControl(), int(ControlId::Script));
        QCOMPARE(script->toPlainText(), text);
    }

    // The list's keys, each as its button or click does; Enter never reaches READ.
    void theListsKeys_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QStringList>("names");
        // The keys are words split at blanks: "type" enters a text in the open editor, the others
        // are read as key names. A chosen row of -1 means none.
        const auto row = [](const char* name, const char* keys, int chosen, QStringList names) {
            QTest::newRow(name) << QString(keys) << chosen << names;
        };
        row("Delete deletes the current row", "Delete", 0, {"ON", "OFF"});
        row("Enter chooses the current row", "Down Enter", 2, {"ON", "all on", "OFF"});
        row("F2 edits the cell, Enter ends the edit", "F2 type Enter", -1,
            {"ON", "all off", "OFF"});
        row("F2 and Esc change nothing", "F2 type Esc", -1, {"ON", "all on", "OFF"});
        row("Ctrl+Z takes the delete back", "Delete Ctrl+Z", 1, {"ON", "all on", "OFF"});
        row("Ctrl+Shift+Z does it again", "Delete Ctrl+Z Ctrl+Shift+Z", 0, {"ON", "OFF"});
        // Enter chooses row 1, the third Tab stop is the button that moves it up, and Space
        // presses that. A control added to the Tab order before it changes the count.
        row("the chosen row moves up", "Enter Tab Tab Tab Space", 0, {"all on", "ON", "OFF"});
        // The order ignores case: by character codes "all on" would come after "OFF" and "ON".
        row("F3 sorts by the current column", "F3", -1, {"all on", "OFF", "ON"});
        row("F3 again sorts the other way", "F3 F3", -1, {"ON", "OFF", "all on"});
    }
    void theListsKeys() {
        QFETCH(QString, keys);
        QFETCH(int, chosen);
        QFETCH(QStringList, names);
        auto* read = qobject_cast<QPushButton*>(dlg->Control(ControlId::UvRead));
        // An Enter or Esc that slipped past the list or its editor would press READ or close the
        // dialog. These two spies show it.
        QSignalSpy readPressed(read, &QPushButton::clicked);
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        for (const QString& k : keys.split(u' ')) {
            if (k == u"type") {
                auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
                QVERIFY(editor != nullptr);
                editor->selectAll();
                QTest::keyClicks(editor, "all off");
                continue;
            }
            const QKeySequence sequence(k);
            // Only sequence[0] is sent, so a word must stand for one key with its modifiers.
            QVERIFY2(sequence.count() == 1, qPrintable(k));
            Key(sequence[0].key(), sequence[0].keyboardModifiers());
        }
        QCOMPARE(Column(CActionList::ColName), names);
        QCOMPARE(dlg->SelectedRow(), chosen);
        QVERIFY(!list->EditedCell().isValid());
        QCOMPARE(readPressed.count(), 0);
        QCOMPARE(finished.count(), 0);
    }

    // Space checks and unchecks the current row, whichever of its cells is current.
    void spaceTogglesTheRowsBox() {
        // The current cell is in column 2, not the box's own column 0.
        QVERIFY(Rows().Checked(1));
        Key(Qt::Key_Space);
        QVERIFY(!Rows().Checked(1));
        QVERIFY(Rows().Checked(0) && Rows().Checked(2));
        Key(Qt::Key_Space);
        QVERIFY(Rows().Checked(1));
    }

    // The list's buttons answer Alt and their underlined letter; no two share one.
    void mnemonicsPressTheirButtons() {
        QSet<QChar> letters;
        int buttons = 0;
        for (const CControlTable::Entry& e : table.Entries()) {
            const qsizetype amp = e.text.indexOf(u'&');
            // An ampersand at the end of a text has no letter after it to press.
            if (amp < 0 || amp + 1 >= e.text.size()) {
                continue;
            }
            // Qt's codes for letter keys are those of the capitals. It also makes "s" and "S"
            // count as the same letter.
            const QChar letter = e.text[amp + 1].toUpper();
            QVERIFY2(!letters.contains(letter), qPrintable(e.text));
            letters.insert(letter);
            auto* button = qobject_cast<QPushButton*>(dlg->Control(e.id));
            QVERIFY2(button != nullptr, qPrintable(e.text));
            QSignalSpy pressed(button, &QPushButton::clicked);
            list->setFocus();
            QTest::keyClick(list, Qt::Key(letter.unicode()), Qt::AltModifier);
            // Qt animates a button pressed by its shortcut, so the click comes a moment after the
            // key.
            QTRY_COMPARE(pressed.count(), 1);
            ++buttons;
        }
        // Fails when a text in the table loses its ampersand, which the loop would pass over
        // silently.
        QCOMPARE(buttons, 14);
    }

    // Ctrl+S and Ctrl+O are SAVE and LOAD, through the same choosers.
    void ctrlSAndCtrlOSaveAndLoad() {
        const QString path = dir.filePath("keys.log");
        prompts->answers = {path};
        Key(Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(prompts->asked.last().title, QString("Save LOG File"));
        QVERIFY(QFile::exists(path));
        QCOMPARE(dlg->windowTitle(), QString("ZELK Lite v0.5 2009.06.12 - keys.log [*]"));
        prompts->answers = {path};
        Key(Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(prompts->asked.last().title, QString("Load LOG File"));
        // LOAD adds to the list: the three rows of init() and the three just saved.
        QCOMPARE(Rows().RowCount(), 6);
    }
};

}  // namespace

// The class is declared in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"

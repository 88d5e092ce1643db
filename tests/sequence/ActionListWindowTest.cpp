/*
 * Works the main window's action list as an operator would, with mouse clicks and keys, and checks
 * the rows, the files and the messages that result. A fresh window is opened before each test with
 * a CFakePrompts in place of the real dialogs: a test queues the answers first, presses a button,
 * then reads what was asked or said. Where the way a row got there does not matter, rows are put
 * straight into the CActionList. Work that the bench thread finishes is waited for with
 * QTRY_COMPARE.
 */
#include <sys/resource.h>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "hub/CBenchHub.h"
#include "masks/CDMDManager.h"
#include "sequence/CReportCtrl.h"
#include "sequence/LogFiles.h"
#include "sequence/SequenceFile.h"
#include "tests/app/CFakePrompts.h"
#include "tests/app/OpenWindow.h"

namespace {}  // namespace

// Qt Test runs init before and cleanup after each test function, and again for each row of a _data
// table, so no rows, answers or messages carry over from one run to the next.
class ActionListWindowTest : public QObject {
    Q_OBJECT

private:
    // Owns the window; the two raw pointers below are set anew by init for each window and must
    // not be used after cleanup.
    std::unique_ptr<CZELK_LiteDlg> dlg;
    CFakePrompts* prompts = nullptr;
    CReportCtrl* list = nullptr;

    CActionList& Rows() { return dlg->ActionList(); }
    void Press(int id) { QTest::mouseClick(dlg->Control(id), Qt::LeftButton); }
    // Worked out at each call, in viewport coordinates, because rows move and scroll; a stored
    // point could hit another cell.
    QPoint CellPoint(int row, int column) {
        return list->visualRect(list->model()->index(row, column)).center();
    }
    // The click goes to the viewport, the child widget that receives the mouse in a Qt item view,
    // not to the list widget itself.
    void ClickCell(int row, int column, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(list->viewport(), button, {}, CellPoint(row, column));
    }
    // Reads the stored rows from top to bottom, not the painted view, so it shows the order the
    // list really has.
    QStringList Column(int column) {
        QStringList texts;
        for (int r = 0; r < Rows().RowCount(); ++r) {
            texts.append(Rows().Cell(r, column));
        }
        return texts;
    }
    // One letter for each row from the top, O for checked and X for not: "OOX" means that the
    // third row alone is unchecked.
    QString Checks() {
        QString marks;
        for (int r = 0; r < Rows().RowCount(); ++r) {
            marks += Rows().Checked(r) ? u'O' : u'X';
        }
        return marks;
    }
    // Rows given as kind/name/time/mark, numbered from 1.
    void Fill(const QStringList& rows) {
        // Each row goes to the end and takes the next number: with one row present, "UV/OFF/200/X"
        // becomes 2, UV, OFF, 200 and an empty D, unchecked. The split at "/" means that a cell
        // holding that character cannot be given this way.
        for (const QString& text : rows) {
            const QStringList p = text.split(u'/');
            CActionList::Row row;
            row.cells = {QString::number(Rows().RowCount() + 1), p[0], p[1], p[2], {}};
            row.checked = p[3] == u"O";
            Rows().InsertRows(Rows().RowCount(), {row});
        }
    }
    // Null when no cell is being edited, which the tests use to prove that an edit has ended. It
    // is looked up afresh at each use, since moving to another cell changes which editor is open.
    QLineEdit* Editor() {
        const QModelIndex cell = list->EditedCell();
        return cell.isValid() ? qobject_cast<QLineEdit*>(list->indexWidget(cell)) : nullptr;
    }
    void SetField(int id, const QString& text) {
        dlg->Controls().SetText(id, text);
        QCoreApplication::processEvents();
    }

private slots:
    void init() {
        auto fake = std::make_unique<CFakePrompts>();
        // The plain pointer has to be taken before the move below hands the fake over to the
        // window.
        prompts = fake.get();
        dlg = OpenWindow(std::move(fake));
        // Cell and header positions are needed for the clicks, so the window must be on screen and
        // laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        list = dlg->ListControl();
        // Start-up messages of the instruments (no foot switch here) are not ours.
        Settle(*dlg);
        // Several tests compare the whole message list or its size, so it must start empty.
        prompts->messages.clear();
    }
    void cleanup() { dlg.reset(); }

    void looksLikeTheOperatorsList() {
        const QStringList titles = {"NO", "ACTION", "NAME", "TIME", "D"};
        for (int c = 0; c < 5; ++c) {
            QCOMPARE(list->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
        }
        QCOMPARE(list->columnWidth(0), 50);
        QCOMPARE(list->columnWidth(2), 270);
        QCOMPARE(list->columnWidth(3), list->width() - 2 * list->frameWidth() - 390);
        QVERIFY(list->showGrid());
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    }

    void addersInsertBelowTheChosenRow() {
        Press(ControlId::AddUvOn);
        Press(ControlId::AddUvOn);
        Press(ControlId::AddUvOn);
        QCOMPARE(Column(2), (QStringList{"ON", "ON", "ON"}));
        ClickCell(1, 2);
        QCOMPARE(dlg->SelectedRow(), 1);
        // Both adders insert right below the chosen row 1, and the choice stays there. OFF goes to
        // index 2, then the press row takes index 2 and pushes OFF to 3, so the row added last
        // stands nearest to the chosen one. The numbers are made consecutive again, and the output
        // text is kept as typed, zeros included.
        SetField(ControlId::PressOutput, "002.00");
        Press(ControlId::AddUvOff);
        Press(ControlId::AddPress);
        QCOMPARE(Column(0), (QStringList{"1", "2", "3", "4", "5"}));
        QCOMPARE(Column(1), (QStringList{"UV", "UV", "PRESS", "UV", "UV"}));
        QCOMPARE(Column(2), (QStringList{"ON", "ON", "002.00", "OFF", "ON"}));
        QCOMPARE(Column(3), QStringList(5, "100"));
        QCOMPARE(Checks(), QString("OOOOO"));
        QCOMPARE(dlg->SelectedRow(), 1);

        // The valve text comes from the valve driver on the bench thread.
        Press(ControlId::AddValve);
        QTRY_COMPARE(Rows().RowCount(), 6);
        QCOMPARE(Rows().Cell(2, 1), QString("VALVE"));
        QCOMPARE(Rows().Cell(2, 2), QString("all off"));

        // A click below the last row chooses none: the next row goes to the end.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          QPoint(20, list->viewport()->height() - 3));
        // -1 stands for no chosen row.
        QCOMPARE(dlg->SelectedRow(), -1);
        Press(ControlId::AddUvOff);
        QCOMPARE(Rows().Cell(6, 0), QString("7"));
        // A right click chooses a row too.
        ClickCell(0, 1, Qt::RightButton);
        QCOMPARE(dlg->SelectedRow(), 0);
    }

    void upDownAndDelete() {
        Fill({"UV/ON/100/O", "UV/OFF/200/X", "PRESS/2.00/300/O"});
        ClickCell(0, 1);
        // Up on the first row and Down on the last have nowhere to go and must leave the order as
        // it is.
        Press(ControlId::RowUp);
        QCOMPARE(Column(3), (QStringList{"100", "200", "300"}));
        ClickCell(2, 1);
        Press(ControlId::RowDown);
        QCOMPARE(Column(3), (QStringList{"100", "200", "300"}));
        // Up on the last row swaps 300 with 200. The check mark travels with its row, giving OOX,
        // while the NO column still reads 1, 2, 3, and the choice follows the moved row to index
        // 1.
        Press(ControlId::RowUp);
        QCOMPARE(Column(0), (QStringList{"1", "2", "3"}));
        QCOMPARE(Column(3), (QStringList{"100", "300", "200"}));
        QCOMPARE(Checks(), QString("OOX"));
        QCOMPARE(dlg->SelectedRow(), 1);
        Press(ControlId::RowDown);
        QCOMPARE(Column(3), (QStringList{"100", "200", "300"}));
        QCOMPARE(dlg->SelectedRow(), 2);

        ClickCell(0, 1);
        Press(ControlId::RowDelete);
        QCOMPARE(Column(3), (QStringList{"200", "300"}));
        QCOMPARE(Column(0), (QStringList{"1", "2"}));
        // The choice stays at index 0 and so falls on the row that moved up; a second Delete needs
        // no new click.
        QCOMPARE(dlg->SelectedRow(), 0);
        Press(ControlId::RowDelete);
        QCOMPARE(Column(3), QStringList{"300"});
        // Rows never saved: Clr asks first, and No keeps them.
        Press(ControlId::RowsClear);
        QCOMPARE(prompts->questions,
                 QStringList{"The action list has changes that are not saved. Delete every row?"});
        QCOMPARE(Rows().RowCount(), 1);
        // Queues a Yes for the question that the next Clr asks.
        prompts->yesNo = {true};
        Press(ControlId::RowsClear);
        QCOMPARE(Rows().RowCount(), 0);
        QCOMPARE(dlg->SelectedRow(), -1);
    }

    void timeAndApplyAll_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("time");
        // A number under 10 is raised to 10, and an empty field counts the same way.
        QTest::newRow("below the floor") << "5"
                                         << "10";
        // Text that is not a number changes nothing: the 7 the rows were filled with stays, though
        // it is itself below the floor.
        QTest::newRow("not digits") << "12a"
                                    << "7";
        QTest::newRow("empty") << ""
                               << "10";
        // The text is stored as it stands, not turned into a number and back, so leading zeros
        // survive.
        QTest::newRow("kept as typed") << "0050"
                                       << "0050";
    }
    void timeAndApplyAll() {
        QFETCH(QString, field);
        QFETCH(QString, time);
        Fill({"UV/ON/7/O", "UV/OFF/7/X"});
        SetField(ControlId::TimeValue, field);
        Press(ControlId::TimeAll);
        QCOMPARE(Column(3), QStringList(2, time));
        // From a mixed list, O and X, the first press unchecks both rows; it does not flip them
        // one by one. The second press checks both.
        Press(ControlId::ToggleAllChecks);
        QCOMPARE(Checks(), QString("XX"));
        Press(ControlId::ToggleAllChecks);
        QCOMPARE(Checks(), QString("OO"));
    }

    void checkBoxesAreIndependent() {
        Fill({"UV/ON/100/O", "UV/OFF/100/O"});
        const QModelIndex cell = list->model()->index(1, 0);
        // The style decides where the check box is drawn, so its rectangle is asked for with an
        // option that describes the cell: its place, a check indicator and a text. A fixed offset
        // would miss the box under another style or font.
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.rect = list->visualRect(cell);
        option.features =
            QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        const QRect box =
            list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
        QCOMPARE(Checks(), QString("OX"));
        // A click on the box changes the mark and must not open the NO cell for editing.
        QVERIFY(Editor() == nullptr);
    }

    void editsInPlace() {
        Fill({"UV/ON/100/O", "UV/OFF/200/X"});
        // The first click chooses the row; only a click on the chosen row edits.
        ClickCell(0, 3);
        QVERIFY(Editor() == nullptr);
        ClickCell(0, 3);
        QVERIFY(Editor() != nullptr);
        QCOMPARE(Editor()->text(), QString("100"));
        // Selecting the old text first makes the typing replace it; otherwise the digits would be
        // added to the 100.
        Editor()->selectAll();
        QTest::keyClicks(Editor(), "250");
        // Tab commits and goes on to the next column. From D, the last one, it wraps to NO of the
        // same row, and Down keeps the column while changing the row: (0,3), (0,4), (0,0), (0,1),
        // (1,1).
        QTest::keyClick(Editor(), Qt::Key_Tab);
        QCOMPARE(Rows().Cell(0, 3), QString("250"));
        QCOMPARE(list->EditedCell(), list->model()->index(0, 4));
        QTest::keyClick(Editor(), Qt::Key_Tab);
        QCOMPARE(list->EditedCell(), list->model()->index(0, 0));
        QTest::keyClick(Editor(), Qt::Key_Tab);
        QTest::keyClick(Editor(), Qt::Key_Down);
        QCOMPARE(list->EditedCell(), list->model()->index(1, 1));
        Editor()->selectAll();
        QTest::keyClicks(Editor(), "LAMP");
        // Escape drops the typed LAMP and closes the editor, so the cell still holds UV.
        QTest::keyClick(Editor(), Qt::Key_Escape);
        QCOMPARE(Rows().Cell(1, 1), QString("UV"));
        QVERIFY(Editor() == nullptr);

        // Up commits and edits the row above; Enter commits.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, CellPoint(1, 2));
        QVERIFY(Editor() != nullptr);
        Editor()->selectAll();
        QTest::keyClicks(Editor(), "ON");
        QTest::keyClick(Editor(), Qt::Key_Up);
        QCOMPARE(Rows().Cell(1, 2), QString("ON"));
        QCOMPARE(list->EditedCell(), list->model()->index(0, 2));
        Editor()->selectAll();
        QTest::keyClicks(Editor(), "OFF");
        QTest::keyClick(Editor(), Qt::Key_Return);
        // The commit on Enter may come only after the key event has returned, so the cell is
        // polled here instead of compared at once.
        QTRY_COMPARE(Rows().Cell(0, 2), QString("OFF"));

        // A list operation commits an open edit; clearing throws it away.
        ClickCell(0, 3);
        ClickCell(0, 3);
        Editor()->selectAll();
        QTest::keyClicks(Editor(), "400");
        // Adding a row while 400 is still in the editor must store it first; the new row then
        // makes three.
        Press(ControlId::AddUvOn);
        QCOMPARE(Rows().Cell(0, 3), QString("400"));
        QCOMPARE(Rows().RowCount(), 3);
        ClickCell(1, 3);
        ClickCell(1, 3);
        QTest::keyClicks(Editor(), "9");
        // The rows were never saved, so clearing them asks first and needs a Yes.
        prompts->yesNo = {true};
        Press(ControlId::RowsClear);
        QCOMPARE(Rows().RowCount(), 0);
        QVERIFY(Editor() == nullptr);
    }

    void sortsByHeaderClick() {
        Fill({"UV/ON/100/O", "PRESS/2.00/9/X", "UV/OFF/abc/O", "VALVE/all off/20/X"});
        // A point 5 pixels inside the TIME header, clear of the section's edge, where a press
        // would begin a resize.
        const int x = list->horizontalHeader()->sectionViewportPosition(3) + 5;
        QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
        // TIME sorts by value: as text, 100 would come before 20 and 9. A cell that is no number
        // comes after the numbers.
        QCOMPARE(Column(3), (QStringList{"9", "20", "100", "abc"}));
        // Sorting moves whole rows and does not renumber them, so NO still tells where each row
        // stood before.
        QCOMPARE(Column(0), (QStringList{"2", "4", "1", "3"}));
        QCOMPARE(Column(1), (QStringList{"PRESS", "VALVE", "UV", "UV"}));
        QCOMPARE(Checks(), QString("XXOO"));
        // A second click on the same header reverses the order.
        QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
        QCOMPARE(Column(3), (QStringList{"abc", "100", "20", "9"}));
        QCOMPARE(Checks(), QString("OOXX"));
        const int action = list->horizontalHeader()->sectionViewportPosition(1) + 5;
        QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(action, 5));
        // A click on another header starts in ascending order again.
        QCOMPARE(Column(1), (QStringList{"PRESS", "UV", "UV", "VALVE"}));
        // Equal cells keep the order they had.
        QCOMPARE(Column(3), (QStringList{"9", "abc", "100", "20"}));
    }

    void saveAndLoadKeepEveryRow() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QString::fromUtf8("마스크 1")));
        // The folder and file names hold Korean letters, a space and an umlaut, so the path comes
        // back intact only if the log keeps characters beyond ASCII.
        const QString maskPath = dir.filePath(QString::fromUtf8("마스크 1/링 ä.bmp"));
        QFile mask(maskPath);
        QVERIFY(mask.open(QIODevice::WriteOnly));
        mask.close();

        // Nothing to save: no chooser.
        Press(ControlId::SaveLog);
        QVERIFY(prompts->asked.isEmpty());

        prompts->answers = {maskPath};
        Press(ControlId::AddMask);
        QCOMPARE(prompts->asked.last().title, QString("Add Mask File"));
        Press(ControlId::AddUvOn);
        SetField(ControlId::PressOutput, "2.00");
        Press(ControlId::AddPress);
        Press(ControlId::AddValve);
        QTRY_COMPARE(Rows().RowCount(), 4);
        // One row is unchecked so that both kinds of mark go through the file.
        Rows().SetChecked(2, false);
        // A copy taken before the list is cleared, to compare with what LOAD gives back.
        const QList<CActionList::Row> saved = Rows().Rows();

        const QString logPath = dir.filePath("seq.log");
        prompts->answers = {logPath};
        Press(ControlId::SaveLog);
        QCOMPARE(prompts->asked.last().title, QString("Save LOG File"));
        QCOMPARE(prompts->asked.last().defaultSuffix, QString("log"));
        QVERIFY(prompts->messages.isEmpty());

        // No Yes is queued here: the rows have just been saved, so Clr does not ask. Had it kept
        // them, the count after LOAD would be 8, not 4.
        Press(ControlId::RowsClear);
        prompts->answers = {logPath};
        Press(ControlId::LoadLog);
        QCOMPARE(prompts->asked.last().title, QString("Load LOG File"));
        // The chooser starts in the folder of the log just saved, not in that of the mask.
        QCOMPARE(prompts->asked.last().folder, dir.path() + "/");
        QVERIFY(prompts->messages.isEmpty());
        QCOMPARE(Rows().RowCount(), 4);
        for (int r = 0; r < 4; ++r) {
            QCOMPARE(Rows().GetRow(r).cells, saved[r].cells);
            QCOMPARE(Rows().Checked(r), saved[r].checked);
        }
        // The mask file was taken in by the adder and again by LOAD, yet the store holds it once.
        QCOMPARE(dlg->Masks().Count(), 1);
    }

    // LOAD reads its file off the window thread. A change that reaches the list meanwhile
    // (the runner's TIME rewrite, posted back from the bench) is kept under the loaded rows.
    void loadKeepsAChangeThatCameWhileItRead() {
        QTemporaryDir dir;
        const QString logPath = dir.filePath("two.log");
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ZELK LITE\r\nUV/ON/100/O\r\nUV/OFF/200/O\r\n");
        file.close();
        Press(ControlId::AddUvOn);
        QTRY_COMPARE(Rows().RowCount(), 1);
        // The hook runs while the window is busy with the file and rewrites the TIME of the row
        // that was there before.
        prompts->whileBusy = [this] { Rows().SetCell(0, CActionList::ColTime, "777"); };
        prompts->answers = {logPath};
        Press(ControlId::LoadLog);
        prompts->whileBusy = {};
        // Shows that LOAD went through the busy state; without it the hook would not have run and
        // the test would prove nothing.
        QVERIFY(prompts->busy > 0);
        QVERIFY(prompts->messages.isEmpty());
        // LOAD inserts its two rows above the old one and does not replace the list, so the
        // changed row ends up last.
        QCOMPARE(Rows().RowCount(), 3);
        QCOMPARE(Column(3), (QStringList{"100", "200", "777"}));
    }

    void failedSaveLeavesTheEarlierFile() {
        QTemporaryDir dir;
        const QString logPath = dir.filePath("seq.log");
        QFile earlier(logPath);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("ZELK LITE\r\nUV/ON/100/O\r\n");
        earlier.close();
        // Fifty rows at about 14 bytes each make some 700 bytes, well over the 100 allowed below.
        for (int i = 0; i < 50; ++i) {
            Press(ControlId::AddUvOff);
        }
        // A file size limit makes the write fail as a full disk would, whoever runs the test.
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // Only the soft limit is lowered; the hard one stays, so the process may raise the soft
        // one again afterwards.
        small.rlim_cur = 100;
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write returns an error instead, and that is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        prompts->answers = {logPath};
        Press(ControlId::SaveLog);
        // Put back before the checks, since a failing QCOMPARE leaves the function at once and the
        // limit would then hit the tests that follow.
        setrlimit(RLIMIT_FSIZE, &old);
        QCOMPARE(prompts->messages.size(), 1);
        QVERIFY(prompts->messages[0].startsWith("Fail to write Log file"));
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("ZELK LITE\r\nUV/ON/100/O\r\n"));
        // The failed save must leave no half-written or temporary file beside the earlier one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"seq.log"});

        // A folder that cannot take the file.
        prompts->messages.clear();
        prompts->answers = {dir.filePath("no such folder/seq.log")};
        Press(ControlId::SaveLog);
        QCOMPARE(prompts->messages, QStringList{"Fail to save Log file."});
    }

    // Rows the file format cannot hold: SAVE keeps the file and names the row and why.
    void saveNamesTheRowsThatWouldComeBackDifferent_data() {
        QTest::addColumn<QStringList>("cells");  // ACTION, NAME, TIME, D of row 2
        QTest::addColumn<QString>("why");
        QTest::newRow("TIME of one character")
            << QStringList{"UV", "OFF", "5", ""}
            << "row 2: its TIME \"5\" has one character, which LOAD reads as the check mark.";
        QTest::newRow("a / in a cell")
            << QStringList{"PRESS", "2/5", "100", ""}
            << "row 2: its NAME holds \"/\", which separates the fields of the file.";
        QTest::newRow("a \\ in a mask file's name")
            << QStringList{"MASK", "ring\\2.bmp", "100", "/masks/ring\\2.bmp"}
            << "row 2: its mask file's path holds \"\\\", which the file keeps for \"/\".";
        QTest::newRow("a NAME of digits")
            << QStringList{"VALVE", "1010", "100", ""}
            << "row 2: its NAME \"1010\" is all digits, which LOAD reads as a TIME.";
        QTest::newRow("an ACTION of no kind")
            << QStringList{"uv", "ON", "100", ""}
            << "row 2: its ACTION \"uv\" is none of MASK, UV, VALVE, PRESS; LOAD skips it.";
        // The folder is called nullable: the four letters inside a longer word are enough.
        QTest::newRow("null in a mask folder")
            << QStringList{"MASK", "ring.bmp", "100", "/nullable/ring.bmp"}
            << "row 2: its mask path holds \"null\", where LOAD stops reading the file.";
        // One character over the cap of 4096.
        QTest::newRow("a cell over the field cap")
            << QStringList{"UV", QString(SequenceFile::kMaxFieldChars + 1, u'x'), "100", ""}
            << "row 2: its NAME is longer than 4096 characters, and LOAD refuses a file that "
               "holds one.";
        QTest::newRow("a NAME of one character")
            << QStringList{"VALVE", "x", "100", ""}
            << "row 2: its NAME \"x\" has one character, which LOAD reads as the check mark.";
        QTest::newRow("a NAME that is an ACTION")
            << QStringList{"PRESS", "MASK", "100", ""}
            << "row 2: its NAME \"MASK\" is an ACTION, which LOAD reads as a new row.";
        QTest::newRow("a mask file directly under /")
            << QStringList{"MASK", "ring.bmp", "100", "/ring.bmp"}
            << "row 2: its mask file lies directly under \"/\", which LOAD takes for a file "
               "of the mask folder.";
    }
    void saveNamesTheRowsThatWouldComeBackDifferent() {
        QFETCH(QStringList, cells);
        QFETCH(QString, why);
        // The odd row is put between two plain ones, so the message has to pick out row 2. It goes
        // in directly, past the adders, which also lets the mask rows name files that do not
        // exist.
        Fill({"UV/ON/100/O"});
        CActionList::Row odd;
        odd.cells = {"2", cells[0], cells[1], cells[2], cells[3]};
        odd.checked = true;
        Rows().InsertRows(1, {odd});
        Fill({"VALVE/all off/100/X"});
        QTemporaryDir dir;
        const QString logPath = dir.filePath("seq.log");
        prompts->answers = {logPath};
        Press(ControlId::SaveLog);
        QCOMPARE(prompts->messages.size(), 1);
        const QStringList said = prompts->messages[0].split("\r\n");
        // A heading, one reason and the path: three lines mean that neither of the plain rows was
        // reported.
        QCOMPARE(said.size(), 3);
        QVERIFY2(said[0].startsWith("The Log file is saved, but LOAD would not give back"),
                 qPrintable(said[0]));
        QCOMPARE(said[1], why);
        QCOMPARE(said[2], logPath);
        QFile kept(logPath);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The warning does not hold the save back; the file has the complete list, odd row
        // included.
        QCOMPARE(kept.readAll(), SequenceFile::Write(Rows().Rows()));
    }

    // A list longer than LOAD reads: SAVE says which rows stay behind.
    void saveNamesTheRowsPastTheRowLimit() {
        CActionList::Row row;
        row.cells = {"1", "UV", "ON", "100", {}};
        row.checked = true;
        // Two rows over the limit, so the message must give a range, 100001 to 100002. They go in
        // with one call, not 100002 separate edits.
        Rows().InsertRows(0, QList<CActionList::Row>(SequenceFile::kMaxRows + 2, row));
        QTemporaryDir dir;
        prompts->answers = {dir.filePath("long.log")};
        Press(ControlId::SaveLog);
        QCOMPARE(prompts->messages.size(), 1);
        // value(1) gives an empty string if the message has no second line, so the comparison
        // fails without a bad index.
        QCOMPARE(prompts->messages[0].split("\r\n").value(1),
                 QString("rows 100001 to 100002: LOAD reads at most 100000 rows."));
    }

    void loadMessages() {
        QTemporaryDir dir;
        // The file is closed when f goes out of scope, so its bytes are on disk before LOAD opens
        // it.
        const auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            return f.fileName();
        };
        // The 300 marks the old row; finding it alone after each refused file shows that nothing
        // was loaded. In field.log that covers the good row ahead of the over-long field too, for
        // the file is under the 16 MB cap and is refused for its third line.
        Fill({"UV/ON/300/O"});
        const struct {
            QString path;
            QStringList messages;
        } cases[] = {
            {dir.filePath("missing.log"), {QString::fromUtf8("Log 파일이 없습니다.")}},
            {dir.path(), {QString::fromUtf8("Log 파일이 없습니다.")}},
            {write("lower.log", "zelk lite\r\nUV/OFF/100/O\r\n"),
             {"Log file version mismatch to ZELK Lite!"}},
            {write("huge.log", QByteArray("ZELK LITE\r\n") + QByteArray(17 << 20, 'a')),
             {"Log file is too large for a sequence (over 16 MB)."}},
            {write("field.log",
                   "ZELK LITE\r\nUV/ON/100/O\r\nUV/" + QByteArray(10 << 20, 'a') + "/100/O\r\n"),
             {LogFiles::OverLongFieldText(3, dir.filePath("field.log"))}},
        };
        for (const auto& c : cases) {
            prompts->messages.clear();
            prompts->answers = {c.path};
            Press(ControlId::LoadLog);
            QCOMPARE(prompts->messages, c.messages);
            QCOMPARE(Column(3), QStringList{"300"});
        }

        // A missing mask between two good ones: the store's message, then the reader's.
        const QString good = write("good.bmp", "");
        // "/" separates the fields of a log, so the path is written with backslashes in its place.
        const QByteArray goodField = good.toUtf8().replace('/', '\\');
        const QString gone = dir.filePath("gone.bmp");
        prompts->messages.clear();
        prompts->answers = {write(
            "masks.log", "ZELK LITE\r\nMASK/" + goodField + "/100/O\r\nMASK/" +
                             gone.toUtf8().replace('/', '\\') + "/100/O\r\nUV/OFF/100/X\r\n")};
        Press(ControlId::LoadLog);
        QCOMPARE(prompts->messages,
                 (QStringList{"No File: gone.bmp",
                              "Error occurred while Mask file loading!\r\n" + gone}));
        // The failed entry renumbered the rows below it, the old one included; the next
        // entry was then inserted above the old row, which keeps its new number.
        QCOMPARE(Column(0), (QStringList{"1", "2", "2"}));
        // The entry after the missing mask is still loaded, and the old ON row stays at the end.
        QCOMPARE(Column(2), (QStringList{"good.bmp", "OFF", "ON"}));
    }

    void addAndReloadMaskRows() {
        QTemporaryDir dir;
        // Opening for writing creates an empty file, which is enough for the mask store to accept
        // it.
        const auto make = [&](const QString& name) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            return f.fileName();
        };
        const QString a = make("a.bmp");
        const QString b = make("b.bmp");
        Fill({"UV/ON/100/O", "UV/OFF/100/O", "UV/ON/100/O"});
        ClickCell(2, 1);
        // One answer for each of the three presses; the first file comes twice to show that a
        // repeated mask gets a row of its own.
        prompts->answers = {a, b, a};
        Press(ControlId::AddMask);
        QCOMPARE(prompts->asked.last().fileName, QString("*.bmp"));
        Press(ControlId::AddMask);
        QCOMPARE(prompts->asked.last().folder, dir.path() + "/");
        Press(ControlId::AddMask);
        // Mask rows go in at the chosen row, not below it as the other adders do: the ON row
        // chosen at index 2 ends up at index 5, while the choice stays at index 2, now on a mask.
        QCOMPARE(Column(0), (QStringList{"1", "2", "3", "4", "5", "6"}));
        QCOMPARE(Column(2), (QStringList{"ON", "OFF", "a.bmp", "b.bmp", "a.bmp", "ON"}));
        QCOMPARE(Column(4)[2], a);
        // Three mask rows but two different files: the store counts files, not rows.
        QCOMPARE(dlg->Masks().Count(), 2);
        QCOMPARE(dlg->SelectedRow(), 2);

        // A file that does not open: no row, but the chooser moves to its folder.
        QVERIFY(QDir(dir.path()).mkdir("other"));
        prompts->answers = {dir.filePath("other/gone.bmp"), ""};
        Press(ControlId::AddMask);
        QCOMPARE(prompts->messages, QStringList{"No File: gone.bmp"});
        QCOMPARE(Rows().RowCount(), 6);
        // This press serves to see which folder the chooser opens in; it adds no row.
        Press(ControlId::AddMask);
        QCOMPARE(prompts->asked.last().folder, dir.filePath("other/"));

        // Reload notices the deleted file of the chosen row, once.
        QVERIFY(QFile::remove(a));
        prompts->messages.clear();
        // Index 2 is still chosen and names the deleted a.bmp. Two rows use that file, yet one
        // message is expected.
        Press(ControlId::ReloadMask);
        QCOMPARE(prompts->messages, QStringList{"No File: a.bmp"});
        QCOMPARE(dlg->Masks().ShowMask(a), 0);
        ClickCell(0, 1);
        // The chosen row is now a UV row, so Reload has nothing to say and the count of messages
        // stays at 1. The rows of the lost mask also stay in the list; Reload does not delete
        // them.
        Press(ControlId::ReloadMask);
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(Rows().RowCount(), 6);
    }
};

QTEST_MAIN(ActionListWindowTest)
#include "ActionListWindowTest.moc"

// The list's history on its own: the oldest steps go when the steps hold more than the
// budget, and the saved state stays where it was, or goes with them.
#include <QTest>

#include "app/CListHistory.h"

namespace {

class ListHistoryTest : public QObject {
    Q_OBJECT

    static void Add(CActionList& list, CListHistory& history, int rows) {
        history.Record("add", [&] {
            for (int i = 0; i < rows; ++i) {
                list.InsertRow(list.RowCount(), "n");
            }
        });
    }

    static qsizetype RowBytes() {
        CActionList::Row row;
        row.cells[CActionList::ColNo] = "n";
        return CListHistory::BytesOf(row);
    }

private slots:
    // Steps of 4, 3 and 4 rows against a budget of 10 rows: the first goes.
    void theOldestStepsGoPastTheBudget_data() {
        QTest::addColumn<int>("savedAfter");  // steps done when saved; -1 never
        QTest::addColumn<int>("cleanAt");     // rows when clean again by undo; -1 never
        QTest::newRow("saved after a kept step") << 1 << 4;
        QTest::newRow("saved at the start, which goes") << 0 << -1;
        QTest::newRow("saved after the newest") << 3 << 11;
        QTest::newRow("never saved") << -1 << -1;
    }
    void theOldestStepsGoPastTheBudget() {
        QFETCH(int, savedAfter);
        QFETCH(int, cleanAt);
        CActionList list;
        CListHistory history(list, {}, nullptr, 10 * RowBytes());
        if (savedAfter < 0) {
            history.Stack().resetClean();
        }
        const int sizes[] = {4, 3, 4};
        for (int i = 0; i < 3; ++i) {
            if (i == savedAfter) {
                history.SetClean();
            }
            Add(list, history, sizes[i]);
        }
        if (savedAfter == 3) {
            history.SetClean();
        }
        QCOMPARE(history.Stack().count(), 2);
        QCOMPARE(list.RowCount(), 11);
        QList<int> clean;
        for (int rows : {11, 7, 4}) {
            QCOMPARE(list.RowCount(), rows);
            if (history.IsClean()) {
                clean << rows;
            }
            history.Undo();
        }
        // Nothing older to undo: the first four rows stay.
        QCOMPARE(list.RowCount(), 4);
        QCOMPARE(clean, cleanAt < 0 ? QList<int>() : QList<int>{cleanAt});
        history.Redo();
        history.Redo();
        QCOMPARE(list.RowCount(), 11);
    }

    // A step larger than the budget alone is kept: it is the one the operator just made.
    void theNewestStepStaysWhateverItHolds() {
        CActionList list;
        CListHistory history(list, {}, nullptr, 10 * RowBytes());
        Add(list, history, 2);
        Add(list, history, 30);
        QCOMPARE(history.Stack().count(), 1);
        history.Undo();
        QCOMPARE(list.RowCount(), 2);
    }
};

}  // namespace

QTEST_GUILESS_MAIN(ListHistoryTest)
#include "ListHistoryTest.moc"

// The action list's versions: what a step holds never changes under it, and what it
// let go of last is freed on the window's thread, not the bench's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "sequence/CActionList.h"

namespace {

CActionList::Row MakeRow(const QString& name, const QString& time, bool checked) {
    CActionList::Row row;
    row.cells = {QString(), QStringLiteral("PRESS"), name, time, QString()};
    row.checked = checked;
    return row;
}

QString Names(const CActionList::RowList& rows) {
    QString names;
    for (const CActionList::Row& row : rows) {
        names += row.cells[CActionList::ColName] + row.cells[CActionList::ColNo] +
                 row.cells[CActionList::ColTime] + (row.checked ? u'+' : u'-') + u' ';
    }
    return names.trimmed();
}

// Every edit publishes a new version; a version a step took before stays as it was, and
// the rows keep their ids through moves and sorts but not through a load.
TEST(ActionList, EditsLeaveTheVersionAStepHoldsAsItWas) {
    const struct {
        const char* name;
        std::function<void(CActionList&)> edit;
        const char* after;
        bool sameIds;  // the rows a, b and c, where they remain, keep theirs
    } cases[] = {
        {"insert", [](CActionList& l) { l.InsertRows(1, {MakeRow("x", "9", true)}); },
         "a15+ x9+ b220- c37+", true},
        {"delete", [](CActionList& l) { l.DeleteRow(0); }, "b220- c37+", true},
        {"clear", [](CActionList& l) { l.DeleteAll(); }, "", true},
        {"move", [](CActionList& l) { l.MoveRow(2, 0); }, "c37+ a15+ b220-", true},
        {"sort",
         [](CActionList& l) {
             l.Reorder({1, 2, 0});
         },
         "b220- c37+ a15+", true},
        {"sort and renumber",
         [](CActionList& l) {
             l.Reorder({2, 1, 0});
             l.Renumber(1);
         },
         "c37+ b220- a35+", true},
        {"Time", [](CActionList& l) { l.SetColumn(CActionList::ColTime, "50"); },
         "a150+ b250- c350+", true},
        {"Apply ALL", [](CActionList& l) { l.SetAllChecked(false); }, "a15- b220- c37-", true},
        {"cell", [](CActionList& l) { l.SetCell(1, CActionList::ColTime, "21"); },
         "a15+ b221- c37+", true},
        {"check", [](CActionList& l) { l.SetChecked(1, true); }, "a15+ b220+ c37+", true},
        {"load", [](CActionList& l) { l.ReplaceAll(l.Rows()); }, "a15+ b220- c37+", false},
        // Undo and redo put rows back as they were, ids and all.
        {"splice in place",
         [](CActionList& l) {
             CActionList::Row row = l.GetRow(1);
             row.cells[CActionList::ColTime] = "21";
             l.Splice(1, 1, {row});
         },
         "a15+ b221- c37+", true},
        {"splice out", [](CActionList& l) { l.Splice(0, 2, {}); }, "c37+", true},
        {"splice back in",
         [](CActionList& l) {
             const CActionList::RowList rows = l.Rows();
             l.DeleteRow(1);
             l.Splice(1, 0, {rows[1]});
         },
         "a15+ b220- c37+", true},
        {"splice over",
         [](CActionList& l) {
             const CActionList::RowList rows = l.Rows();
             l.Splice(0, 3, {rows[2], rows[0]});
         },
         "c37+ a15+", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CActionList list;
        list.InsertRows(
            0, {MakeRow("a", "5", true), MakeRow("b", "20", false), MakeRow("c", "7", true)});
        list.Renumber(0);
        const CActionList::Snapshot held = list.Current();
        const CActionList::VersionPtr heldVersion = list.CurrentVersion();
        c.edit(list);
        EXPECT_EQ(Names(*held), "a15+ b220- c37+");
        EXPECT_EQ(Names(*list.Current()), c.after);
        // Each version finds its own rows by id, and none of another's that it lacks.
        const CActionList::VersionPtr now = list.CurrentVersion();
        for (const CActionList::VersionPtr& version : {heldVersion, now}) {
            for (qsizetype i = 0; i < version->rows.size(); ++i) {
                EXPECT_EQ(version->IndexOf(version->rows[i].id), i);
            }
        }
        for (const CActionList::Row& old : heldVersion->rows) {
            const bool kept =
                std::any_of(now->rows.begin(), now->rows.end(),
                            [&](const CActionList::Row& r) { return r.id == old.id; });
            if (!kept) {
                EXPECT_EQ(now->IndexOf(old.id), -1);
            }
        }
        EXPECT_EQ(now->IndexOf(0), -1);
        EXPECT_EQ(now->AllNewerThan(*heldVersion), !c.sameIds || now->rows.isEmpty());
        for (const CActionList::Row& row : *list.Current()) {
            EXPECT_NE(row.id, 0u);
            for (const CActionList::Row& old : *held) {
                if (old.cells[CActionList::ColName] == row.cells[CActionList::ColName]) {
                    EXPECT_EQ(old.id == row.id, c.sameIds);
                }
            }
        }
    }
}

// What a splice tells the list's view: the rows changed in place where the same rows stay,
// a removal or an insertion where that is all it is, else a new list; nothing for a range
// that is not there.
TEST(ActionList, ASpliceAnnouncesWhatItChanged) {
    const struct {
        const char* name;
        int first;
        int count;
        QList<int> rows;  // indexes of the rows before the splice
        bool taken;       // those rows are deleted first, to come back
        const char* told;
    } cases[] = {
        {"in place", 1, 2, {1, 2}, false, "changed 1-2"},
        {"out", 0, 2, {}, false, "removed 0+2"},
        {"in", 1, 0, {1}, true, "inserted 1+1"},
        {"over", 0, 2, {2}, true, "replaced"},
        {"past the end", 2, 2, {}, false, ""},
        {"nothing", 1, 0, {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CActionList list;
        list.InsertRows(
            0, {MakeRow("a", "5", true), MakeRow("b", "20", false), MakeRow("c", "7", true)});
        const CActionList::RowList before = list.Rows();
        CActionList::RowList rows;
        for (const int i : c.rows) {
            rows.append(before[i]);
            if (c.taken) {
                list.DeleteRow(list.CurrentVersion()->IndexOf(before[i].id));
            }
        }
        QString told;
        QObject::connect(&list, &CActionList::rowsChanged, [&](int first, int last) {
            told += QStringLiteral("changed %1-%2").arg(first).arg(last);
        });
        QObject::connect(&list, &CActionList::rowsRemoved, [&](int first, int count) {
            told += QStringLiteral("removed %1+%2").arg(first).arg(count);
        });
        QObject::connect(&list, &CActionList::rowsInserted, [&](int first, int count) {
            told += QStringLiteral("inserted %1+%2").arg(first).arg(count);
        });
        QObject::connect(&list, &CActionList::rowsReplaced, [&] { told += "replaced"; });
        list.Splice(c.first, c.count, rows);
        EXPECT_EQ(told.toStdString(), c.told);
    }
}

TEST(ActionList, AVersionTheBenchLetGoOfLastIsFreedOnTheWindowThread) {
    CActionList list;
    list.InsertRows(0, {MakeRow("a", "5", true)});
    CActionList::Snapshot held = list.Current();
    const std::weak_ptr<const CActionList::RowList> watch = held;
    list.SetCell(0, CActionList::ColTime, "9");
    // The bench thread lets go of the old version after the window replaced it: it
    // must not free it there.
    std::thread([held = std::move(held)]() mutable { held.reset(); }).join();
    EXPECT_FALSE(watch.expired());
    // The window lets go of it at its next look.
    list.SetCell(0, CActionList::ColTime, "8");
    EXPECT_TRUE(watch.expired());
}

}  // namespace

/*
 * Shows the action list as an editable table. Texts and check states are read straight from the
 * list, but the row count is kept in shownRows, because the list has already changed when its
 * signal arrives and Qt must see the old count until the begin and end calls. Edits go the other
 * way: setData calls the list, and the view hears of the change through the list's signals.
 * Sorting is the exception, as it announces the new layout itself.
 */
#include "sequence/CActionListModel.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "controls/TextValue.h"
#include "sequence/CActionList.h"

namespace {

constexpr const char* kTitles[CActionList::kColumns] = {"NO", "ACTION", "NAME", "TIME", "D"};

// A cell that is a number and nothing else: blanks, an optional sign, digits with an
// optional point. Such cells sort by value ("9" before "10"); all others as text.
std::optional<double> NumberIn(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        ++i;
    }
    int digits = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        // isDigit also accepts the digits of other scripts, so the code point is tested too and
        // only 0 to 9 count.
        if (t[i].isDigit() && t[i].unicode() < 128) {
            ++digits;
        } else if (t[i] == u'.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // A blank cell, a lone sign or a lone point is text; "-.5" is a number.
    if (digits == 0) {
        return std::nullopt;
    }
    return TextValue::DecimalOf(t);
}

}  // namespace

CActionListModel::CActionListModel(CActionList& list, QObject* parent)
    : QAbstractTableModel(parent), list(list), shownRows(list.RowCount()) {
    connect(&list, &CActionList::rowsInserted, this, [this](int first, int count) {
        beginInsertRows({}, first, first + count - 1);
        shownRows += count;
        endInsertRows();
    });
    connect(&list, &CActionList::rowsRemoved, this, [this](int first, int count) {
        beginRemoveRows({}, first, first + count - 1);
        shownRows -= count;
        endRemoveRows();
    });
    connect(&list, &CActionList::rowMoved, this, [this](int from, int to) {
        // Qt wants the row before which the moved one lands, counted before the move: from 1 to 2
        // is passed as 3, from 2 to 1 as 1.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        endMoveRows();
    });
    connect(&list, &CActionList::rowsReplaced, this, [this] {
        // During a sort the rows only change places; a reset here would lose the view's selection
        // and persistent indexes.
        if (reordering) {
            return;
        }
        beginResetModel();
        shownRows = this->list.RowCount();
        endResetModel();
    });
    connect(&list, &CActionList::rowChanged, this, [this](int row) { OnRowsChanged(row, row); });
    connect(&list, &CActionList::rowsChanged, this, &CActionListModel::OnRowsChanged);
}

void CActionListModel::OnRowsChanged(int first, int last) {
    // A change never reaches past the rows the view was told of.
    last = std::min(last, shownRows - 1);
    if (first < 0 || first > last) {
        return;
    }
    // No roles are named, so texts and check boxes are both refreshed.
    emit dataChanged(index(first, 0), index(last, CActionList::kColumns - 1));
}

int CActionListModel::rowCount(const QModelIndex& parent) const {
    // The cells of a table have no children, hence 0 for a valid parent.
    return parent.isValid() ? 0 : shownRows;
}

int CActionListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : CActionList::kColumns;
}

QVariant CActionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return list.Cell(index.row(), index.column());
        case Qt::CheckStateRole:
            // A value returned for another column would draw a check box there as well.
            if (index.column() == CActionList::ColNo) {
                return list.Checked(index.row()) ? Qt::Checked : Qt::Unchecked;
            }
            return {};
        case Qt::TextAlignmentRole:
            return int((index.column() == CActionList::ColNo ? Qt::AlignRight : Qt::AlignHCenter) |
                       Qt::AlignVCenter);
        default:
            return {};
    }
}

bool CActionListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= shownRows) {
        return false;
    }
    if (role == Qt::EditRole) {
        // dataChanged is not emitted here: SetCell emits rowChanged, which leads to OnRowsChanged.
        // An unchanged text sends nothing and still returns true.
        list.SetCell(index.row(), index.column(), value.toString());
        return true;
    }
    if (role == Qt::CheckStateRole && index.column() == CActionList::ColNo) {
        list.SetChecked(index.row(), value.toInt() == Qt::Checked);
        return true;
    }
    return false;
}

Qt::ItemFlags CActionListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    if (index.column() == CActionList::ColNo) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

QVariant CActionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= CActionList::kColumns) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromLatin1(kTitles[section]);
    }
    if (role == Qt::TextAlignmentRole) {
        return int((section == CActionList::ColNo ? Qt::AlignRight : Qt::AlignHCenter) |
                   Qt::AlignVCenter);
    }
    return {};
}

void CActionListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= CActionList::kColumns || shownRows < 2) {
        return;
    }
    // number is set for a cell that reads as a number; text decides only between two cells that do
    // not.
    struct Key {
        std::optional<double> number;
        QString text;
    };
    QList<Key> keys;
    {
        // Only the keys are kept: the rows themselves are not needed to work out the
        // order, and the version they belong to may be let go of meanwhile.
        const CActionList::Snapshot rows = list.Current();
        keys.reserve(rows->size());
        for (const CActionList::Row& row : *rows) {
            const QString& cell = row.cells[column];
            keys.append({NumberIn(cell), cell});
        }
    }
    // Numbers come before texts; ties keep their order, so sorting by one column and then
    // another keeps the first order within equal cells.
    const auto less = [&keys](int a, int b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        if (x.number.has_value() != y.number.has_value()) {
            return x.number.has_value();
        }
        if (x.number) {
            return *x.number < *y.number;
        }
        return QString::compare(x.text, y.text, Qt::CaseInsensitive) < 0;
    };
    // Row indexes are sorted, not rows: the cells "10", "b", "9" in ascending order give {2, 0,
    // 1}, the form Reorder takes.
    QList<int> sorted(keys.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    if (order == Qt::AscendingOrder) {
        std::stable_sort(sorted.begin(), sorted.end(), less);
    } else {
        // Swapping the arguments, instead of reversing the result, keeps ties in their order here
        // too; texts then come before numbers.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&less](int a, int b) { return less(b, a); });
    }

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // rowsReplaced is emitted inside Reorder, so the flag must be up during the call and down
    // again right after it.
    reordering = true;
    const bool done = list.Reorder(sorted);
    reordering = false;
    if (done) {
        QList<int> newRowOf(sorted.size());
        for (int i = 0; i < sorted.size(); ++i) {
            // Turns the order round, from old row to new: {2, 0, 1} gives {1, 2, 0}, so a
            // persistent index on old row 1 moves to row 2.
            newRowOf[sorted[i]] = i;
        }
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& i : before) {
            after.append(index(newRowOf[i.row()], i.column()));
        }
        changePersistentIndexList(before, after);
    }
    // Sent even when Reorder refused, since layoutAboutToBeChanged needs its counterpart.
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

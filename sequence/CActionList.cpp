#include "sequence/CActionList.h"

#include <QMutexLocker>

CActionList::CActionList(QObject* parent) : QObject(parent) {}

int CActionList::RowCount() const {
    QMutexLocker lock(&mutex);
    return static_cast<int>(rows.size());
}

QString CActionList::Cell(int row, int column) const {
    QMutexLocker lock(&mutex);
    if (row < 0 || row >= rows.size() || column < 0 || column >= kColumns) {
        return {};
    }
    return rows[row].cells[column];
}

bool CActionList::Checked(int row) const {
    QMutexLocker lock(&mutex);
    return row >= 0 && row < rows.size() && rows[row].checked;
}

CActionList::Row CActionList::GetRow(int row) const {
    QMutexLocker lock(&mutex);
    return row >= 0 && row < rows.size() ? rows[row] : Row{};
}

QList<CActionList::Row> CActionList::Rows() const {
    QMutexLocker lock(&mutex);
    return rows;
}

int CActionList::InsertRow(int index, const QString& no) {
    Row row;
    row.cells[ColNo] = no;
    return InsertRows(index, {row});
}

int CActionList::InsertRows(int index, const QList<Row>& added) {
    int at = 0;
    {
        QMutexLocker lock(&mutex);
        at = index < 0 || index > rows.size() ? static_cast<int>(rows.size()) : index;
        rows.insert(at, added.size(), Row{});
        std::copy(added.begin(), added.end(), rows.begin() + at);
    }
    if (!added.isEmpty()) {
        emit rowsInserted(at, static_cast<int>(added.size()));
    }
    return at;
}

void CActionList::DeleteRow(int row) {
    {
        QMutexLocker lock(&mutex);
        if (row < 0 || row >= rows.size()) {
            return;
        }
        rows.removeAt(row);
    }
    emit rowsRemoved(row, 1);
}

void CActionList::DeleteAll() {
    int count = 0;
    {
        QMutexLocker lock(&mutex);
        count = static_cast<int>(rows.size());
        rows.clear();
    }
    if (count > 0) {
        emit rowsRemoved(0, count);
    }
}

void CActionList::ReplaceAll(const QList<Row>& replacement) {
    {
        QMutexLocker lock(&mutex);
        rows = replacement;
    }
    emit rowsReplaced();
}

void CActionList::SetCell(int row, int column, const QString& text) {
    {
        QMutexLocker lock(&mutex);
        if (row < 0 || row >= rows.size() || column < 0 || column >= kColumns ||
            rows[row].cells[column] == text) {
            return;
        }
        rows[row].cells[column] = text;
    }
    emit rowChanged(row);
}

void CActionList::SetChecked(int row, bool checked) {
    {
        QMutexLocker lock(&mutex);
        if (row < 0 || row >= rows.size() || rows[row].checked == checked) {
            return;
        }
        rows[row].checked = checked;
    }
    emit rowChanged(row);
}

void CActionList::MoveRow(int from, int to) {
    {
        QMutexLocker lock(&mutex);
        if (from < 0 || from >= rows.size() || to < 0 || to >= rows.size() || from == to) {
            return;
        }
        rows.move(from, to);
    }
    emit rowMoved(from, to);
}

bool CActionList::Reorder(const QList<int>& order) {
    {
        QMutexLocker lock(&mutex);
        if (order.size() != rows.size()) {
            return false;
        }
        QList<bool> taken(rows.size(), false);
        for (const int from : order) {
            if (from < 0 || from >= rows.size() || taken[from]) {
                return false;
            }
            taken[from] = true;
        }
        QList<Row> sorted;
        sorted.reserve(rows.size());
        for (const int from : order) {
            sorted.append(std::move(rows[from]));
        }
        rows = std::move(sorted);
    }
    emit rowsReplaced();
    return true;
}

void CActionList::Renumber(int from) {
    int first = std::max(from, 0);
    int last = -1;
    {
        QMutexLocker lock(&mutex);
        last = static_cast<int>(rows.size()) - 1;
        for (int i = first; i <= last; ++i) {
            rows[i].cells[ColNo] = QString::number(i + 1);
        }
    }
    if (first <= last) {
        emit rowsChanged(first, last);
    }
}

void CActionList::SetColumn(int column, const QString& text) {
    if (column < 0 || column >= kColumns) {
        return;
    }
    int last = -1;
    {
        QMutexLocker lock(&mutex);
        last = static_cast<int>(rows.size()) - 1;
        for (Row& row : rows) {
            row.cells[column] = text;
        }
    }
    if (last >= 0) {
        emit rowsChanged(0, last);
    }
}

void CActionList::SetAllChecked(bool checked) {
    int last = -1;
    {
        QMutexLocker lock(&mutex);
        last = static_cast<int>(rows.size()) - 1;
        for (Row& row : rows) {
            row.checked = checked;
        }
    }
    if (last >= 0) {
        emit rowsChanged(0, last);
    }
}

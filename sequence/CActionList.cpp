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

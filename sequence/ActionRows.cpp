/*
 * Edits the action list by combining the list's own operations. Where an edit shifts rows, the NO
 * column is rewritten after it, since the numbers follow position. No selection is kept here: the
 * caller passes the chosen row in and takes the new one from the return value.
 */
#include "sequence/ActionRows.h"

#include "controls/PathText.h"
#include "controls/TextValue.h"
#include "sequence/CActionList.h"

namespace ActionRows {

namespace {
using Col = CActionList::Column;
}

int AddIndex(const CActionList& list, int selRow) {
    return selRow < 0 ? list.RowCount() : selRow + 1;
}

void AddRow(CActionList& list, int index, const QString& kind, const QString& name) {
    CActionList::Row row;
    row.cells[Col::ColNo] = QString::number(index + 1);
    row.cells[Col::ColAction] = kind;
    row.cells[Col::ColName] = name;
    row.cells[Col::ColTime] = QStringLiteral("100");
    row.checked = true;
    // Inserted whole, so the runner never meets a half-filled row.
    const int at = list.InsertRows(index, {row});
    // InsertRows turns an index out of range into an append, so numbering starts from at, not
    // index, and corrects the NO set above.
    RenumberRows(list, at);
}

void AddMaskRow(CActionList& list, int selRow, const QString& path) {
    CActionList::Row row;
    const int index = selRow >= 0 ? selRow : list.RowCount();
    row.cells[Col::ColNo] = QString::number(index + 1);
    row.cells[Col::ColAction] = QStringLiteral("MASK");
    row.cells[Col::ColName] = PathText::FileNameOf(path);
    row.cells[Col::ColTime] = QStringLiteral("100");
    row.cells[Col::ColD] = path;
    row.checked = true;
    const int at = list.InsertRows(index, {row});
    // A row appended at the end already has the right NO and shifts no other row, so only an
    // insert at the chosen row renumbers.
    if (selRow >= 0) {
        RenumberRows(list, at);
    }
}

void RenumberRows(CActionList& list, int from) {
    list.Renumber(from);
}

int RowUp(CActionList& list, int selRow) {
    if (selRow <= 0 || selRow >= list.RowCount()) {
        return selRow;
    }
    list.MoveRow(selRow, selRow - 1);
    // Both rows that changed places lie at or after selRow - 1: moving row 2 up renumbers from 1
    // and returns 1.
    RenumberRows(list, selRow - 1);
    return selRow - 1;
}

int RowDown(CActionList& list, int selRow) {
    if (selRow < 0 || selRow >= list.RowCount() - 1) {
        return selRow;
    }
    list.MoveRow(selRow, selRow + 1);
    RenumberRows(list, selRow);
    return selRow + 1;
}

int RowDelete(CActionList& list, int selRow) {
    if (selRow < 0) {
        return selRow;
    }
    list.DeleteRow(selRow);
    // After the first row is deleted this passes -1, which Renumber takes as row 0.
    RenumberRows(list, selRow - 1);
    // Deleting the first row leaves the new first row chosen, so "Del" pressed again
    // goes on deleting from the top.
    return std::max(selRow - 1, 0);
}

void TimeAll(CActionList& list, const QString& text) {
    if (!TextValue::IsAllDigits(text)) {
        return;
    }
    // "7" is stored as "10", while "250" goes in just as typed.
    list.SetColumn(Col::ColTime, TextValue::DecimalOf(text) < 10 ? QStringLiteral("10") : text);
}

void ToggleAllChecks(CActionList& list) {
    if (list.RowCount() == 0) {
        return;
    }
    list.SetAllChecked(!list.Checked(0));
}

}  // namespace ActionRows

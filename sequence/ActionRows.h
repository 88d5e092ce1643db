#pragma once

#include <QString>

class CActionList;

// The operator's edits of the action list: the row adders, UP, DOWN, Del, "Time" and
// "Apply ALL". Window thread only (they insert and delete rows). selRow is the window's
// chosen row (-1 when none); operations that move it return its new value.
namespace ActionRows {

// Where the row adders insert: below the chosen row, or at the end.
int AddIndex(const CActionList& list, int selRow);
// A checked row of kind and name with TIME "100" at index; the rows below renumbered.
void AddRow(CActionList& list, int index, const QString& kind, const QString& name);
// ADD MASK: at the chosen row (pushing it down), or at the end.
void AddMaskRow(CActionList& list, int selRow, const QString& path);
void RenumberRows(CActionList& list, int from);
int RowUp(CActionList& list, int selRow);
int RowDown(CActionList& list, int selRow);
int RowDelete(CActionList& list, int selRow);
// "Time": every TIME from the field's text, as typed, at least "10"; nothing when the
// text holds anything but digits.
void TimeAll(CActionList& list, const QString& text);
// "Apply ALL": every box to the opposite of the first row's.
void ToggleAllChecks(CActionList& list);

}  // namespace ActionRows

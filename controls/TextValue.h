#pragma once

#include <QString>

// Numbers as the bench reads them from fields and cells: leading blanks are skipped, then
// an optional sign and digits (and for a decimal value a point and digits); the first other
// character ends the number, and a text without a number gives 0.
namespace TextValue {

int IntOf(const QString& text);
double DecimalOf(const QString& text);
// True when every character is one of 0 to 9; true for the empty text.
bool IsAllDigits(const QString& text);

}  // namespace TextValue

#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <optional>

// What a row of the action list does. Its ACTION cell holds the kind's name, and a
// sequence file and the run record carry the same word; "uv" or "UV " is none of them,
// since the bench has always written the names in capitals and read them back exactly.
enum class RowKind { Mask, Uv, Valve, Press };

// "MASK", "UV", "VALVE" or "PRESS".
QLatin1StringView RowKindName(RowKind kind);
// The kind a cell or a file's field names; nothing for any other text. Compares in place:
// the runner asks at every step and LOAD at every field.
std::optional<RowKind> RowKindOf(QStringView text);
std::optional<RowKind> RowKindOf(QByteArrayView text);
// Every name, as the operator is told them: "MASK, UV, VALVE, PRESS".
QString RowKindList();

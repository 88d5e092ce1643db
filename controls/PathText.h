#pragma once

#include <QString>

// Paths as the program holds them (native, "/" between folders) and as a sequence file
// holds them. In a .log file "/" already separates the fields of an entry, so a mask path
// is written with "\" in place of each "/" and read back the same way; files that name
// bare mask files read the same on every bench.
namespace PathText {

// Native paths.
// Up to and including the last "/"; "" when there is none.
QString FolderOf(const QString& path);
// After the last "/"; the whole path when there is none.
QString FileNameOf(const QString& path);

// The file's form of a path, and back.
QString ToField(const QString& path);
QString FromField(const QString& field);
// Fields as they stand in the file. True when a "\" comes after the first character.
bool HasFolder(const QString& field);
// After the last "\"; the whole field when there is none.
QString FieldFileNameOf(const QString& field);

}  // namespace PathText

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <functional>

#include "sequence/CActionList.h"

// The .log format: a "ZELK LITE" line, then one kind/value/time/mark entry per row, CR LF
// after each. The reader classifies fields by their content, as files from the original
// bench program expect, so it reads those files to the same rows.
namespace SequenceFile {

using Row = CActionList::Row;

inline constexpr char kHeader[] = "ZELK LITE";
// A file is outside input: these bound what one load may take. Real sequences are a few
// hundred rows and a few tens of kilobytes.
inline constexpr qsizetype kMaxFileBytes = 16 * 1024 * 1024;
inline constexpr int kMaxRows = 100000;
// A path, a valve text and a number are all far shorter. One field of megabytes would
// otherwise land in a cell that the list then measures and paints on every click.
inline constexpr int kMaxFieldChars = 4096;

// The whole file text, header included.
QByteArray Write(const QList<Row>& rows);

struct ReadResult {
    bool headerOk = false;
    // The whole list after the load: the file's rows inserted on top of existing ones.
    QList<Row> rows;
    // Reading stopped at kMaxRows rows; the rest of the file was not read.
    bool rowLimitReached = false;
    // The line (from 1, the header's) of the first field longer than kMaxFieldChars, or
    // 0. Such a file is refused whole: rows keeps the existing rows, and no mask has been
    // asked for.
    int overLongFieldLine = 0;
};

// What the reader asks of its caller, in file order, for each MASK entry: registering the
// native path in the mask store (1 when it is there afterwards), and reporting one that
// could not be.
struct MaskSink {
    std::function<int(const QString& path)> addMask;
    std::function<void(const QString& path)> maskFailed;
};

// Reads text (the file's bytes, local 8-bit) into existing, the rows the list holds now.
// maskFolder (native, ending with "/") completes bare mask file names.
ReadResult Read(QByteArrayView text, const QList<Row>& existing, const QString& maskFolder,
                const MaskSink& masks);

// Whether read is written as the file holds it: the mark, ACTION, NAME and TIME, and a
// MASK row's path. The number and a non-MASK row's D are the list's, not the file's.
bool SameRow(const Row& written, const Row& read);
// Why row, written alone, would not come back from its file as it is, in the operator's
// words; "" when it would. A row that ends the reading or refuses the file takes the rows
// after it, or all of them, along.
QString LossOf(const Row& row);

}  // namespace SequenceFile

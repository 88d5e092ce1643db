// The .log reader against any bytes: no crash, no hang, bounded memory, and the same rows
// as a plain model that edits a list one row operation at a time, as the operator's
// original files expect; a file with a field over the cap refused at the same line.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "controls/PathText.h"
#include "controls/TextValue.h"
#include "sequence/SequenceFile.h"

namespace {

using Row = CActionList::Row;

// Depends on the path alone, so the sink given to the reader and the model refuse the same masks.
bool Fails(const QString& path) {
    return qHash(path) % 3 == 0;
}

// The reader's rules with direct list edits: slow, but plainly right.
QList<Row> Model(QByteArray text, QList<Row> rows, const QString& folder, int* overLongLine) {
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
        text.truncate(nul);
    // Each token with its line: CR LF, a lone CR and a lone LF each end one.
    QList<QByteArray> tokens;
    QList<int> lines;
    QByteArray cur;
    int line = 1;
    const QByteArray all = text + "/";
    for (qsizetype i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (c == '/' || c == '\r' || c == '\n') {
            const QByteArray t = cur.trimmed();
            if (!t.isEmpty()) {
                tokens.append(t);
                lines.append(line);
            }
            cur.clear();
            if (c == '\n' || (c == '\r' && (i + 1 == all.size() || all[i + 1] != '\n')))
                ++line;
        } else {
            cur += c;
        }
    }
    if (tokens.isEmpty() || tokens[0] != "ZELK LITE")
        return rows;
    // A field longer than a cell refuses the file whole, up to where "null" ends it.
    for (int i = 1; i < tokens.size() && !tokens[i].contains("null"); ++i) {
        if (QString::fromLocal8Bit(tokens[i]).size() > SequenceFile::kMaxFieldChars) {
            *overLongLine = lines[i];
            return rows;
        }
    }
    const auto at = [&rows](int r) { return r >= 0 && r < rows.size() ? &rows[r] : nullptr; };
    const auto renumber = [&rows](int from) {
        for (int i = std::max(from, 0); i < rows.size(); ++i)
            rows[i].cells[0] = QString::number(i + 1);
    };
    int r = 0, inserted = -1;
    QString kind;
    bool skipping = false, maskPending = false;
    for (int i = 1; i < tokens.size(); ++i) {
        const QByteArray& b = tokens[i];
        if (b.contains("null"))
            break;
        const QString t = QString::fromLocal8Bit(b);
        if (b == "MASK" || b == "UV" || b == "VALVE" || b == "PRESS") {
            if (rows.size() >= SequenceFile::kMaxRows)
                break;
            Row row;
            row.cells[0] = QString::number(r + 1);
            row.cells[1] = t;
            inserted = std::min<int>(r, rows.size());
            rows.insert(inserted, row);
            kind = t;
            skipping = false;
            maskPending = kind == "MASK";
        } else if (skipping) {
            if (t.size() == 1)
                skipping = false;
        } else if (kind == "MASK") {
            const bool folderIn = PathText::HasFolder(t);
            const QString path =
                folderIn ? PathText::FromField(t) : folder + PathText::FromField(t);
            if (Row* row = at(r)) {
                row->cells[2] = folderIn ? PathText::FieldFileNameOf(t) : t;
                row->cells[4] = path;
            }
            if (Fails(path)) {
                if (r < rows.size())
                    rows.removeAt(r);
                renumber(r - 1);
                skipping = true;
            }
            kind.clear();
            maskPending = false;
        } else if (t.size() == 1) {
            if (Row* row = at(r))
                row->checked = t == "O";
            ++r;
            maskPending = false;
        } else if (TextValue::IsAllDigits(t)) {
            if (Row* row = at(r))
                row->cells[3] = t;
        } else if (kind == "UV" || kind == "VALVE" || kind == "PRESS") {
            if (Row* row = at(r))
                row->cells[2] = t;
        }
    }
    if (maskPending)
        rows.removeAt(inserted);
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte gives the rows already in the list.
    QList<Row> existing;
    for (int i = 0; i < data[0] % 5; ++i) {
        Row row;
        row.cells = {QString::number(i + 7), "UV", "ON", "100", {}};
        row.checked = i % 2 == 0;
        existing.append(row);
    }
    const QByteArray text(reinterpret_cast<const char*>(data + 1),
                          static_cast<qsizetype>(size - 1));
    const QString folder = "/masks/";
    const SequenceFile::MaskSink sink{[](const QString& p) { return Fails(p) ? 0 : 1; },
                                      [](const QString&) {}};
    const SequenceFile::ReadResult read = SequenceFile::Read(text, existing, folder, sink);
    int overLongLine = 0;
    const QList<Row> want = read.headerOk ? Model(text, existing, folder, &overLongLine) : existing;
    if (read.overLongFieldLine != overLongLine || read.rows.size() != want.size())
        std::abort();
    for (int i = 0; i < want.size(); ++i) {
        if (read.rows[i].cells != want[i].cells || read.rows[i].checked != want[i].checked)
            std::abort();
    }
    // What the reader gives, the writer writes and the reader reads again without fault.
    const QByteArray again = SequenceFile::Write(read.rows);
    (void)SequenceFile::Read(again, {}, folder, sink);
    return 0;
}

// SAVE's read-back against any rows the operator's cell edits can make: each row the check
// passes comes back from its file as it is, each row it names a reason for does not, and
// a list comes back whole exactly when the check passes every row of it.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "controls/PathText.h"
#include "sequence/SequenceFile.h"

namespace {

using Row = CActionList::Row;

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// A cell's text from the bytes of one field. By the row's flags, the bytes are UTF-8 or
// UTF-16 (halves of pairs, NUL and all), and the text is repeated to a length around
// the reader's field cap, which the next byte sets.
QString CellOf(QByteArray bytes, bool utf16, bool nearCap) {
    int length = -1;
    if (nearCap && !bytes.isEmpty()) {
        length = SequenceFile::kMaxFieldChars - 8 + static_cast<std::uint8_t>(bytes[0]) % 16;
        bytes.remove(0, 1);
    }
    QString text =
        utf16 ? QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2)
              : QString::fromUtf8(bytes);
    if (length >= 0 && !text.isEmpty()) {
        text = text.repeated(length / text.size() + 1).left(length);
    }
    return text;
}

// Rows split at 0x1E, fields at 0x1F: a flags byte, then NAME, TIME and the mask path.
// The flags choose the ACTION, the mark, the encoding, a cell near the cap, and a MASK
// NAME taken from its path, as the list makes it.
QList<Row> RowsOf(const QByteArray& input) {
    static const char* const kActions[] = {"MASK", "UV", "VALVE", "PRESS", "MASK", "UV", "uv", ""};
    QList<Row> rows;
    for (const QByteArray& entry : input.split('\x1e')) {
        if (entry.isEmpty()) {
            continue;
        }
        const auto flags = static_cast<std::uint8_t>(entry[0]);
        const QList<QByteArray> fields = entry.mid(1).split('\x1f');
        const bool utf16 = (flags & 0x10) != 0;
        const int longField = (flags >> 5) & 3;  // 1: NAME, 2: TIME, 3: mask path
        Row row;
        row.cells[CActionList::ColNo] = QString::number(rows.size() + 1);
        row.cells[CActionList::ColAction] = QString::fromLatin1(kActions[flags & 7]);
        row.cells[CActionList::ColName] = CellOf(fields.value(0), utf16, longField == 1);
        row.cells[CActionList::ColTime] = CellOf(fields.value(1), utf16, longField == 2);
        row.cells[CActionList::ColD] = CellOf(fields.value(2), utf16, longField == 3);
        if ((flags & 0x80) != 0) {
            row.cells[CActionList::ColName] = PathText::FileNameOf(row.cells[CActionList::ColD]);
        }
        row.checked = (flags & 0x08) != 0;
        rows.append(row);
    }
    return rows;
}

// The rows as SAVE reads its file back: into an empty list, with no mask folder, every
// mask there.
bool ComesBack(const QList<Row>& rows) {
    const SequenceFile::MaskSink sink{[](const QString&) { return 1; }, [](const QString&) {}};
    const SequenceFile::ReadResult read =
        SequenceFile::Read(SequenceFile::Write(rows), {}, QString(), sink);
    if (!read.headerOk || read.rows.size() != rows.size()) {
        return false;
    }
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (!SequenceFile::SameRow(rows[r], read.rows[r])) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<Row> rows =
        RowsOf(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    bool allPass = true;
    for (const Row& row : rows) {
        const bool passes = SequenceFile::LossOf(row).isEmpty();
        Check(passes == ComesBack({row}));
        allPass = allPass && passes;
    }
    Check(ComesBack(rows) == allPass);
    return 0;
}

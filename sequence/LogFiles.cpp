#include "sequence/LogFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <future>

#include "controls/PathText.h"
#include "controls/TextValue.h"
#include "sequence/CActionList.h"
#include "sequence/RowKind.h"
#include "sequence/SequenceFile.h"
#include "ui/CPrompts.h"

namespace LogFiles {

namespace {

const QString kLogFilter = QStringLiteral("LOG Files (*.log)");

// Reads at most SequenceFile::kMaxFileBytes + 1 bytes, so that a huge file is noticed
// without being held in memory. Only a regular file is opened: a pipe or a device chosen
// by mistake would block the window or never end.
bool ReadLog(const QString& path, QByteArray& bytes) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bytes = file.read(SequenceFile::kMaxFileBytes + 1);
    return file.error() == QFileDevice::NoError;
}

using Col = CActionList::Column;

// The most rows a read-back warning names; the rest are counted.
constexpr int kNamedRows = 10;

QByteArray Sha256Of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The file's SHA-256 for the run record, worked out beside the reading or writing of the
// rows: on a 100,000-row file it takes about as long as they do, and the window waits for
// both. bytes must outlive the result's get().
std::future<QByteArray> Sha256Beside(const QByteArray& bytes) {
    return std::async(std::launch::async, [&bytes] { return Sha256Of(bytes); });
}

bool HasBlankEnds(const QString& text) {
    return !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
}

// Why a row would not come back from its file as it is, in the operator's words; "" when
// nothing in the row itself says so. The reader tells the fields apart by their content
// and takes "/", CR and LF as separators, so these forms cannot make the trip.
QString LossOf(const CActionList::Row& row) {
    const QString& action = row.cells[Col::ColAction];
    const std::optional<RowKind> kind = RowKindOf(action);
    const bool mask = kind == RowKind::Mask;
    const QString& name = row.cells[Col::ColName];
    const QString& time = row.cells[Col::ColTime];
    const QString& path = row.cells[Col::ColD];
    const QString value = mask ? path : name;
    const QString valueName = mask ? QStringLiteral("mask path") : QStringLiteral("NAME");
    if (!kind) {
        return QStringLiteral("its ACTION \"%1\" is none of %2; LOAD skips it")
            .arg(action, RowKindList());
    }
    for (const auto& [field, text] :
         {std::pair{valueName, value}, std::pair{QStringLiteral("TIME"), time}}) {
        // A mask path's "/" are written as "\\" and come back.
        if (text.contains(u'/') && field != u"mask path") {
            return QStringLiteral("its %1 holds \"/\", which separates the fields of the file")
                .arg(field);
        }
        if (text.contains(QStringLiteral("null"))) {
            return QStringLiteral("its %1 holds \"null\", where LOAD stops reading the file")
                .arg(field);
        }
        if (text.contains(u'\r') || text.contains(u'\n')) {
            return QStringLiteral("its %1 holds a line break").arg(field);
        }
        if (HasBlankEnds(text)) {
            return QStringLiteral("LOAD drops the blanks at the ends of its %1").arg(field);
        }
    }
    if (mask && path.contains(u'\\')) {
        return QStringLiteral("its mask file's path holds \"\\\", which the file keeps for \"/\"");
    }
    if (mask && path.isEmpty()) {
        return QStringLiteral("it names no mask file");
    }
    if (mask && name != PathText::FileNameOf(path)) {
        return QStringLiteral("the file keeps its mask's path only; its NAME comes back as \"%1\"")
            .arg(PathText::FileNameOf(path));
    }
    if (!mask && !name.isEmpty() && TextValue::IsAllDigits(name)) {
        return QStringLiteral("its NAME \"%1\" is all digits, which LOAD reads as a TIME")
            .arg(name);
    }
    if (time.size() == 1) {
        return QStringLiteral(
                   "its TIME \"%1\" has one character, which LOAD reads as the check mark")
            .arg(time);
    }
    if (!TextValue::IsAllDigits(time)) {
        return QStringLiteral(
                   "its TIME \"%1\" is not all digits, which LOAD does not read as a TIME")
            .arg(time);
    }
    return {};
}

bool SameRow(const CActionList::Row& a, const CActionList::Row& b) {
    const bool mask = RowKindOf(a.cells[Col::ColAction]) == RowKind::Mask;
    return a.checked == b.checked && a.cells[Col::ColAction] == b.cells[Col::ColAction] &&
           a.cells[Col::ColName] == b.cells[Col::ColName] &&
           a.cells[Col::ColTime] == b.cells[Col::ColTime] &&
           (!mask || a.cells[Col::ColD] == b.cells[Col::ColD]);
}

// Reads the saved file back as LOAD would, into an empty list and without the mask store,
// and says which rows would come back different and why; "" when every row comes back.
QString ReadBack(const QString& path, const QList<CActionList::Row>& rows, QByteArray* bytes) {
    if (!ReadLog(path, *bytes)) {
        return QStringLiteral("The file cannot be read back.");
    }
    const SequenceFile::MaskSink sink{[](const QString&) { return 1; }, [](const QString&) {}};
    const SequenceFile::ReadResult read = SequenceFile::Read(*bytes, {}, QString(), sink);
    bool same = read.headerOk && read.rows.size() == rows.size();
    for (qsizetype r = 0; same && r < rows.size(); ++r) {
        same = SameRow(rows[r], read.rows[r]);
    }
    if (same) {
        return {};
    }
    QStringList named;
    int more = 0;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QString why = LossOf(rows[r]);
        if (why.isEmpty()) {
            continue;
        }
        if (named.size() < kNamedRows) {
            named << QStringLiteral("row %1: %2.").arg(r + 1).arg(why);
        } else {
            ++more;
        }
    }
    if (named.isEmpty()) {
        qsizetype r = 0;
        while (r < rows.size() && r < read.rows.size() && SameRow(rows[r], read.rows[r])) {
            ++r;
        }
        named
            << QStringLiteral("row %1 and those after it do not read back as they are.").arg(r + 1);
    }
    if (more > 0) {
        named << QStringLiteral("%1 more rows as well.").arg(more);
    }
    return named.join(QStringLiteral("\r\n"));
}

}  // namespace

bool Save(const CActionList& list, CPrompts& prompts, QString& logFolder, SequenceFileRef* saved) {
    const QList<CActionList::Row> rows = list.Rows();
    if (rows.isEmpty()) {
        return false;
    }
    const QString path = prompts.ChooseSaveFile({QStringLiteral("Save LOG File"),
                                                 logFolder,
                                                 QStringLiteral("*.log"),
                                                 {kLogFilter, QStringLiteral("All Files (*)")},
                                                 QStringLiteral("log")});
    if (path.isEmpty()) {
        return false;
    }
    logFolder = PathText::FolderOf(path);
    return SaveFile(rows, prompts, path, saved);
}

bool SaveFile(const QList<CActionList::Row>& rows, CPrompts& prompts, const QString& path,
              SequenceFileRef* saved) {
    enum class Outcome { Saved, CannotOpen, CannotWrite };
    Outcome outcome = Outcome::Saved;
    QString lost;
    QByteArray sha256;
    // Off the window thread: a 100,000-row file takes a quarter of a second to write,
    // read back and hash, and a slow stick longer.
    prompts.Busy([&] {
        // Written beside the old file and renamed over it only once complete: a full disk
        // or a pulled USB stick leaves yesterday's sequence as it was, never half of
        // today's.
        QSaveFile file(path);
        // Unbuffered: a short write then shows in write()'s count. Buffered, Qt 6.4 loses
        // a failed flush and commits the cut-off file as if it were whole.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            outcome = Outcome::CannotOpen;
            return;
        }
        const QByteArray text = SequenceFile::Write(rows);
        std::future<QByteArray> hash = Sha256Beside(text);
        if (file.write(text) != text.size() || !file.commit()) {
            file.cancelWriting();
            outcome = Outcome::CannotWrite;
            return;
        }
        // The format cannot hold every cell; the operator hears so now, not at the next
        // LOAD.
        QByteArray written;
        lost = ReadBack(path, rows, &written);
        // What was read back is what was written: the hash of the one is the other's.
        sha256 = written == text ? hash.get() : Sha256Of(written);
    });
    switch (outcome) {
        case Outcome::CannotOpen:
            prompts.Message(QStringLiteral("Fail to save Log file."));
            return false;
        case Outcome::CannotWrite:
            prompts.Message(
                QStringLiteral("Fail to write Log file; the file is as it was before.\r\n") + path);
            return false;
        case Outcome::Saved:
            break;
    }
    if (!lost.isEmpty()) {
        prompts.Message(QStringLiteral("The Log file is saved, but LOAD would not give back "
                                       "every row as it is:\r\n") +
                        lost + QStringLiteral("\r\n") + path);
        return false;
    }
    if (saved != nullptr) {
        *saved = {path, sha256};
    }
    return true;
}

void Load(CActionList& list, CPrompts& prompts, const AddMask& addMask, QString& logFolder,
          const QString& maskFolder, SequenceFileRef* loaded) {
    const QString path = prompts.ChooseOpenFile(
        {QStringLiteral("Load LOG File"), logFolder, QStringLiteral("*.log"), {kLogFilter}, {}});
    if (path.isEmpty()) {
        return;
    }
    logFolder = PathText::FolderOf(path);
    LoadFile(list, prompts, addMask, path, maskFolder, loaded);
}

void LoadFile(CActionList& list, CPrompts& prompts, const AddMask& addMask, const QString& path,
              const QString& maskFolder, SequenceFileRef* loaded) {
    // The file is read, parsed and hashed off the window thread, each MASK entry taken as
    // there; the window then registers the masks. Should one of them fail, or the rows
    // change meanwhile (the runner's TIME rewrite), the rows are read again here with the
    // store answering, as the operator must hear of each mask in turn.
    const CActionList::Snapshot before = list.Current();
    const QList<CActionList::Row> existing = *before;
    QByteArray bytes;
    bool readable = false;
    SequenceFile::ReadResult read;
    QStringList masks;
    QByteArray sha256;
    prompts.Busy([&] {
        readable = ReadLog(path, bytes);
        if (!readable || bytes.size() > SequenceFile::kMaxFileBytes) {
            return;
        }
        std::future<QByteArray> hash = Sha256Beside(bytes);
        const SequenceFile::MaskSink taken{[&masks](const QString& mask) {
                                               masks.append(mask);
                                               return 1;
                                           },
                                           [](const QString&) {}};
        read = SequenceFile::Read(bytes, existing, maskFolder, taken);
        sha256 = hash.get();
    });
    if (!readable) {
        prompts.Message(QStringLiteral("Log 파일이 없습니다."));
        return;
    }
    if (bytes.size() > SequenceFile::kMaxFileBytes) {
        prompts.Message(QStringLiteral("Log file is too large for a sequence (over %1 MB).")
                            .arg(SequenceFile::kMaxFileBytes / (1024 * 1024)));
        return;
    }
    bool maskFailed = false;
    if (read.headerOk && read.overLongFieldLine == 0) {
        // The store's answers, each path asked once, in file order up to the first it
        // refuses: the reading again takes them from here, so that the operator hears of
        // each mask once and in the order of the file.
        QHash<QString, int> answers;
        bool allThere = true;
        for (const QString& mask : std::as_const(masks)) {
            if (!answers.contains(mask)) {
                const int answer = addMask(mask);
                answers.insert(mask, answer);
                if (answer != 1) {
                    allThere = false;
                    break;
                }
            }
        }
        if (!allThere || list.Current() != before) {
            const SequenceFile::MaskSink sink{
                [&answers, &addMask](const QString& mask) {
                    const auto known = answers.constFind(mask);
                    return known != answers.constEnd() ? *known : addMask(mask);
                },
                [&prompts, &maskFailed](const QString& mask) {
                    maskFailed = true;
                    prompts.Message(QStringLiteral("Error occurred while Mask file loading!\r\n") +
                                    mask);
                }};
            read = SequenceFile::Read(bytes, list.Rows(), maskFolder, sink);
        }
    }
    if (!read.headerOk) {
        prompts.Message(QStringLiteral("Log file version mismatch to ZELK Lite!"));
        return;
    }
    if (read.overLongFieldLine != 0) {
        prompts.Message(OverLongFieldText(read.overLongFieldLine, path));
        return;
    }
    const bool wasEmpty = list.Current()->isEmpty();
    list.ReplaceAll(read.rows);
    if (read.rowLimitReached) {
        prompts.Message(QStringLiteral("The action list holds at most %1 rows; the rest of the "
                                       "file was not read.")
                            .arg(SequenceFile::kMaxRows));
    }
    if (loaded != nullptr && wasEmpty && !maskFailed && !read.rowLimitReached) {
        *loaded = {path, sha256};
    }
}

QString OverLongFieldText(int line, const QString& path) {
    return QStringLiteral(
               "Log file line %1 holds a field longer than %2 characters; nothing "
               "was loaded.\r\n%3")
        .arg(line)
        .arg(SequenceFile::kMaxFieldChars)
        .arg(path);
}

}  // namespace LogFiles

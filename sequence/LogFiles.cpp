#include "sequence/LogFiles.h"

#include <openssl/evp.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <future>

#include "controls/PathText.h"
#include "sequence/CActionList.h"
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

// The most rows a read-back warning names; the rest are counted.
constexpr int kNamedRows = 10;

// libcrypto's digest first: it runs on the processor's SHA instructions, where Qt's takes
// about as long as reading a 100,000-row file to its rows.
QByteArray Sha256Of(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &size, EVP_sha256(), nullptr) !=
        1) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }
    return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(size)).toHex();
}

// The file's SHA-256 for the run record, worked out beside the reading or writing of the
// rows: on a 100,000-row file it takes about as long as they do, and the window waits for
// both. bytes must outlive the result's get().
std::future<QByteArray> Sha256Beside(const QByteArray& bytes) {
    return std::async(std::launch::async, [&bytes] { return Sha256Of(bytes); });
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
        same = SequenceFile::SameRow(rows[r], read.rows[r]);
    }
    if (same) {
        return {};
    }
    QStringList named;
    int more = 0;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QString why = SequenceFile::LossOf(rows[r]);
        if (why.isEmpty()) {
            continue;
        }
        if (named.size() < kNamedRows) {
            named << QStringLiteral("row %1: %2.").arg(r + 1).arg(why);
        } else {
            ++more;
        }
    }
    if (rows.size() > SequenceFile::kMaxRows) {
        named << QStringLiteral("rows %1 to %2: LOAD reads at most %3 rows.")
                     .arg(SequenceFile::kMaxRows + 1)
                     .arg(rows.size())
                     .arg(SequenceFile::kMaxRows);
    }
    if (named.isEmpty()) {
        qsizetype r = 0;
        while (r < rows.size() && r < read.rows.size() &&
               SequenceFile::SameRow(rows[r], read.rows[r])) {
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
        // The reader hands every entry of one path the same string: each is kept once
        // here, and the window asks the store of a few thousand paths, not of every row.
        QSet<const QChar*> seen;
        const SequenceFile::MaskSink taken{[&masks, &seen](const QString& mask) {
                                               if (!seen.contains(mask.constData())) {
                                                   seen.insert(mask.constData());
                                                   masks.append(mask);
                                               }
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
    list.ReplaceAll(std::move(read.rows));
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

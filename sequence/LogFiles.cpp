#include "sequence/LogFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

}  // namespace

bool Save(const CActionList& list, CPrompts& prompts, QString& logFolder) {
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
    return SaveFile(rows, prompts, path);
}

bool SaveFile(const QList<CActionList::Row>& rows, CPrompts& prompts, const QString& path) {
    // Written beside the old file and renamed over it only once complete: a full disk or a
    // pulled USB stick leaves yesterday's sequence as it was, never half of today's.
    QSaveFile file(path);
    // Unbuffered: a short write then shows in write()'s count. Buffered, Qt 6.4 loses a
    // failed flush and commits the cut-off file as if it were whole.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        prompts.Message(QStringLiteral("Fail to save Log file."));
        return false;
    }
    const QByteArray text = SequenceFile::Write(rows);
    if (file.write(text) != text.size() || !file.commit()) {
        file.cancelWriting();
        prompts.Message(
            QStringLiteral("Fail to write Log file; the file is as it was before.\r\n") + path);
        return false;
    }
    return true;
}

void Load(CActionList& list, CPrompts& prompts, const AddMask& addMask, QString& logFolder,
          const QString& maskFolder) {
    const QString path = prompts.ChooseOpenFile(
        {QStringLiteral("Load LOG File"), logFolder, QStringLiteral("*.log"), {kLogFilter}, {}});
    if (path.isEmpty()) {
        return;
    }
    logFolder = PathText::FolderOf(path);
    LoadFile(list, prompts, addMask, path, maskFolder);
}

void LoadFile(CActionList& list, CPrompts& prompts, const AddMask& addMask, const QString& path,
              const QString& maskFolder) {
    QByteArray bytes;
    if (!ReadLog(path, bytes)) {
        prompts.Message(QStringLiteral("Log 파일이 없습니다."));
        return;
    }
    if (bytes.size() > SequenceFile::kMaxFileBytes) {
        prompts.Message(QStringLiteral("Log file is too large for a sequence (over %1 MB).")
                            .arg(SequenceFile::kMaxFileBytes / (1024 * 1024)));
        return;
    }
    const SequenceFile::MaskSink sink{
        addMask, [&prompts](const QString& mask) {
            prompts.Message(QStringLiteral("Error occurred while Mask file loading!\r\n") + mask);
        }};
    const SequenceFile::ReadResult read = SequenceFile::Read(bytes, list.Rows(), maskFolder, sink);
    if (!read.headerOk) {
        prompts.Message(QStringLiteral("Log file version mismatch to ZELK Lite!"));
        return;
    }
    list.ReplaceAll(read.rows);
    if (read.rowLimitReached) {
        prompts.Message(QStringLiteral("The action list holds at most %1 rows; the rest of the "
                                       "file was not read.")
                            .arg(SequenceFile::kMaxRows));
    }
}

}  // namespace LogFiles

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

#include "sequence/CActionList.h"

class CPrompts;

// "SAVE" and "LOAD": the choosers, the file itself and the messages around the sequence
// file's reader and writer. Window thread.
namespace LogFiles {

// A sequence file the list's rows are exactly: its path and the SHA-256 of its bytes in
// hex, for the run record.
struct SequenceFileRef {
    QString path;
    QByteArray sha256;
};

// Writes every row to a file the operator chooses. logFolder (native, ending with "/")
// is where the chooser opens, and follows the chosen file. The file is then read back as
// LOAD would read it; rows that would come back different are named, with the reason,
// and the file is kept. True once the file holds every row as it is; *saved, when given,
// is then set to the file.
bool Save(const CActionList& list, CPrompts& prompts, QString& logFolder,
          SequenceFileRef* saved = nullptr);
// Writes rows to path, all or nothing; false after telling the operator why not.
bool SaveFile(const QList<CActionList::Row>& rows, CPrompts& prompts, const QString& path,
              SequenceFileRef* saved = nullptr);
// Registers a mask file in the mask store: 1 when it opened, else 0.
using AddMask = std::function<int(const QString& path)>;

// Inserts the rows of a file the operator chooses on top of the list, registering each
// MASK entry's file through addMask.
// *loaded, when given, is set when the list then holds exactly the file's rows.
void Load(CActionList& list, CPrompts& prompts, const AddMask& addMask, QString& logFolder,
          const QString& maskFolder, SequenceFileRef* loaded = nullptr);
// The same with the file at path, chosen already.
void LoadFile(CActionList& list, CPrompts& prompts, const AddMask& addMask, const QString& path,
              const QString& maskFolder, SequenceFileRef* loaded = nullptr);

// The message of a file refused for a field too long to be a cell's text.
QString OverLongFieldText(int line, const QString& path);

}  // namespace LogFiles

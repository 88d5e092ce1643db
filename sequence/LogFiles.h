#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "sequence/CActionList.h"

class CPrompts;

// "SAVE" and "LOAD": the choosers, the file itself and the messages around the sequence
// file's reader and writer. Window thread.
namespace LogFiles {

// Writes every row to a file the operator chooses. logFolder (native, ending with "/")
// is where the chooser opens, and follows the chosen file. True once the file holds
// every row.
bool Save(const CActionList& list, CPrompts& prompts, QString& logFolder);
// Writes rows to path, all or nothing; false after telling the operator why not.
bool SaveFile(const QList<CActionList::Row>& rows, CPrompts& prompts, const QString& path);
// Registers a mask file in the mask store: 1 when it opened, else 0.
using AddMask = std::function<int(const QString& path)>;

// Inserts the rows of a file the operator chooses on top of the list, registering each
// MASK entry's file through addMask.
void Load(CActionList& list, CPrompts& prompts, const AddMask& addMask, QString& logFolder,
          const QString& maskFolder);
// The same with the file at path, chosen already.
void LoadFile(CActionList& list, CPrompts& prompts, const AddMask& addMask, const QString& path,
              const QString& maskFolder);

}  // namespace LogFiles

#pragma once

#include <QString>

class CActionList;
class CDMDManager;
class CPrompts;

// "SAVE" and "LOAD": the choosers, the file itself and the messages around the sequence
// file's reader and writer. Window thread.
namespace LogFiles {

// Writes every row to a file the operator chooses. logFolder (native, ending with "/")
// is where the chooser opens, and follows the chosen file.
void Save(const CActionList& list, CPrompts& prompts, QString& logFolder);
// Inserts the rows of a file the operator chooses on top of the list, registering each
// MASK entry's file in masks.
void Load(CActionList& list, CPrompts& prompts, CDMDManager& masks, QString& logFolder,
          const QString& maskFolder);

}  // namespace LogFiles

#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include "sequence/ScriptProgram.h"

// The text of the "Action Script" field as statements and words. Pure functions: the
// runner applies what they return, and tests and the fuzz target call them directly.
namespace ActionScript {

// What the field holds at every start: five statements, a line each.
QString DefaultScript();

// The pieces of text between separators, with CR and LF taken out of each; empty pieces
// are dropped, so consecutive separators give nothing.
QStringList SplitText(const QString& text, QChar separator);

// Splits text into statements and each statement into words, and builds the echo lines
// ("run..1..to..4..for..3.."). False for a text without statements, leaving echo as it
// was, and for a statement of blanks only, leaving in echo the lines of the statements
// before it. program is filled only when the whole text is good, so a rejected script
// never changes how long a script run already under way lasts; its nStep is kept.
bool ParseScript(const QString& text, ScriptProgram& program, QStringList& echo);

}  // namespace ActionScript

#pragma once

#include <QStringList>

// The parsed action script and how far a script run has got.
struct ScriptProgram {
    int nStatements = 0;
    int nStep = 0;
    QStringList statements;
};

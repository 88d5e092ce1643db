// The action script is whatever the operator typed or pasted into the field.
#include <cstdint>
#include <cstdlib>

#include "sequence/ActionScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Invalid UTF-8 becomes replacement characters, so arbitrary bytes still give a text to parse.
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ScriptProgram program;
    QStringList echo;
    const bool ok = ActionScript::ParseScript(text, program, echo);
    // A successful parse must yield at least one statement, a matching count and one echo line
    // each.
    if (ok && (program.nStatements != program.statements.size() || program.nStatements == 0 ||
               echo.size() != program.nStatements)) {
        std::abort();
    }
    // Checked after a failed parse too, so statements left behind must also be non-empty and free
    // of separators.
    for (const QString& statement : program.statements) {
        if (statement.isEmpty() || statement.contains(u'\r') || statement.contains(u'\n') ||
            statement.contains(u';')) {
            std::abort();
        }
    }
    return 0;
}

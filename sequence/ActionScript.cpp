/*
 * Turns script text into statements by splitting at semicolons, then splits each statement at
 * blanks to check it and to build its echo line; only the statement texts and their count go into
 * the program.
 */
#include "sequence/ActionScript.h"

namespace ActionScript {

QString DefaultScript() {
    return QStringLiteral(
        "begin;\r\nrun 1 to 4 for 3;\r\nrun 8 to 10 for 2;\r\nrun 13 for 3;\r\nend;\r\n");
}

QStringList SplitText(const QString& text, QChar separator) {
    QStringList out;
    QString piece;
    auto flush = [&] {
        if (!piece.isEmpty()) {
            out.append(piece);
        }
        piece.clear();
    };
    // Line breaks are dropped, not treated as separators: the CR LF after the last ';' of the
    // default script makes no sixth statement.
    for (const QChar c : text) {
        if (c == separator) {
            flush();
        } else if (c != u'\r' && c != u'\n') {
            piece.append(c);
        }
    }
    // The last piece may have no separator after it, so it is added here.
    flush();
    return out;
}

bool ParseScript(const QString& text, ScriptProgram& program, QStringList& echo) {
    const QStringList statements = SplitText(text, u';');
    if (statements.isEmpty()) {
        return false;
    }
    echo.clear();
    for (const QString& statement : statements) {
        const QStringList words = SplitText(statement, u' ');
        if (words.isEmpty()) {
            return false;
        }
        QString line;
        for (const QString& word : words) {
            line += word + QStringLiteral("..");
        }
        echo.append(line);
    }
    program.statements = statements;
    program.nStatements = static_cast<int>(statements.size());
    return true;
}

}  // namespace ActionScript

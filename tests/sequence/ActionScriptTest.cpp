/*
 * Table-driven checks of how script text becomes statements and words: SplitText cuts at a
 * separator, and ParseScript gives a verdict, a statement count and an echo list. The parse cases
 * start from a non-empty echo and preset program fields, so what a rejected script leaves alone
 * can be seen.
 */
#include <gtest/gtest.h>

#include "sequence/ActionScript.h"

namespace {

TEST(ActionScript, SplitTextDropsEmptyPiecesAndLineBreaks) {
    const struct {
        const char* text;
        char separator;
        QStringList pieces;
    } cases[] = {
        {"a;;b", ';', {"a", "b"}},       {";a;b;", ';', {"a", "b"}},
        {"a; ;b", ';', {"a", " ", "b"}}, {"run 1\r\nto 4;", ';', {"run 1to 4"}},
        {"\r\n;\n;\r", ';', {}},         {"run  1", ' ', {"run", "1"}},
        {"a\tb c", ' ', {"a\tb", "c"}},  {"", ';', {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            ActionScript::SplitText(QString::fromLatin1(c.text), QChar::fromLatin1(c.separator)),
            c.pieces)
            << c.text;
    }
}

TEST(ActionScript, ParseScriptEchoesEachStatementsWords) {
    // A script without a single statement leaves this entry in place, while " ;a" empties the list
    // before it is rejected.
    const QStringList earlier = {"old.."};
    const struct {
        QString text;
        bool valid;
        QStringList echo;  // starting from `earlier`
        int statements;    // the program's count afterwards; 9 = left as it was
    } cases[] = {
        {ActionScript::DefaultScript(),
         true,
         {"begin..", "run..1..to..4..for..3..", "run..8..to..10..for..2..", "run..13..for..3..",
          "end.."},
         5},
        {"a;;b", true, {"a..", "b.."}, 2},
        {"a; ;b", false, {"a.."}, 9},
        {" ;a", false, {}, 9},
        {"run 1\r\nto 4;", true, {"run..1to..4.."}, 1},
        {"run  1", true, {"run..1.."}, 1},
        {"", false, earlier, 9},
        {";;\r\n;", false, earlier, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ScriptProgram program;
        // No accepted script in the table has nine statements, so a 9 afterwards shows that the
        // count was not written.
        program.nStatements = 9;
        program.nStep = 3;
        QStringList echo = earlier;
        EXPECT_EQ(ActionScript::ParseScript(c.text, program, echo), c.valid);
        EXPECT_EQ(echo, c.echo);
        EXPECT_EQ(program.nStatements, c.statements);
        EXPECT_EQ(program.nStep, 3);
    }
}

}  // namespace

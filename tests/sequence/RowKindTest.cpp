/*
 * Checks the mapping between kinds and their texts in both directions: the lookup from QString and
 * the one from bytes must agree on each text, and a text that gives a kind must be the name that
 * kind gives back.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "sequence/RowKind.h"

namespace {

// The ACTION cell and the file's field name a kind only as the bench writes it.
TEST(RowKind, NamesAKindOnlyExactly) {
    struct Case {
        const char* text;
        std::optional<RowKind> kind;
    };
    const Case cases[] = {
        {"MASK", RowKind::Mask},   {"UV", RowKind::Uv},   {"VALVE", RowKind::Valve},
        {"PRESS", RowKind::Press}, {"uv", std::nullopt},  {"Mask", std::nullopt},
        {" UV", std::nullopt},     {"UV ", std::nullopt}, {"UVX", std::nullopt},
        {"U", std::nullopt},       {"", std::nullopt},    {"PRESSURE", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RowKindOf(QString::fromLatin1(c.text)), c.kind) << c.text;
        EXPECT_EQ(RowKindOf(QByteArrayView(c.text)), c.kind) << c.text;
        if (c.kind) {
            EXPECT_EQ(RowKindName(*c.kind), QString::fromLatin1(c.text));
        }
    }
    // The length is given so that the NUL belongs to the view; made from the bare literal, the
    // view would end at "UV" and match.
    EXPECT_EQ(RowKindOf(QByteArrayView("UV\0", 3)), std::nullopt);
    EXPECT_EQ(RowKindList(), "MASK, UV, VALVE, PRESS");
}

}  // namespace

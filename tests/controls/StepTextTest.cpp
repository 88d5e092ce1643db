#include <gtest/gtest.h>

#include <QStringList>

#include "controls/CStepText.h"

namespace {

// Each text is built whole, and a text handed out stays as it was while the next ones are
// built, however many the window still holds.
TEST(StepText, TextsHandedOutStayAsTheyWere) {
    CStepText text(8);
    QStringList held;
    for (int row = 1; row <= 12; ++row) {
        held
            << (text.Begin() << row << u" : " << QStringLiteral("all on, port %1").arg(row)).Text();
    }
    for (int row = 1; row <= 12; ++row) {
        EXPECT_EQ(held.at(row - 1), QStringLiteral("%1 : all on, port %1").arg(row));
    }
    held.clear();
    EXPECT_EQ((text.Begin() << -7 << u" / " << 2147483647).Text(), "-7 / 2147483647");
    EXPECT_EQ(text.Begin().Text(), "");
}

}  // namespace

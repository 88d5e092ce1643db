/*
 * Checks how text is read as numbers: the number at the start counts, what follows it is ignored,
 * and text that starts with none reads as 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "controls/TextValue.h"

namespace {

struct IntCase {
    std::string text;
    int value;
};

TEST(TextValue, IntegerReadsLeadingNumberOnly) {
    // A sign must touch its digits, so "- 3" gives 0, and values beyond the int range stop at its
    // ends. With 63 spaces before "42" the 4 is the 64th character, so a reader keeping only 64
    // would return 4.
    const IntCase cases[] = {
        {"", 0},
        {"100", 100},
        {"  42", 42},
        {"-7", -7},
        {"+8", 8},
        {"12a", 12},
        {"a12", 0},
        {"0050", 50},
        {"1.9", 1},
        {"- 3", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"12ä", 12},
        {"ä12", 0},
        {"１２", 0},  // full-width digits are no number
        {std::string(70, ' ') + "7", 7},
        {std::string(63, ' ') + "42", 42},
        {std::string(80, '9'), 2147483647},
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(TextValue::IntOf(QString::fromStdString(c.text)), c.value) << c.text;
    }
}

struct DecimalCase {
    const char* text;
    double value;
};

TEST(TextValue, DecimalReadsAsAtofDoes) {
    // "inf" reads as 0 here, whereas C's atof gives infinity.
    const DecimalCase cases[] = {
        {"", 0.0},         {"2.00", 2.0},  {" 002.00", 2.0}, {"-0.5", -0.5}, {".5", 0.5},
        {"12.5psi", 12.5}, {"1e2", 100.0}, {"x1", 0.0},      {"inf", 0.0},   {"+014.70", 14.7},
    };
    for (const DecimalCase& c : cases) {
        EXPECT_DOUBLE_EQ(TextValue::DecimalOf(QString::fromUtf8(c.text)), c.value) << c.text;
    }
}

TEST(TextValue, AllDigits) {
    // Empty text passes, so a caller that needs a number must check for emptiness itself.
    EXPECT_TRUE(TextValue::IsAllDigits(""));
    EXPECT_TRUE(TextValue::IsAllDigits("0123456789"));
    EXPECT_FALSE(TextValue::IsAllDigits("12a"));
    EXPECT_FALSE(TextValue::IsAllDigits(" 1"));
    EXPECT_FALSE(TextValue::IsAllDigits("-1"));
    EXPECT_FALSE(TextValue::IsAllDigits(QString::fromUtf8("١٢")));  // Arabic-Indic digits
}

}  // namespace

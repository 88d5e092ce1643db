/*
 * Checks the text each lamp model's protocol uses for exposure times and intensity levels. The
 * functions are stateless, so each table row stands alone. The LC8 writes seconds with one
 * decimal, while the XCITE writes tenths of a second behind a range-dependent prefix and can
 * refuse a time.
 */
#include <gtest/gtest.h>

#include <climits>

#include "devices/uv/Lc8Protocol.h"
#include "devices/uv/XciteProtocol.h"

namespace {

// Tenths are rounded half up: 1250 ms gives 1.3, 1449 ms gives 1.4. The seconds are padded to two
// digits after "AT0" and simply grow longer beyond that.
TEST(Lc8Protocol, ExposureCommandRoundsQuarterSecondsUp) {
    const struct {
        int ms;
        const char* command;
    } cases[] = {
        {1500, "AT001.5"},      {100, "AT000.1"},          {12000, "AT012.0"}, {123400, "AT0123.4"},
        {1250, "AT001.3"},      {1750, "AT001.8"},         {250, "AT000.3"},   {500, "AT000.5"},
        {0, "AT000.0"},         {1449, "AT001.4"},         {1051, "AT001.1"},  {49, "AT000.0"},
        {9999000, "AT09999.0"}, {INT_MAX, "AT02147483.6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lc8Protocol::ExposureCommand(c.ms), QByteArray(c.command)) << c.ms;
    }
}

// Only the leading number counts, and digits past the millisecond are cut, so "1.2349" is 1234.
// Text without a number is 0, and a value too large stops at INT_MAX.
TEST(Lc8Protocol, SecondsToWholeMs) {
    const struct {
        const char* text;
        int ms;
    } cases[] = {
        {"02.3", 2300},           {"01.5", 1500}, {"", 0},      {"x", 0},        {"  0.29", 290},
        {"1.2349", 1234},         {".5", 500},    {"7.", 7000}, {"-1.5", -1500}, {"3.5s", 3500},
        {"99999999999", INT_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lc8Protocol::MsOfSeconds(c.text), c.ms) << c.text;
    }
}

// Tenths are truncated: 999 ms is 9 tenths, "c0009", and 9999 ms is 99, "c099". Limits are tested
// before that, so 199.9 and 9999000.5 are refused.
TEST(XciteProtocol, ExposureCommandByRange) {
    const struct {
        double ms;
        const char* command;  // nullptr: refused
    } cases[] = {
        {199, nullptr},       {199.9, nullptr}, {200, "c0002"},  {500, "c0005"},
        {700, "c0007"},       {999, "c0009"},   {1000, "c010"},  {1500, "c015"},
        {9999, "c099"},       {10000, "c100"},  {12000, "c120"}, {9999000, "c99990"},
        {9999000.5, nullptr}, {1e300, nullptr}, {-500, nullptr},
    };
    for (const auto& c : cases) {
        const auto command = XciteProtocol::ExposureCommand(c.ms);
        if (c.command == nullptr) {
            EXPECT_FALSE(command.has_value()) << c.ms;
        } else {
            EXPECT_EQ(command.value_or("-"), QByteArray(c.command)) << c.ms;
        }
    }
}

TEST(XciteProtocol, LevelsToPercent) {
    // Indexed by level + 1, because the loop starts at -1; levels outside 0 to 4 give -1.
    const int want[] = {-1, 0, 12, 25, 50, 100, -1};
    for (int level = -1; level <= 5; ++level) {
        EXPECT_EQ(XciteProtocol::PercentOfLevel(level), want[level + 1]) << level;
    }
    EXPECT_EQ(XciteProtocol::LevelCommand(3), "i3");
}

}  // namespace

/*
 * Checks the pressure controller's line protocol as plain conversions, with no port opened.
 * Setpoints go from psi to a count to an "A" command and back, replies are split into their two
 * readings, and received bytes are cut into lines. Framing keeps its state between calls in a
 * buffer the caller owns.
 */
#include <gtest/gtest.h>

#include <QList>
#include <cmath>
#include <limits>

#include "devices/pressure/PressProtocol.h"
#include "serial/CLineFramer.h"

namespace {

using namespace PressProtocol;

TEST(PressProtocol, SetpointCountTruncatesTowardZero) {
    struct Case {
        double psi;
        int count;
    };
    const Case cases[] = {
        {2.0, 4266},
        {0.2, 426},
        {2.4, 5120},
        {45.0, 96000},
        {30.0, 64000},
        {0.0, 0},
        {12.5, 26666},
        {2.2, 4693},
        {35.0 - 0.2, 74240},
        {-1.0, -2133},
        {-0.01, -21},
        {1e20, std::numeric_limits<int>::max()},
        {-1e20, std::numeric_limits<int>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetpointCount(c.psi), c.count) << c.psi;
    }
}

TEST(PressProtocol, SetpointCommandIsAddressAndCount) {
    EXPECT_EQ(SetpointCommand(2.0), QByteArray("A4266"));
    EXPECT_EQ(SetpointCommand(-1.0), QByteArray("A-2133"));
    EXPECT_EQ(SetpointCommand(0.0), QByteArray("A0"));
}

// The record notes each setpoint sent by reading its count back from the line: a sign and
// digits after the address, and nothing else.
TEST(PressProtocol, SetpointCommandReadsBackItsCount) {
    constexpr long long kMax = std::numeric_limits<long long>::max();
    constexpr long long kMin = std::numeric_limits<long long>::min();
    struct Case {
        QByteArray line;
        // Empty means the line is no setpoint; 0 could not mark that, as "A0" is a valid command.
        std::optional<long long> count;
    };
    // A count one past either limit is refused, not wrapped or clamped. The query "a" differs from
    // the address only in case, and a reply starts with the same "A", so the blank after it is
    // what rules it out.
    const Case cases[] = {
        {"A4266", 4266},
        {"A-2133", -2133},
        {"A0", 0},
        {"A-0", 0},
        {"A007", 7},
        {"A9223372036854775807", kMax},
        {"A-9223372036854775808", kMin},
        {"A9223372036854775808", std::nullopt},
        {"A-9223372036854775809", std::nullopt},
        {"A", std::nullopt},
        {"a", std::nullopt},
        {"", std::nullopt},
        {"a4266", std::nullopt},
        {"B4266", std::nullopt},
        {"AA1", std::nullopt},
        {"A 1", std::nullopt},
        {" A1", std::nullopt},
        {"A1 ", std::nullopt},
        {"A1\r", std::nullopt},
        {"A1x", std::nullopt},
        {"A+5", std::nullopt},
        {"A-", std::nullopt},
        {"A--1", std::nullopt},
        {"A1.5", std::nullopt},
        {"A0x10", std::nullopt},
        {"A +014.70 +002.00", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseSetpointCommand(c.line), c.count) << c.line.constData();
    }
    EXPECT_EQ(ParseSetpointCommand("B12", "B"), 12);
    EXPECT_EQ(ParseSetpointCommand("A12", "B"), std::nullopt);
    // Every setpoint the driver sends reads back as the count it was sent with.
    for (const double psi : {2.0, 0.2, 45.0, 0.0, -1.0, -0.01, 1e20, -1e20, std::nan("")}) {
        // For NaN no particular count is required, only that the command carries the same one;
        // 1e20 travels as "A2147483647".
        EXPECT_EQ(ParseSetpointCommand(SetpointCommand(psi)), SetpointCount(psi)) << psi;
    }
}

TEST(PressProtocol, SetpointPsiIsTheCountsShareOfFullScale) {
    EXPECT_DOUBLE_EQ(SetpointPsi(64000), 30.0);
    EXPECT_DOUBLE_EQ(SetpointPsi(32000), 15.0);
    EXPECT_DOUBLE_EQ(SetpointPsi(0), 0.0);
    EXPECT_DOUBLE_EQ(SetpointPsi(-6400), -3.0);
    // 6400 of 64000 counts is a tenth, so 10 psi of a 100 psi scale but 3 psi of the default 30.
    EXPECT_DOUBLE_EQ(SetpointPsi(6400, 100.0), 10.0);
}

TEST(PressProtocol, ReplySplitsAtBlanksSignsAndLineEnds) {
    struct Case {
        const char* line;
        std::optional<QByteArray> input;
        std::optional<QByteArray> output;
    };
    // The first field is the address and is dropped, the next two are the readings, and later ones
    // are ignored. Runs of separators count as one, and a minus is lost: "-001.25" reads "001.25".
    // A tab does not separate, so "A\t1 2\t3" has only two fields.
    const Case cases[] = {
        {"A +014.70 +002.00", "014.70", "002.00"},
        {"A -001.25 +002.00", "001.25", "002.00"},
        {"A", std::nullopt, std::nullopt},
        {"A +014.70", "014.70", std::nullopt},
        {"A +014.70 ", "014.70", std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" +-", std::nullopt, std::nullopt},
        {"  +A  --1++2", "1", "2"},
        {"A 1 2 3 4", "1", "2"},
        {"A\t1 2\t3", "2\t3", std::nullopt},
        {"A 1\r2\n3", "1", "2"},
        {"A x.y? ##", "x.y?", "##"},
    };
    for (const Case& c : cases) {
        const ReplyFields f = SplitReply(c.line);
        EXPECT_EQ(f.input, c.input) << c.line;
        EXPECT_EQ(f.output, c.output) << c.line;
    }
}

// An unfinished line stays in the buffer, so a later call with the same buffer continues it.
QList<QByteArray> Frame(QByteArray& buffer, const QList<QByteArray>& chunks) {
    QList<QByteArray> lines;
    for (const QByteArray& chunk : chunks) {
        CLineFramer::Feed(buffer, chunk, [&](const QByteArray& line) { lines.append(line); });
    }
    return lines;
}

TEST(PressProtocol, FramingCutsAtEveryCrAndLf) {
    struct Case {
        QList<QByteArray> chunks;
        QList<QByteArray> lines;
        QByteArray rest;
    };
    // CR LF yields an extra empty line, even when the pair is split between chunks, so readers of
    // these lines must tolerate empty ones.
    const Case cases[] = {
        {{"A +014.70 +002.00\r"}, {"A +014.70 +002.00"}, ""},
        {{"A +01", "4.70 +002.00\r"}, {"A +014.70 +002.00"}, ""},
        {{"A 1 2\r\n"}, {"A 1 2", ""}, ""},
        {{"A 1 2\r", "\nA 3"}, {"A 1 2", ""}, "A 3"},
        {{"\n\r"}, {"", ""}, ""},
        {{"x\ry\nz"}, {"x", "y"}, "z"},
    };
    for (const Case& c : cases) {
        QByteArray buffer;
        EXPECT_EQ(Frame(buffer, c.chunks), c.lines) << c.chunks.join('|').toStdString();
        EXPECT_EQ(buffer, c.rest);
    }
}

TEST(PressProtocol, OverlongLineIsCutAtTheCapAndTheNextLineIsWhole) {
    QByteArray buffer;
    const QByteArray noise(3 * CLineFramer::kMaxLine, 'x');
    // In one piece and in pieces that each overflow the rest of the room.
    for (const QList<QByteArray>& chunks :
         {QList<QByteArray>{noise + "\rA 1 2\r"},
          QList<QByteArray>{noise.left(4000), noise.left(4000), noise, "\rA 1 2\r"}}) {
        const QList<QByteArray> lines = Frame(buffer, chunks);
        ASSERT_EQ(lines.size(), 2);
        // The first kMaxLine bytes are kept and the rest dropped up to the CR, so the excess never
        // turns into a line of its own.
        EXPECT_EQ(lines[0], QByteArray(CLineFramer::kMaxLine, 'x'));
        EXPECT_EQ(lines[1], QByteArray("A 1 2"));
    }
    // A link that never sends a line end holds no more than the cap.
    for (int i = 0; i < 100; ++i) {
        Frame(buffer, {noise});
    }
    EXPECT_EQ(buffer.size(), CLineFramer::kMaxLine);
}

}  // namespace

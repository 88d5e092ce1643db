/*
 * Checks how a pressure setpoint becomes command bytes, how a reply line splits into readings, and
 * how received bytes are cut into lines. The first two are plain functions driven from tables.
 * Framing keeps its state in a buffer that the caller owns and passes back with each chunk, so one
 * line may arrive in several pieces.
 */
#include <gtest/gtest.h>

#include <QList>
#include <limits>

#include "devices/pressure/PressProtocol.h"
#include "serial/CLineFramer.h"

namespace {

using namespace PressProtocol;

// The scale is 96000 counts for 45 psi, about 2133.33 per psi: 12.5 psi is 26666.67 and gives
// 26666, -0.01 psi is -21.33 and gives -21. A result beyond int stops at int's limits, where a
// plain cast would be undefined.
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

// The first field, the address, is skipped, the next two are returned and later ones dropped. Runs
// of separators count as one, a minus goes with them ("-001.25" gives "001.25"), and a tab is
// ordinary text. A missing field is nullopt, not an empty string.
TEST(PressProtocol, ReplySplitsAtBlanksSignsAndLineEnds) {
    struct Case {
        const char* line;
        std::optional<QByteArray> input;
        std::optional<QByteArray> output;
    };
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

QList<QByteArray> Frame(QByteArray& buffer, const QList<QByteArray>& chunks) {
    QList<QByteArray> lines;
    for (const QByteArray& chunk : chunks) {
        CLineFramer::Feed(buffer, chunk, [&](const QByteArray& line) { lines.append(line); });
    }
    return lines;
}

// CR LF makes two cuts, so an empty line follows the real one, even when the pair is split between
// chunks.
TEST(PressProtocol, FramingCutsAtEveryCrAndLf) {
    struct Case {
        QList<QByteArray> chunks;
        QList<QByteArray> lines;
        QByteArray rest;
    };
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
        // Both rounds share the buffer, so the first must leave it empty. What exceeds the cap is
        // dropped up to the next CR.
        const QList<QByteArray> lines = Frame(buffer, chunks);
        ASSERT_EQ(lines.size(), 2);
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

/*
 * Feeds serial input to the line framer in pieces and checks which lines come out and what stays
 * in the buffer. The caller owns that buffer and passes it to each Feed, so an unfinished line
 * carries over to the next read. Byte and text buffers must cut the same input alike.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "serial/CLineFramer.h"

namespace {

struct Case {
    const char* name;
    QList<QByteArray> reads;  // what each notification brings
    QStringList lines;        // what the parser sees, in order
    QByteArray left;          // what waits in the line buffer afterwards
};

TEST(LineFramer, CutsAtEveryCrAndLf) {
    // In the runaway case the first read leaves 3000 bytes waiting; the second adds 1096 to reach
    // 4096, and its other 1904 are dropped up to the CR.
    const Case cases[] = {
        {"one reply", {"INP03\r"}, {"INP03"}, ""},
        {"CR LF gives the line, then an empty line", {"INP03\r\n"}, {"INP03", ""}, ""},
        {"LF alone ends a line", {"15\n"}, {"15"}, ""},
        {"a reply split over two reads is parsed once, at its end",
         {"AT00", "1.5\r"},
         {"AT001.5"},
         ""},
        {"split in the middle of a CR LF", {"A +014.70\r", "\nA"}, {"A +014.70", ""}, "A"},
        {"several lines in one read", {"INT0OK\rINT050\r"}, {"INT0OK", "INT050"}, ""},
        {"bare terminators give empty lines", {"\r\r"}, {"", ""}, ""},
        {"no terminator yet", {"CNT1"}, {}, "CNT1"},
        {"a runaway line keeps its first 4 KiB and the next line starts clean",
         {QByteArray(3000, 'x'), QByteArray(3000, 'x') + "\rINP03\r"},
         {QString(CLineFramer::kMaxLine, u'x'), "INP03"},
         ""},
        {"the buffer stays capped while no terminator comes",
         {QByteArray(10000, 'y')},
         {},
         QByteArray(CLineFramer::kMaxLine, 'y')},
    };
    for (const Case& c : cases) {
        // Declared inside the case loop, so one case's leftover cannot leak into the next, yet
        // outlives the reads of its own case.
        QByteArray buffer;
        QStringList seen;
        for (const QByteArray& read : c.reads) {
            CLineFramer::Feed(buffer, read,
                              [&](const QByteArray& line) { seen << QString::fromLatin1(line); });
        }
        EXPECT_EQ(seen, c.lines) << c.name;
        EXPECT_EQ(buffer, c.left) << c.name;

        QString textBuffer;
        QStringList textSeen;
        for (const QByteArray& read : c.reads) {
            CLineFramer::Feed(textBuffer, read, [&](const QString& line) { textSeen << line; });
        }
        EXPECT_EQ(textSeen, c.lines) << c.name << " (text buffer)";
    }
}

// Latin-1 maps each byte to one character and back; decoding as UTF-8 would lose 0xb0 and 0xff,
// which are invalid there.
TEST(LineFramer, KeepsEveryByteOfAnEightBitLine) {
    QString buffer;
    QString seen;
    CLineFramer::Feed(buffer, QByteArray("\xb0\xff\x01\r"), [&](const QString& l) { seen = l; });
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.toLatin1(), QByteArray("\xb0\xff\x01"));
}

TEST(LineFramer, CommandEndsWithOneCr) {
    EXPECT_EQ(CLineFramer::Command(QStringLiteral("AT001.5")), QByteArray("AT001.5\r"));
    // An empty command still sends its terminator.
    EXPECT_EQ(CLineFramer::Command(QString()), QByteArray("\r"));
}

}  // namespace

/*
 * Checks how sequence files are read, written and judged before saving. Rows are spelled as
 * one-line texts, which RowOf and TextOf convert, so that expected and actual lists compare as
 * strings. Read runs SequenceFile::Read with a fake mask store that records each path it is asked
 * for and refuses chosen ones. The read tests cover field order, numbering, refusal and limits;
 * the last two tests send rows through Write and back, and hold LossOf to what the reader really
 * does with them.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>
#include <utility>

#include "sequence/SequenceFile.h"

namespace {

using Row = CActionList::Row;

// A row as "NO|ACTION|NAME|TIME|D|mark", mark O or X.
Row RowOf(const QString& text) {
    // Missing trailing parts become empty cells, since value() returns an empty string past the
    // end. The mark is the sixth part, after the five cells, and only "O" checks the row.
    const QStringList parts = text.split(u'|');
    Row row;
    for (int c = 0; c < CActionList::kColumns; ++c) {
        row.cells[c] = parts.value(c);
    }
    row.checked = parts.value(5) == u"O";
    return row;
}

// The inverse of RowOf. The row's id is left out, so two rows that differ only in id give the same
// text.
QString TextOf(const Row& row) {
    QStringList parts(row.cells.begin(), row.cells.end());
    parts.append(row.checked ? "O" : "X");
    return parts.join(u'|');
}

QStringList TextsOf(const QList<Row>& rows) {
    QStringList texts;
    for (const Row& row : rows) {
        texts.append(TextOf(row));
    }
    return texts;
}

QList<Row> RowsOf(const QStringList& texts) {
    QList<Row> rows;
    for (const QString& t : texts) {
        rows.append(RowOf(t));
    }
    return rows;
}

// What one reading gave, together with the calls it made to the mask store.
struct Load {
    SequenceFile::ReadResult result;
    QStringList added;   // paths passed to the store, in order
    QStringList failed;  // paths reported as not loaded, in order
};

// Reads text into existing; the store refuses the paths in missing.
Load Read(const QByteArray& text, const QStringList& existing = {},
          const QSet<QString>& missing = {}) {
    Load load;
    // The first function answers 0 for a refused mask and 1 for a taken one; the second hears of
    // the failures. A refused path is recorded before the answer, so it appears in both added and
    // failed.
    const SequenceFile::MaskSink sink{[&](const QString& p) {
                                          load.added.append(p);
                                          return missing.contains(p) ? 0 : 1;
                                      },
                                      [&](const QString& p) { load.failed.append(p); }};
    // "/masks/" is the mask folder, which is put in front of a mask name that the file gives
    // without a path.
    load.result = SequenceFile::Read(text, RowsOf(existing), "/masks/", sink);
    return load;
}

// One file and what reading it must give: existing holds the rows listed beforehand, missing the
// mask paths the store refuses, rows the whole list afterwards and failed the paths reported.
struct ReadCase {
    const char* name;
    QByteArray text;
    QStringList existing;
    QSet<QString> missing;
    QStringList rows;
    QStringList failed;
};

// The case's name is enough in the test log; the bytes are in the table.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class SequenceFileRead : public ::testing::TestWithParam<ReadCase> {};

// The cases here all have a valid header, so headerOk must hold even where reading ends early or a
// mask fails.
TEST_P(SequenceFileRead, GivesTheRows) {
    const ReadCase& c = GetParam();
    const Load load = Read(c.text, c.existing, c.missing);
    EXPECT_TRUE(load.result.headerOk);
    EXPECT_EQ(TextsOf(load.result.rows), c.rows);
    EXPECT_EQ(load.failed, c.failed);
}

// The names become part of the test names, so they must be unique and made of letters and digits.
// The rows show when an entry enters the list: UV, VALVE and PRESS add a row as soon as the kind
// is read, so "null" in a PRESS parameter leaves an empty second row, while a MASK row appears
// only with its path and leaves nothing when cut off before it. Digits alone are a TIME and a
// later TIME replaces an earlier one: PRESS/200/100/O ends with 100 and no NAME.
INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceFileRead,
    ::testing::Values(
        ReadCase{"FourKinds",
                 "ZELK LITE\r\nMASK/\\m\\ring.bmp/100/O\r\nUV/ON/250/O\r\n"
                 "VALVE/[10000000][00000000][00000000][00000000]/100/X\r\nPRESS/2.00/100/O\r\n",
                 {},
                 {},
                 {"1|MASK|ring.bmp|100|/m/ring.bmp|O", "2|UV|ON|250||O",
                  "3|VALVE|[10000000][00000000][00000000][00000000]|100||X", "4|PRESS|2.00|100||O"},
                 {}},
        ReadCase{"HeaderWithTrailingBlankAndLfOnly",
                 "ZELK LITE \nUV/ON/100/O\n",
                 {},
                 {},
                 {"1|UV|ON|100||O"},
                 {}},
        ReadCase{"StopsAtNul",
                 QByteArray("ZELK LITE\r\nUV/ON/100/O\r\n\0UV/OFF/100/O\r\n", 40),
                 {},
                 {},
                 {"1|UV|ON|100||O"},
                 {}},
        ReadCase{"BareMaskNameInTheMaskFolder",
                 "ZELK LITE\r\nMASK/ring.bmp/100/O\r\n",
                 {},
                 {},
                 {"1|MASK|ring.bmp|100|/masks/ring.bmp|O"},
                 {}},
        ReadCase{"MaskThatFailsBetweenTwoGoodEntries",
                 "ZELK LITE\r\nUV/ON/100/O\r\nMASK/\\m\\gone.bmp/100/O\r\nUV/OFF/200/X\r\n",
                 {},
                 {"/m/gone.bmp"},
                 {"1|UV|ON|100||O", "2|UV|OFF|200||X"},
                 {"/m/gone.bmp"}},
        ReadCase{"NullInAPathEndsTheReading",
                 "ZELK LITE\r\nUV/ON/100/O\r\nMASK/\\home\\nullmasks\\a.bmp/100/O\r\n"
                 "UV/OFF/100/O\r\n",
                 {},
                 {},
                 {"1|UV|ON|100||O"},
                 {}},
        ReadCase{"NullInAParameterEndsTheReading",
                 "ZELK LITE\r\nUV/ON/100/O\r\nPRESS/annulled/100/O\r\nUV/OFF/100/O\r\n",
                 {},
                 {},
                 {"1|UV|ON|100||O", "2|PRESS||||X"},
                 {}},
        // A one-character TIME reads as the mark: the row is unchecked and its own mark
        // falls on the next row, here an old one.
        ReadCase{"OneCharacterTime",
                 "ZELK LITE\r\nUV/ON/5/O\r\n",
                 {"1|UV|OFF|100||X"},
                 {},
                 {"1|UV|ON|||X", "1|UV|OFF|100||O"},
                 {}},
        ReadCase{"DigitsOnlyParameterIsATime",
                 "ZELK LITE\r\nPRESS/200/100/O\r\n",
                 {},
                 {},
                 {"1|PRESS||100||O"},
                 {}},
        ReadCase{"OnTopOfExistingRowsWhichKeepTheirNumbers",
                 "ZELK LITE\r\nUV/ON/100/O\r\nUV/OFF/100/X\r\n",
                 {"1|UV|ON|300||O", "2|PRESS|2.00|100||X", "3|UV|OFF|300||O"},
                 {},
                 {"1|UV|ON|100||O", "2|UV|OFF|100||X", "1|UV|ON|300||O", "2|PRESS|2.00|100||X",
                  "3|UV|OFF|300||O"},
                 {}},
        // The failed mask renumbers from the row before it to the end, old rows included.
        ReadCase{"FailedMaskRenumbersTheRowsBelow",
                 "ZELK LITE\r\nUV/ON/100/O\r\nMASK/a.bmp/100/O\r\n",
                 {"7|UV|OFF|100||O", "8|UV|OFF|100||O"},
                 {"/masks/a.bmp"},
                 {"1|UV|ON|100||O", "2|UV|OFF|100||O", "3|UV|OFF|100||O"},
                 {"/masks/a.bmp"}},
        // An unknown kind is ignored, but its mark still moves the row index: the next
        // entry's row is appended past the end and its fields fall on no row.
        ReadCase{"UnknownKindStillMovesTheRowIndex",
                 "ZELK LITE\r\nLAMP/ON/100/O\r\nUV//ON//100//O\r\n",
                 {},
                 {},
                 {"2|UV||||X"},
                 {}},
        ReadCase{"MaskEntryCutOffBeforeItsPathIsDropped",
                 "ZELK LITE\r\nUV/ON/100/O\r\nMASK",
                 {},
                 {},
                 {"1|UV|ON|100||O"},
                 {}},
        // Any one character is a mark, whatever its bytes: only "O" checks the row.
        ReadCase{"MarksOfOneCharacter",
                 "ZELK LITE\r\nUV/ON/100/\xc3\xa4\r\nUV/OFF/100/\xff\r\nUV/ON/100/o\r\n"
                 "UV/OFF/100/O\r\n",
                 {},
                 {},
                 {"1|UV|ON|100||X", "2|UV|OFF|100||X", "3|UV|ON|100||X", "4|UV|OFF|100||O"},
                 {}},
        ReadCase{"NonAsciiMaskPath",
                 "ZELK LITE\r\nMASK/\\home\\op\\Masken\\Kreis \xc3\xa4.bmp/100/O\r\n",
                 {},
                 {},
                 {QString::fromUtf8(
                     "1|MASK|Kreis \xc3\xa4.bmp|100|/home/op/Masken/Kreis \xc3\xa4.bmp|O")},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The header must match in case and have nothing before it and no further letters or digits after
// it. On refusal the old rows come back unchanged and the store is not asked for any mask.
TEST(SequenceFileRead, RefusesAFileWithoutTheHeader) {
    const QStringList existing = {"1|UV|ON|100||O"};
    // The text with the leading NUL needs its length of 12, as QByteArray would otherwise end at
    // the NUL and repeat the empty case.
    for (const QByteArray& text :
         {QByteArray("zelk lite\r\nUV/ON/100/O\r\n"), QByteArray(""), QByteArray("\r\n//\r\n"),
          QByteArray("\0ZELK LITE\r\n", 12), QByteArray("ZELK LITE2\r\n")}) {
        const Load load = Read(text, existing);
        EXPECT_FALSE(load.result.headerOk) << text.toStdString();
        EXPECT_EQ(TextsOf(load.result.rows), existing);
        EXPECT_TRUE(load.added.isEmpty());
    }
}

// A field too long to be any cell refuses the whole file, before any mask is asked for;
// the line named counts CR LF, a lone LF and a lone CR alike.
TEST(SequenceFileRead, RefusesAFieldLongerThanTheLimit) {
    // The longest field that is still accepted; one character more makes the shortest that is
    // refused.
    const QByteArray limit(SequenceFile::kMaxFieldChars, 'a');
    const QByteArray over = limit + 'a';
    // 3,000 two-byte characters: more bytes than the limit, fewer characters.
    const QByteArray wide = QString(3000, QChar(0xe4)).toLocal8Bit();
    const struct {
        const char* name;
        QByteArray text;
        int line;  // 0: read
    } cases[] = {
        {"name", "ZELK LITE\r\nMASK/\\m\\a.bmp/100/O\r\nUV/" + over + "/100/O\r\n", 3},
        {"time", "ZELK LITE\r\nUV/ON/" + over + "/O\r\n", 2},
        {"mask path", "ZELK LITE\r\nUV/ON/100/O\r\nMASK/\\m\\" + over + "/100/O\r\n", 3},
        {"lone LF and CR", "ZELK LITE\nUV/ON/100/O\rUV/OFF/100/O\r\n\r\nPRESS/" + over, 5},
        {"unknown kind's field", "ZELK LITE\r\nLAMP/" + over + "/100/O\r\n", 2},
        {"at the limit", "ZELK LITE\r\nUV/" + limit + "/100/O\r\n", 0},
        {"wide characters", "ZELK LITE\r\nUV/" + wide + "/100/O\r\n", 0},
        // Blanks are no separators: the field is found past them, and they do not count.
        {"blanks around a field",
         "ZELK LITE\r\n" + QByteArray(10000, ' ') + "UV" + QByteArray(10000, ' ') + "/ON/100/O\r\n",
         0},
        {"after null", "ZELK LITE\r\nUV/null/100/O\r\nUV/" + over + "/100/O\r\n", 0},
    };
    for (const auto& c : cases) {
        const Load load = Read(c.text, {"1|UV|ON|300||O"});
        EXPECT_TRUE(load.result.headerOk) << c.name;
        EXPECT_EQ(load.result.overLongFieldLine, c.line) << c.name;
        if (c.line != 0) {
            // headerOk stays true here, so a caller must look at overLongFieldLine as well to tell
            // a refused file from one that was read. The first and third cases have a MASK entry,
            // and the empty list of added paths shows that the length check comes before the store
            // is asked.
            EXPECT_EQ(TextsOf(load.result.rows), QStringList{"1|UV|ON|300||O"}) << c.name;
            EXPECT_TRUE(load.added.isEmpty()) << c.name;
        } else {
            // One row was there before, so more than one means that the file added at least one.
            EXPECT_GT(load.result.rows.size(), 1) << c.name;
        }
    }
}

// Wherever the field starts, early or late in the file, before or after the first 4 KB.
TEST(SequenceFileRead, FindsAnOverLongFieldWhereverItStarts) {
    const QByteArray limit(SequenceFile::kMaxFieldChars, 'a');
    // The header takes 11 bytes and each row 13, so 314 rows end at byte 4093 and the field after
    // "UV/" starts exactly at 4096. The counts 315 and 316 put it just past that point, 630 just
    // past 8192, and 0 and 1 close to the header.
    for (const int before : {0, 1, 100, 314, 315, 316, 630, 1000}) {
        const QByteArray rows = QByteArray("UV/ON/100/O\r\n").repeated(before);
        // The tails put the long field in the NAME, in the TIME right after a NAME of full length,
        // and at the end of the file with no separator behind it. The last has two neighbouring
        // fields of exactly the limit, which must not be added together. The header and the rows
        // before put the tail on line before + 2; the third tail has one more row of its own.
        for (const auto& [tail, line] :
             {std::pair<QByteArray, int>{"UV/" + limit + "a/100/O\r\n", before + 2},
              {"UV/" + limit + "/" + limit + "a/O\r\n", before + 2},
              {"UV/ON/100/O\r\nPRESS/" + limit + "a", before + 3},
              {"UV/" + limit + "/" + limit + "/O\r\n", 0}}) {
            const Load load = Read("ZELK LITE\r\n" + rows + tail);
            EXPECT_EQ(load.result.overLongFieldLine, line) << before << " rows before";
        }
    }
}

// Rows by the thousand, each with texts of its own, more than the reader shares, and long
// texts that come back over and over: every row as the file has it.
TEST(SequenceFileRead, ReadsRowsOfTextsThatNeverRepeat) {
    // Long enough to stand out from the other texts but well under the field limit, and the same
    // in each UV row.
    const QByteArray longName(600, 'n');
    QByteArray text = "ZELK LITE\r\n";
    QStringList rows;
    QStringList paths;
    for (int i = 0; i < 20000; ++i) {
        const QString n = QString::number(i);
        // A quarter of the rows are VALVE with a new name each, a quarter UV with the one long
        // name, and the other half MASK with a new path each. For i = 2 the entry
        // MASK/\m\2.bmp/12/O must give "3|MASK|2.bmp|12|/m/2.bmp|O".
        switch (i % 4) {
            case 0:
                // Adding 10 keeps each TIME at two digits or more, as a single character would be
                // read as the mark. The word before the number keeps the NAME from being all
                // digits, which would be read as a TIME.
                text += "VALVE/name " + n.toLatin1() + "/" + QByteArray::number(i + 10) + "/O\r\n";
                rows.append(QString("%1|VALVE|name %2|%3||O").arg(i + 1).arg(n).arg(i + 10));
                break;
            case 1:
                text += "UV/" + longName + "/100/X\r\n";
                rows.append(QString("%1|UV|%2|100||X").arg(i + 1).arg(QString(longName)));
                break;
            default:
                text +=
                    "MASK/\\m\\" + n.toLatin1() + ".bmp/" + QByteArray::number(i + 10) + "/O\r\n";
                rows.append(QString("%1|MASK|%2.bmp|%3|/m/%2.bmp|O").arg(i + 1).arg(n).arg(i + 10));
                paths.append("/m/" + n + ".bmp");
        }
    }
    const Load load = Read(text);
    const QStringList got = TextsOf(load.result.rows);
    // Stops the test on a different count, since the loop below indexes both lists by the same
    // row.
    ASSERT_EQ(got.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(got[i].toStdString(), rows[i].toStdString()) << "row " << i;
    }
    // The store must be asked once for each mask entry, in the order of the file.
    EXPECT_EQ(load.added, paths);
}

TEST(SequenceFileRead, StopsAtTheRowLimit) {
    QByteArray text = "ZELK LITE\r\n";
    // A kind alone is enough to add a row, and a kind where a NAME could stand starts the next
    // one, so this asks for ten rows more than the limit.
    for (int i = 0; i < SequenceFile::kMaxRows + 10; ++i) {
        text += "UV/";
    }
    const Load load = Read(text, {"1|UV|ON|100||O"});
    EXPECT_TRUE(load.result.rowLimitReached);
    // The limit applies to the finished list, which started with one row, and not just to the
    // number of rows the file adds.
    EXPECT_EQ(load.result.rows.size(), SequenceFile::kMaxRows);
}

// Write leaves out NO, and the reader numbers from 1, so the rows here must be numbered 1 up to
// compare equal. A mask row is written as its path alone, with "\" for "/", and its NAME is taken
// from the end of that path on reading. Texts such as "002.00" and "all off" must come back letter
// for letter.
TEST(SequenceFile, RoundTripKeepsEveryKind) {
    const QStringList rows = {
        "1|MASK|ring.bmp|100|/home/op/masks/ring.bmp|O",
        QString::fromUtf8("2|MASK|\xed\x8c\xa8\xed\x84\xb4.bmp|250|/home/op/"
                          "\xeb\xa7\x88\xec\x8a\xa4\xed\x81\xac/\xed\x8c\xa8\xed\x84\xb4.bmp|X"),
        "3|UV|ON|1000||O",
        "4|VALVE|[10000000][00000000][00000000][00000001]|100||X",
        "5|PRESS|002.00|100||O",
        "6|VALVE|all off|20||O",
    };
    const QByteArray text = SequenceFile::Write(RowsOf(rows));
    EXPECT_TRUE(text.startsWith("ZELK LITE\r\nMASK/\\home\\op\\masks\\ring.bmp/100/O\r\n"));
    EXPECT_TRUE(text.endsWith("VALVE/all off/20/O\r\n"));
    const Load load = Read(text);
    EXPECT_EQ(TextsOf(load.result.rows), rows);
    // The store must get the path with its "/" restored, not in the form the file holds.
    EXPECT_EQ(load.added, (QStringList{"/home/op/masks/ring.bmp", RowOf(rows[1]).cells[4]}));
}

// Each odd row the operator can make by editing cells, with why it would not come back:
// every reason is the one named, and a row with no reason really comes back as it is
// (read as SAVE reads it back: alone, with no mask folder).
TEST(SequenceFile, LossOfNamesEveryRowThatWouldNotComeBack) {
    const QString over(SequenceFile::kMaxFieldChars + 1, u'a');
    const QString limit(SequenceFile::kMaxFieldChars, u'a');
    // Three characters of "/m/" and kMaxFieldChars - 2 more make kMaxFieldChars + 1, one too many.
    const QString overPath = "/m/" + QString(SequenceFile::kMaxFieldChars - 2, u'b');
    // A MASK row may have the NAME "5" or "UV" because only its path is written, as \m\5 for
    // instance, while in the other kinds the NAME is a field of its own and would be misread. The
    // check mark is told by QString length: "ä" has length 1 and is taken for a mark although it
    // is two bytes, while U+1F506 has length 2 and stays a NAME.
    const struct {
        QString row;  // NO|ACTION|NAME|TIME|D|mark
        QString why;  // "" when it comes back
    } cases[] = {
        {"1|UV|ON|100||O", ""},
        {"1|MASK|ring.bmp|100|/m/ring.bmp|X", ""},
        {"1|UV|" + limit + "|100||O", ""},
        {"1|UV||||O", ""},
        {"1|VALVE|all\toff|||X", ""},
        {"1|UV|uv|100||O", ""},
        {"1|PRESS|2.0|0100||O", ""},
        {QString::fromUtf8("1|UV|ON\u00a0|100||O"), ""},    // no blank the reader strips
        {QString::fromUtf8("1|UV|\U0001F506|100||O"), ""},  // one character, two halves
        {"1|MASK|5|100|/m/5|O", ""},
        {"1|MASK|UV|100|/m/UV|O", ""},
        {"1|MASK|ring.bmp|100|//ring.bmp|O", ""},
        {"1|UV|" + over + "|100||O",
         "its NAME is longer than 4096 characters, and LOAD refuses a file that holds one"},
        {"1|MASK|b|100|" + overPath + "|O",
         "its mask path is longer than 4096 characters, and LOAD refuses a file that holds "
         "one"},
        {"1|UV|ON|1" + QString(SequenceFile::kMaxFieldChars, u'0') + "||O",
         "its TIME is longer than 4096 characters, and LOAD refuses a file that holds one"},
        {"1|UV|a|100||O", "its NAME \"a\" has one character, which LOAD reads as the check mark"},
        {QString::fromUtf8("1|PRESS|\u00e4|100||O"),
         QString::fromUtf8("its NAME \"\u00e4\" has one character, which LOAD reads as the "
                           "check mark")},
        {"1|UV|5|100||O", "its NAME \"5\" is all digits, which LOAD reads as a TIME"},
        {"1|VALVE|MASK|100||O", "its NAME \"MASK\" is an ACTION, which LOAD reads as a new row"},
        {"1|UV|UV|100||O", "its NAME \"UV\" is an ACTION, which LOAD reads as a new row"},
        {"1|PRESS|VALVE|100||O", "its NAME \"VALVE\" is an ACTION, which LOAD reads as a new row"},
        {"1|UV|PRESS|100||O", "its NAME \"PRESS\" is an ACTION, which LOAD reads as a new row"},
        {"1|MASK|UV|100|UV|O", "its mask path \"UV\" is an ACTION, which LOAD reads as a new row"},
        {"1|MASK|ring.bmp|100|/ring.bmp|O",
         "its mask file lies directly under \"/\", which LOAD takes for a file of the mask "
         "folder"},
        {"1|MASK||100|/|O",
         "its mask file lies directly under \"/\", which LOAD takes for a file of the mask "
         "folder"},
        {QString("1|UV|O") + QChar(0) + "N|100||O",
         "its NAME holds a NUL character, where LOAD stops reading the file"},
        {QString("1|UV|O") + QChar(0xd800) + "|100||O",
         "its NAME holds a character the file cannot hold"},
        {"1|UV|ON\t|100||O", "LOAD drops the blanks at the ends of its NAME"},
        {"1|UV| |100||O", "LOAD drops the blanks at the ends of its NAME"},
        {"1|MASK|a.bmp |100|/m/a.bmp |O", "LOAD drops the blanks at the ends of its mask path"},
        {"1|UV|ON|100 ||O", "LOAD drops the blanks at the ends of its TIME"},
        {"1|UV|2/5|100||O", "its NAME holds \"/\", which separates the fields of the file"},
        {"1|UV|ON|1/0||O", "its TIME holds \"/\", which separates the fields of the file"},
        {"1|UV|annulled|100||O", "its NAME holds \"null\", where LOAD stops reading the file"},
        {"1|UV|O\nN|100||O", "its NAME holds a line break"},
        {"1|UV|ON|5||O", "its TIME \"5\" has one character, which LOAD reads as the check mark"},
        {"1|UV|ON|1e3||O",
         "its TIME \"1e3\" is not all digits, which LOAD does not read as a TIME"},
        {"1|UV|ON|UV||O", "its TIME \"UV\" is an ACTION, which LOAD reads as a new row"},
        {"1|Uv|ON|100||O", "its ACTION \"Uv\" is none of MASK, UV, VALVE, PRESS; LOAD skips it"},
        {"1|MASK|a\\b.bmp|100|/m/a\\b.bmp|O",
         "its mask file's path holds \"\\\", which the file keeps for \"/\""},
        {"1|MASK|||||O", "it names no mask file"},
        {"1|MASK|ring|100|/m/ring.bmp|O",
         "the file keeps its mask's path only; its NAME comes back as \"ring.bmp\""},
    };
    // Takes each mask, so a row can be lost only through the file format and not because the store
    // refused it.
    const SequenceFile::MaskSink sink{[](const QString&) { return 1; }, [](const QString&) {}};
    QList<Row> passed;
    for (const auto& c : cases) {
        const Row row = RowOf(c.row);
        // Cut to 40 characters so that rows with thousands of them do not flood the test log.
        const std::string name = c.row.left(40).toStdString();
        EXPECT_EQ(SequenceFile::LossOf(row), c.why) << name;
        const SequenceFile::ReadResult read =
            SequenceFile::Read(SequenceFile::Write({row}), {}, QString(), sink);
        // The count is checked first because an odd row may come back as none or as several, and
        // rows[0] needs at least one.
        const bool back = read.rows.size() == 1 && SequenceFile::SameRow(row, read.rows[0]);
        // Ties LossOf to the reader in both directions: a reason for a row that comes back fails
        // here, and so does an empty reason for a row that is lost. A change to what the reader
        // accepts therefore needs the matching change in LossOf.
        EXPECT_EQ(back, c.why.isEmpty()) << name;
        if (c.why.isEmpty()) {
            passed.append(row);
        }
    }
    // Rows that each come back also come back together, in their order.
    const SequenceFile::ReadResult read =
        SequenceFile::Read(SequenceFile::Write(passed), {}, QString(), sink);
    ASSERT_EQ(read.rows.size(), passed.size());
    for (qsizetype r = 0; r < passed.size(); ++r) {
        // The rows in the table all have NO 1, while the reader numbers them 1, 2, 3 and so on, so
        // SameRow has to leave NO out of the comparison for this to hold.
        EXPECT_TRUE(SequenceFile::SameRow(passed[r], read.rows[r])) << r;
    }
}

}  // namespace

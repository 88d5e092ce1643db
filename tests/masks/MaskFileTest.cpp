// What a mask file's header declares against what the file holds: the check the store,
// the previews and the editor make before they trust a picture.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstring>

#include "masks/CMaskFile.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"
#include "tests/masks/MaskFixtures.h"

using namespace MaskFixtures;
using Verdict = CMaskFile::Verdict;

// Verdict travels through the data table below as a column, and QTest keeps columns as QVariant,
// which needs the metatype.
Q_DECLARE_METATYPE(CMaskFile::Verdict)

namespace {

// A full-HD mask file as the editor writes it.
QByteArray FileOf(const QString& format) {
    // The directory is deleted on return, so the file is read into memory first.
    QTemporaryDir dir;
    const QString path = dir.filePath("m." + format);
    CxImage image;
    // JPEG has no one-bit pixels, so the pattern is widened to RGB32 for it.
    image.SetImage(format == "jpg" ? Mono(1920, 1080).convertToFormat(QImage::Format_RGB32)
                                   : Mono(1920, 1080));
    if (!image.Save(path, ImageTypeOf(format))) {
        // QVERIFY returns from a void function only and this one returns bytes, so a failure ends
        // the run instead.
        qFatal("cannot write the fixture %s", qPrintable(path));
    }
    return Bytes(path);
}

// Takes its own copy, so the caller's file stays whole and calls can be nested to patch two
// fields. The offset is not checked: at and at + 1 must lie inside the bytes. BMP and GIF numbers
// are little-endian, JPEG ones big-endian.
QByteArray With16(QByteArray bytes, int at, quint16 value, bool bigEndian = false) {
    if (bigEndian) {
        qToBigEndian(value, bytes.data() + at);
    } else {
        qToLittleEndian(value, bytes.data() + at);
    }
    return bytes;
}

// Signed, because a BMP height may be negative.
QByteArray With32(QByteArray bytes, int at, qint32 value) {
    qToLittleEndian(value, bytes.data() + at);
    return bytes;
}

// The offset of a JPEG's frame header (its height, then its width), after the marker.
int JpegFrameAt(const QByteArray& jpeg) {
    // Starts after the two-byte start marker and takes the first ff c0, ff c1 or ff c2. From there
    // 5 bytes are skipped: the marker (2), the segment length (2) and the sample precision (1),
    // which leaves the height at the result and the width at the result + 2.
    for (int i = 2; i + 1 < jpeg.size(); ++i) {
        if (uchar(jpeg[i]) == 0xff && uchar(jpeg[i + 1]) >= 0xc0 && uchar(jpeg[i + 1]) <= 0xc2) {
            return i + 5;
        }
    }
    return -1;
}

// The offset of a GIF's first image descriptor (0x2c), after its colour table and any
// extensions.
int GifPictureAt(const QByteArray& gif) {
    // The signature and screen descriptor take 13 bytes. If the top bit of byte 10 is set, a
    // colour table follows, its low three bits giving the size: 0 means 3 << 1 = 6 bytes, two
    // colours, so the next block is at 19.
    int at = 13 + ((uchar(gif[10]) & 0x80) ? 3 << ((uchar(gif[10]) & 7) + 1) : 0);
    while (at < gif.size() && uchar(gif[at]) == 0x21) {
        // Past the 0x21 and the extension's label, to its chain of data blocks, each led by its
        // length and ended by a zero length.
        at += 2;
        while (at < gif.size() && gif[at] != 0) {
            // Without uchar, a length above 127 could count as negative and step backwards.
            at += uchar(gif[at]) + 1;
        }
        ++at;
    }
    return at < gif.size() && uchar(gif[at]) == 0x2c ? at : -1;
}

}  // namespace

// Each private slot is a test, and verdicts runs once for each row that verdicts_data adds. The
// rows start from whole files written by CxImage, which are then shortened or have header fields
// patched, so that one known thing is wrong. All tests share one directory.
class MaskFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Writing a name again replaces the earlier file, as the many rows named a.bmp do. The file is
    // closed on return, so a Check that follows reads all of it.
    QString Put(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

private slots:
    void verdicts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Verdict>("verdict");
        const QByteArray bmp = FileOf("bmp");
        const QByteArray gif = FileOf("gif");
        const QByteArray jpeg = FileOf("jpg");
        const int frame = JpegFrameAt(jpeg);
        // A frame of -1 would make the patches below write outside the array.
        QVERIFY(frame > 0);

        QTest::newRow("bmp whole") << "a.bmp" << bmp << Verdict::Whole;
        QTest::newRow("bmp with bytes after its rows") << "a.bmp" << bmp + "xyz" << Verdict::Whole;
        QTest::newRow("bmp one byte short") << "a.bmp" << bmp.chopped(1) << Verdict::CutOff;
        QTest::newRow("bmp half its rows")
            << "a.bmp" << bmp.first(bmp.size() / 2) << Verdict::CutOff;
        QTest::newRow("bmp in its header") << "a.bmp" << bmp.first(30) << Verdict::CutOff;
        QTest::newRow("bmp signature only") << "a.bmp" << QByteArray("BM") << Verdict::CutOff;
        // A negative height means the rows are stored top first; they take as many bytes as
        // before.
        QTest::newRow("bmp top-down, whole") << "a.bmp" << With32(bmp, 22, -1080) << Verdict::Whole;
        QTest::newRow("bmp top-down, short")
            << "a.bmp" << With32(bmp, 22, -1080).chopped(100) << Verdict::CutOff;
        QTest::newRow("bmp of no width") << "a.bmp" << With32(bmp, 18, 0) << Verdict::Damaged;
        // The file still has only the rows of 1920 x 1080, so this also shows that TooLarge comes
        // before CutOff.
        QTest::newRow("bmp of 9000 x 9000")
            << "a.bmp" << With32(With32(bmp, 18, 9000), 22, 9000) << Verdict::TooLarge;

        QTest::newRow("gif whole") << "a.gif" << gif << Verdict::Whole;
        // The trailer after the picture's data is all that is missing.
        QTest::newRow("gif without its trailer") << "a.gif" << gif.chopped(1) << Verdict::Whole;
        // The last byte is the trailer and the one before it the zero that ends the picture's
        // data, so the third byte taken is data.
        QTest::newRow("gif in its data") << "a.gif" << gif.chopped(3) << Verdict::CutOff;
        QTest::newRow("gif in its colour table") << "a.gif" << gif.first(15) << Verdict::CutOff;
        QTest::newRow("gif of 9000 x 9000")
            << "a.gif" << With16(With16(gif, 6, 9000), 8, 9000) << Verdict::TooLarge;
        // The reader makes a picture as large as the picture says, whatever the screen.
        const int picture = GifPictureAt(gif);
        QVERIFY(picture > 0);
        // The screen's width is at 6 and its height at 8; in a picture descriptor they are 5 and 7
        // bytes after the 0x2c.
        const QByteArray tinyScreen = With16(With16(gif, 6, 1), 8, 1);
        QTest::newRow("gif of a 1 x 1 screen, its picture 65000 x 65000")
            << "a.gif" << With16(With16(tinyScreen, picture + 5, 65000), picture + 7, 65000)
            << Verdict::TooLarge;
        // The first picture from its descriptor to the end of its data, without the trailer, to be
        // appended as another picture. The row below puts the trailer back as ";".
        const QByteArray second = gif.mid(picture, gif.size() - 1 - picture);
        QTest::newRow("gif whose second picture is 9000 x 9000")
            << "a.gif" << gif.chopped(1) + With16(With16(second, 5, 9000), 7, 9000) + ";"
            << Verdict::TooLarge;
        // One complete picture is enough, even if the file ends within the next.
        QTest::newRow("gif whose second picture is cut off")
            << "a.gif" << gif.chopped(1) + second.first(20) << Verdict::Whole;

        QTest::newRow("jpeg whole") << "a.jpg" << jpeg << Verdict::Whole;
        QTest::newRow("jpeg with bytes after its end")
            << "a.jpeg" << jpeg + QByteArray(300, 'x') << Verdict::Whole;
        QTest::newRow("jpeg half its data")
            << "a.jpg" << jpeg.first(jpeg.size() / 2) << Verdict::CutOff;
        // Those two bytes are the end marker. A JPEG must have it, while a GIF may lack its
        // trailer.
        QTest::newRow("jpeg two bytes short") << "a.jpg" << jpeg.chopped(2) << Verdict::CutOff;
        QTest::newRow("jpeg in its headers") << "a.jpg" << jpeg.first(frame) << Verdict::CutOff;
        QTest::newRow("jpeg of 9000 x 9000")
            << "a.jpg" << With16(With16(jpeg, frame, 9000, true), frame + 2, 9000, true)
            << Verdict::TooLarge;

        // Whole by its header, but nothing the image reader can give a picture of.
        QTest::newRow("bmp of two bits a pixel")
            << "a.bmp" << With16(With32(bmp, 18, 960), 28, 2) << Verdict::NoPicture;
        // Not of the format the extension names, or of none: the store's old check only.
        QTest::newRow("empty bmp") << "a.bmp" << QByteArray() << Verdict::Whole;
        QTest::newRow("text as bmp") << "a.bmp" << QByteArray("a note") << Verdict::Whole;
        QTest::newRow("cut-off bmp as png") << "a.png" << bmp.first(100) << Verdict::Whole;
        // Only the lower-case extension brings the header check, so these 100 bytes pass.
        QTest::newRow("upper-case extension") << "A.BMP" << bmp.first(100) << Verdict::Whole;
    }
    void verdicts() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(Verdict, verdict);
        const CMaskFile file = CMaskFile::Check(Put(name, bytes));
        QCOMPARE(file.Outcome(), verdict);
        // Every verdict in the table but Whole is a refusal; Missing, the other exception, is
        // tested in missingFiles.
        QCOMPARE(file.Refused(), verdict != Verdict::Whole);
        if (file.Refused()) {
            QVERIFY2(file.RefusalText().contains(name), qPrintable(file.RefusalText()));
        } else {
            QVERIFY(file.RefusalText().isEmpty());
        }
    }

    void sizesAndMessages() {
        const QByteArray bmp = FileOf("bmp");
        const CMaskFile whole = CMaskFile::Check(Put("w.bmp", bmp));
        QCOMPARE(whole.Size(), QSize(1920, 1080));
        const CMaskFile cut = CMaskFile::Check(Put("cut.bmp", bmp.first(100000)));
        QCOMPARE(cut.RefusalText(), QString("Mask file is cut off: cut.bmp\nIts header declares "
                                            "%1 bytes; the file holds 100000.")
                                        .arg(bmp.size()));
        // 8001 x 8000 is 64,008,000 pixels, one column over the limit. 8000 x 8000 below is
        // exactly 64,000,000, so it passes the size check and fails only for its missing rows.
        const CMaskFile large =
            CMaskFile::Check(Put("big.bmp", With32(With32(bmp, 18, 8001), 22, 8000)));
        QCOMPARE(large.RefusalText(),
                 QString("Mask too large: big.bmp is 8001 x 8000 pixels; a mask may have at "
                         "most 64 megapixels."));
        // 8000 x 8000 is the largest square mask.
        QCOMPARE(
            CMaskFile::Check(Put("edge.bmp", With32(With32(bmp, 18, 8000), 22, 8000))).Outcome(),
            Verdict::CutOff);
    }

    // The reader's own limit is not the bench's: a one-bit mask under 64 megapixels gives
    // its picture, and one the reader cannot read is refused with what the reader says.
    void theReaderGivesEveryPictureTheBenchTakes() {
        // 5793 x 5793 is 33,558,849 pixels, well under 64 megapixels, but at 32 bits each they
        // would take 134,235,396 bytes, just over 128 MiB.
        QImage large(5793, 5793, QImage::Format_Mono);
        large.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        // A new QImage has undefined pixels, so they are filled before saving.
        std::memset(large.bits(), 0x5a, size_t(large.sizeInBytes()));
        const QString path = dir.filePath("large.bmp");
        QVERIFY(large.save(path));
        QCOMPARE(CMaskFile::Check(path).Outcome(), Verdict::Whole);
        CxImage read;
        QVERIFY2(read.Load(path, ImageType::Bmp), qPrintable(read.LastError()));
        QCOMPARE(read.Image().size(), QSize(5793, 5793));

        // 960 pixels of two bits fill the same 1920 bits a row as 1920 of one bit, so the length
        // still fits the header and only the reader can object.
        const CMaskFile twoBits =
            CMaskFile::Check(Put("two.bmp", With16(With32(FileOf("bmp"), 18, 960), 28, 2)));
        // Only the beginnings are compared, since the rest is the reader's own wording.
        QVERIFY(
            twoBits.RefusalText().startsWith("Mask file gives no picture: two.bmp\nThe image "
                                             "reader says: "));
        QVERIFY(twoBits.Reason().startsWith("the image reader gives no picture: "));
    }

    // A name with no file, a directory and an empty path all count as Missing. That is not a
    // refusal, so a caller that tests Refused() alone does not notice it.
    void missingFiles() {
        for (const QString& path : {dir.filePath("none.bmp"), dir.path(), QString()}) {
            const CMaskFile file = CMaskFile::Check(path);
            QCOMPARE(file.Outcome(), Verdict::Missing);
            QVERIFY(!file.Refused());
        }
    }
};

// Supplies main. The class is declared in a source file, so its moc output has to be included
// after it, or the test does not link.
QTEST_MAIN(MaskFileTest)
#include "MaskFileTest.moc"

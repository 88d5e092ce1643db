/*
 * Runs CxImage on generated pictures: tests set or load one, turn, mirror, save or draw it, and
 * compare the result with Qt's own transforms, with a second CxImage or with sizes and pixels
 * worked out by hand. A slot ending in _data fills the table for the slot of the same name, which
 * then runs once per row. Rows name a picture by its kind, and Picture builds it when the row
 * runs. Files go into one temporary folder shared by the slots, so a name expected to be missing
 * must not be written by another test.
 */
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>
#include <cmath>

#include "masks/CMaskFile.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"
#include "tests/masks/MaskFixtures.h"

using namespace MaskFixtures;

namespace {

// qRgb sets alpha to 255, so comparing a pixel with these also checks that it is opaque.
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);

// Red runs from 40 to below 240, green from 60 to below 250, and blue from 255 down to no less
// than 56. No channel wraps and no pixel is black, so a black corner after a free turn comes from
// the fill and not from the picture.
QImage Gradient(int w, int h, QImage::Format format) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.setPixel(x, y, qRgb(40 + x * 200 / w, 60 + y * 190 / h, 255 - (x + y) % 200));
        }
    }
    return image.convertToFormat(format);
}

// Green falls from 255 to 30 over the 16 entries, so none of them is black.
// colourPicturesKeepTheirDepth relies on this: it expects black to be added to the table for the
// uncovered corners.
QImage Palette16(int w, int h) {
    QImage image(w, h, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 16; ++i) {
        table << qRgb(30 + i * 14, 255 - i * 15, (i * 77) % 256);
    }
    image.setColorTable(table);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // On an indexed image setPixel takes an index into the colour table, not a colour, so
            // the value has to stay below 16.
            image.setPixel(x, y, uint((x / 3 + y) % 16));
        }
    }
    return image;
}

// An unknown kind gives a null image. The masks are 37 x 21 because neither side is a multiple of
// eight.
QImage Picture(const QString& kind) {
    if (kind == "mask")
        return Mono(37, 21);
    if (kind == "inverted mask")
        return Mono(37, 21, kWhite, kBlack);
    // Two colours held at 32 bits a pixel: the GIF round trip expects the saved file to have two
    // colours and to load as binary.
    if (kind == "two-colour rgb") {
        return Mono(23, 11, qRgb(0, 0, 200), qRgb(220, 30, 30))
            .convertToFormat(QImage::Format_RGB32);
    }
    if (kind == "rgb")
        return Gradient(48, 32, QImage::Format_RGB32);
    if (kind == "argb")
        return Gradient(48, 32, QImage::Format_ARGB32);
    if (kind == "gray")
        return Gradient(48, 32, QImage::Format_Grayscale8);
    if (kind == "palette")
        return Palette16(48, 32);
    if (kind == "few colours") {
        // 200 colours: a GIF holds them exactly.
        QImage image(20, 10, QImage::Format_RGB32);
        // 20 x 10 gives each i a pixel of its own, and red equal to i makes all 200 colours
        // differ.
        for (int i = 0; i < 200; ++i)
            image.setPixel(i % 20, i / 20, qRgb(i, 255 - i, (i * 3) % 256));
        return image;
    }
    return {};
}

// Mean absolute difference per channel on the 0 to 255 scale: red off by 6 in every pixel, with
// green and blue equal, gives 2. The loops run over the size of a, so callers compare the sizes
// first.
double MeanChannelError(const QImage& a, const QImage& b) {
    const QImage ra = a.convertToFormat(QImage::Format_RGB32);
    const QImage rb = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < ra.height(); ++y) {
        for (int x = 0; x < ra.width(); ++x) {
            const QRgb p = ra.pixel(x, y);
            const QRgb q = rb.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * ra.width() * ra.height());
}

// Compares colours and not indices, so the order of a mask's colour table does not matter.
int OnPixels(const QImage& mono) {
    int on = 0;
    for (int y = 0; y < mono.height(); ++y) {
        for (int x = 0; x < mono.width(); ++x) {
            on += mono.pixel(x, y) == kWhite;
        }
    }
    return on;
}

}  // namespace

// QtTest calls initTestCase first and then the other slots in the order declared, all on one
// object, so the folder lasts for the whole run and is removed with that object.
class CxImageTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // The one-bit transforms work eight pixels at a time; widths and heights off the
    // multiple of eight are where they go wrong.
    void maskTransformsMoveEveryPixel_data() {
        QTest::addColumn<QString>("transform");
        QTest::addColumn<QSize>("size");
        for (const QString t : {"mirror", "cw", "ccw"}) {
            // 13 leaves five bits in the last byte of a row, while 64 x 16 fills whole bytes both
            // ways. 8 x 3 has full bytes only until a quarter turn makes its rows three pixels
            // long.
            for (const QSize s :
                 {QSize(13, 7), QSize(64, 16), QSize(9, 17), QSize(1, 1), QSize(8, 3)}) {
                QTest::addRow("%s %dx%d", qPrintable(t), s.width(), s.height()) << t << s;
            }
        }
    }
    void maskTransformsMoveEveryPixel() {
        QFETCH(QString, transform);
        QFETCH(QSize, size);
        const QImage source = Mono(size.width(), size.height());
        // The expected result is Qt's transform of a 32-bit copy, where no pixels share a byte.
        const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
        CxImage image;
        image.SetImage(source);
        QImage want;
        if (transform == "mirror") {
            QVERIFY(image.Mirror());
            want = rgb.mirrored(true, false);
        } else if (transform == "cw") {
            QVERIFY(image.RotateRight());
            // With y pointing down, QTransform turns clockwise for positive angles, so 90 is a
            // right turn and -90 a left one.
            want = rgb.transformed(QTransform().rotate(90));
        } else {
            QVERIFY(image.RotateLeft());
            want = rgb.transformed(QTransform().rotate(-90));
        }
        QVERIFY(image.IsBinary());
        // Compared as RGB32, so that only the colours shown count and not the order of the colour
        // table.
        QCOMPARE(image.Image().convertToFormat(QImage::Format_RGB32), want);
    }

    // Clockwise on the screen: the top-left corner goes to the top-right.
    void quarterTurnDirections_data() {
        QTest::addColumn<bool>("binary");
        QTest::newRow("mask") << true;
        QTest::newRow("colour") << false;
    }
    void quarterTurnDirections() {
        QFETCH(bool, binary);
        QImage marked = Marked(5, 3);
        if (!binary) {
            marked = Gradient(5, 3, QImage::Format_RGB32);
            // Pure red occurs nowhere in the gradient, whose blue never falls below 56, so this
            // pixel can be told from the rest.
            marked.setPixel(0, 0, qRgb(255, 0, 0));
        }
        const QRgb mark = marked.pixel(0, 0);
        // 450 is 360 + 90, so all three ways must give the same quarter turn. 5 x 3 becomes 3 x 5,
        // whose top-right pixel is (2, 0).
        for (const char* how : {"RotateRight", "Rotate 90", "Rotate 360+90"}) {
            CxImage image;
            image.SetImage(marked);
            if (QByteArray(how) == "RotateRight")
                image.RotateRight();
            if (QByteArray(how) == "Rotate 90")
                image.Rotate(90);
            if (QByteArray(how) == "Rotate 360+90")
                image.Rotate(450);
            QCOMPARE(image.Image().size(), QSize(3, 5));
            QCOMPARE(image.Image().pixel(2, 0), mark);
        }
        CxImage left;
        left.SetImage(marked);
        left.RotateLeft();
        // Turned left, the top-left corner goes to the bottom-left, which is (0, 4) in a picture 3
        // wide and 5 high.
        QCOMPARE(left.Image().pixel(0, 4), mark);
    }

    void freeTurnOfAMaskStaysBinary_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("angle");
        for (const QString kind : {"mask", "inverted mask"}) {
            for (const double angle : {33.0, 45.0, 350.0, 1.0}) {
                QTest::addRow("%s %g", qPrintable(kind), angle) << kind << angle;
            }
        }
    }
    void freeTurnOfAMaskStaysBinary() {
        QFETCH(QString, kind);
        QFETCH(double, angle);
        const QImage source = Picture(kind);
        CxImage image;
        image.SetImage(source);
        QVERIFY(image.Rotate(float(angle)));
        const QImage turned = image.Image();
        QVERIFY(image.IsBinary());
        // Smoothing would bring greys in along the edges; exactly these two colours may appear.
        QCOMPARE(ColoursOf(turned), (QSet<QRgb>{kBlack, kWhite}));
        // Grown to hold the whole turned picture; the uncovered corners are mirrors off.
        const double r = angle * M_PI / 180;
        // Bounding box of the turned 37 x 21 rectangle, rounded up. At 45 degrees both sides are
        // 58 * 0.7071 = 41.01, so 42. The absolute values matter at 350 degrees, where the sine is
        // negative, and the 1e-6 keeps rounding noise just above a whole number from adding a
        // pixel.
        const int w =
            int(std::ceil(std::abs(37 * std::cos(r)) + std::abs(21 * std::sin(r)) - 1e-6));
        const int h =
            int(std::ceil(std::abs(37 * std::sin(r)) + std::abs(21 * std::cos(r)) - 1e-6));
        QCOMPARE(turned.size(), QSize(w, h));
        QCOMPARE(turned.pixel(0, 0), kBlack);
        QCOMPARE(turned.pixel(w - 1, h - 1), kBlack);
        // Nearest neighbour keeps the lit area.
        const int before = OnPixels(source.convertToFormat(QImage::Format_RGB32));
        // The division is in whole numbers and the bound is strict: with 200 lit pixels before,
        // the count may change by at most 19.
        QVERIFY(std::abs(OnPixels(turned) - before) < before / 10);
    }

    // A bar from the centre to the right, turned by +45, points down and to the right.
    void positiveAnglesTurnClockwise() {
        QImage bar(41, 41, QImage::Format_Mono);
        bar.setColorTable({kBlack, kWhite});
        bar.fill(0);
        for (int x = 20; x < 41; ++x) {
            for (int y = 19; y <= 21; ++y)
                bar.setPixel(x, y, 1);
        }
        CxImage image;
        image.SetImage(bar);
        image.Rotate(45);
        const QImage turned = image.Image();
        // 41 * (cos 45 + sin 45) = 57.98, so 58, with the centre near (29, 29). Ten pixels right
        // and ten down lie about 14 along the diagonal, inside the bar's length of about 20. A
        // counterclockwise turn would light the second point instead.
        QCOMPARE(turned.size(), QSize(58, 58));
        QCOMPARE(turned.pixel(29 + 10, 29 + 10), kWhite);
        QCOMPARE(turned.pixel(29 + 10, 29 - 10), kBlack);
    }

    // Turns add up on the untouched source: each shows the source turned by the sum.
    void turnsAddUpOnTheSource_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("edits");
        QTest::addColumn<QString>("equals");
        for (const char* kind : {"mask", "rgb"}) {
            const auto row = [&](const char* edits, const char* equals) {
                QTest::addRow("%s: %s", kind, edits) << kind << edits << equals;
            };
            // These three rows each add up to 360 degrees and must give back the source itself,
            // with its size and its pixels.
            row("45 45 45 45 45 45 45 45", "source");
            row("30 30 30 30 30 30 30 30 30 30 30 30", "source");
            row("120 120 120", "source");
            // Quarter turns count in the sum: 45 + 90 + 45 = 180 here, and 10 - 90 + 350 = 270
            // below.
            row("45 cw 45", "turn 180");
            row("45 45 45", "turn 135");
            row("10 ccw 350", "turn 270");
            row("33 mirror mirror", "turn 33");
            // A mirror reverses the sense of the turn before it: 30 then mirror equals mirror then
            // -30, and the last 30 cancels that, leaving the mirror alone.
            row("30 mirror 30", "mirror");
        }
    }
    void turnsAddUpOnTheSource() {
        QFETCH(QString, kind);
        QFETCH(QString, edits);
        QFETCH(QString, equals);
        const QImage source = Picture(kind);
        CxImage image;
        image.SetImage(source);
        // Edits run from left to right. A word that is none of the three names is read as degrees,
        // and toFloat gives 0 for text that is no number, so a misspelt edit would run as a turn
        // by 0.
        for (const QString& edit : edits.split(' ')) {
            if (edit == "cw")
                QVERIFY(image.RotateRight());
            else if (edit == "ccw")
                QVERIFY(image.RotateLeft());
            else if (edit == "mirror")
                QVERIFY(image.Mirror());
            else
                QVERIFY(image.Rotate(edit.toFloat()));
        }
        CxImage want;
        want.SetImage(source);
        // For "source" neither branch applies and the picture stays as set. mid(5) skips "turn "
        // to reach the angle.
        if (equals == "mirror")
            want.Mirror();
        else if (equals.startsWith("turn "))
            want.Rotate(equals.mid(5).toFloat());
        QCOMPARE(image.Image().size(), want.Image().size());
        // A smooth turn of a quarter-turned source samples between the same pixels but
        // rounds its own way; masks turn by nearest neighbour and come out the same.
        if (kind == "rgb" && equals.startsWith("turn "))
            QVERIFY(MeanChannelError(image.Image(), want.Image()) < 2);
        else
            QCOMPARE(image.Image(), want.Image());
    }

    // Sixteen turns of 30 degrees: every picture fits the source's largest bounding box
    // (37 x 21 turned by about 60 degrees), where turning each result would grow it by a
    // third each time.
    void turnsNeverGrowBeyondOneTurn() {
        CxImage image;
        image.SetImage(Mono(37, 21));
        // Sixteen turns make 480 degrees, so the sum also passes a full circle. No turned box can
        // exceed the diagonal, sqrt(37 * 37 + 21 * 21) = 42.5, which rounds up to 43.
        for (int turn = 1; turn <= 16; ++turn) {
            QVERIFY(image.Rotate(30));
            QVERIFY2(image.Image().width() <= 43 && image.Image().height() <= 43,
                     qPrintable(QString("turn %1: %2 x %3")
                                    .arg(turn)
                                    .arg(image.Image().width())
                                    .arg(image.Image().height())));
        }
    }

    // 8000 x 8000 is the largest square mask; turned by 45 degrees it would take
    // 11314 x 11314 pixels. A blank mask: the refusal comes before any pixel is turned.
    void aTurnOverTheLimitIsRefused() {
        QImage blank(8000, 8000, QImage::Format_Mono);
        blank.setColorTable({kBlack, kWhite});
        blank.fill(0);
        CxImage image;
        image.SetImage(blank);
        QVERIFY(!image.Rotate(45));
        QCOMPARE(image.LastError(),
                 CMaskFile::TooLargeText("The turned mask", QSize(11314, 11314)));
        // A refused turn leaves the picture as it was.
        QCOMPARE(image.Image().size(), QSize(8000, 8000));
        // The refused 45 must not stay in the sum: with it this quarter turn would make 135
        // degrees and need 11314 x 11314 again. A successful edit also clears the error.
        QVERIFY(image.RotateRight());
        QVERIFY(image.LastError().isEmpty());
    }

    // A mask being edited is held at one bit a pixel, its turned copy too.
    void anEditedMaskCostsABitAPixel() {
        const QString path = Path("hd.bmp");
        CxImage file;
        file.SetImage(Mono(1920, 1080));
        QVERIFY(file.Save(path, ImageType::Bmp));
        CxImage image;
        QVERIFY(image.Load(path, ImageType::Bmp));
        // The "load" round makes no edit and checks the picture as it came from the file.
        for (const char* edit : {"load", "30", "mirror", "cw", "45"}) {
            if (QByteArray(edit) == "mirror")
                image.Mirror();
            else if (QByteArray(edit) == "cw")
                image.RotateRight();
            else if (QByteArray(edit) != "load")
                image.Rotate(QByteArray(edit).toFloat());
            const QImage& held = image.Image();
            QCOMPARE(held.format(), QImage::Format_Mono);
            // QImage pads each row to a multiple of four bytes, which the 4 allows for. At 1920 x
            // 1080 a row takes 240 bytes and the bound is 244; one byte a pixel would take 1920.
            QVERIFY2(held.sizeInBytes() <= qsizetype(held.width() / 8 + 4) * held.height(), edit);
        }
    }

    // The reader would fill the rows a cut-off file lacks; such a file is not read.
    void loadRefusesWhatTheHeaderBelies() {
        const QString whole = Path("whole.bmp");
        CxImage file;
        file.SetImage(Mono(64, 48));
        QVERIFY(file.Save(whole, ImageType::Bmp));
        const QByteArray bytes = Bytes(whole);
        const QString cut = Path("cut.bmp");
        QFile out(cut);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // At one bit a pixel a row of 64 takes 8 bytes, so losing 40 bytes removes five rows while
        // the header still promises 48.
        out.write(bytes.first(bytes.size() - 40));
        out.close();

        CxImage image;
        // Starts with a valid picture, so that IsValid turning false shows the refused load
        // emptied it.
        image.SetImage(Mono(10, 10));
        QVERIFY(!image.Load(cut, ImageType::Bmp));
        QVERIFY(image.Refused());
        QVERIFY(!image.IsValid());
        QCOMPARE(image.LastError(), CMaskFile::Check(cut).RefusalText());
        // The refusal belongs to the last load only: the same object then reads the whole file and
        // the flag is cleared.
        QVERIFY(image.Load(whole, ImageType::Bmp));
        QVERIFY(!image.Refused());
        // A file of no picture is not refused; it just does not read.
        QVERIFY(!image.Load(Path("missing.bmp"), ImageType::Bmp));
        QVERIFY(!image.Refused());
    }

    void colourPicturesKeepTheirDepth_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"rgb", "argb", "gray", "palette"})
            QTest::newRow(kind) << kind;
    }
    void colourPicturesKeepTheirDepth() {
        QFETCH(QString, kind);
        const QImage source = Picture(kind);
        CxImage image;
        image.SetImage(source);
        QVERIFY(!image.IsBinary());
        QVERIFY(image.Mirror());
        QVERIFY(image.RotateRight());
        QVERIFY(image.RotateLeft());
        // The right and left turns before this cancel out, so the picture ends up mirrored and
        // turned by 33 degrees.
        QVERIFY(image.Rotate(33));
        QCOMPARE(image.Image().format(), source.format());
        if (source.format() == QImage::Format_Indexed8) {
            // Black goes at the end of the table, so the indices of the 16 colours stay valid.
            QCOMPARE(image.Image().colorTable(), source.colorTable() + QList<QRgb>{kBlack});
        }
        // 48 * cos 33 + 32 * sin 33 = 57.7 and 48 * sin 33 + 32 * cos 33 = 52.98, rounded up. The
        // corner must be opaque black, for the picture with an alpha channel too.
        QCOMPARE(image.Image().size(), QSize(58, 53));
        QCOMPARE(qGray(image.Image().pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.Image().pixel(0, 0)), 255);
    }

    void roundTrips_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("type");
        // Exact rows must come back pixel for pixel. A GIF palette holds at most 256 colours,
        // which is enough for the greys but not for the RGB gradient, and JPEG is lossy, so those
        // two rows only have to come close.
        QTest::addColumn<bool>("exact");
        QTest::addColumn<bool>("binary");
        QTest::newRow("mask bmp") << "mask" << int(ImageType::Bmp) << true << true;
        QTest::newRow("mask gif") << "mask" << int(ImageType::Gif) << true << true;
        QTest::newRow("inverted mask gif")
            << "inverted mask" << int(ImageType::Gif) << true << true;
        QTest::newRow("two-colour rgb gif")
            << "two-colour rgb" << int(ImageType::Gif) << true << true;
        QTest::newRow("few colours gif") << "few colours" << int(ImageType::Gif) << true << false;
        QTest::newRow("palette gif") << "palette" << int(ImageType::Gif) << true << false;
        QTest::newRow("gray gif") << "gray" << int(ImageType::Gif) << true << false;
        QTest::newRow("rgb gif") << "rgb" << int(ImageType::Gif) << false << false;
        QTest::newRow("rgb bmp") << "rgb" << int(ImageType::Bmp) << true << false;
        QTest::newRow("rgb jpeg") << "rgb" << int(ImageType::Jpeg) << false << false;
    }
    void roundTrips() {
        QFETCH(QString, kind);
        QFETCH(int, type);
        QFETCH(bool, exact);
        QFETCH(bool, binary);
        // The row's tag names the file, so rows do not overwrite each other. It has no suffix, so
        // Save has to take the format from the type argument.
        const QString path = Path(QTest::currentDataTag());
        CxImage image;
        image.SetImage(Picture(kind));
        QVERIFY2(image.Save(path, type), qPrintable(image.LastError()));
        // Looks into the file itself, because the same two colours stored at a greater depth would
        // show the same pixels after loading.
        if (binary && type == ImageType::Bmp)
            QCOMPARE(BmpBitCount(path), 1);
        if (binary && type == ImageType::Gif)
            QCOMPARE(GifColourCount(path), 2);
        CxImage back;
        QVERIFY2(back.Load(path, type), qPrintable(back.LastError()));
        QCOMPARE(back.IsBinary(), binary);
        QCOMPARE(back.Image().size(), image.Image().size());
        if (exact) {
            QCOMPARE(back.Image().convertToFormat(QImage::Format_RGB32),
                     image.Image().convertToFormat(QImage::Format_RGB32));
        } else {
            QVERIFY(MeanChannelError(back.Image(), image.Image()) < 8);
        }
    }

    void failuresLeaveThingsAsTheyWere() {
        CxImage image;
        image.SetImage(Mono(10, 10));
        // An unknown type fails without touching the picture held, whereas a file that does not
        // read, further down, empties it.
        QVERIFY(!image.Load(Path("a.bmp"), ImageType::Unknown));
        QVERIFY(image.IsValid());

        QVERIFY(!image.Save(Path("unknown"), ImageType::Unknown));
        QVERIFY(!QFile::exists(Path("unknown")));
        // Save does not create folders that are missing from the path.
        QVERIFY(!image.Save(Path("no/such/folder/a.bmp"), ImageType::Bmp));
        QVERIFY(!image.LastError().isEmpty());

        // A save that fails keeps the earlier file of that name whole.
        const QString earlier = Path("earlier.gif");
        {
            QFile f(earlier);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier");
        }
        CxImage tooWide;
        // GIF stores its width in 16 bits, so 65535 is the widest it can hold and 70000 cannot be
        // written.
        tooWide.SetImage(Mono(70000, 1));
        QVERIFY(!tooWide.Save(earlier, ImageType::Gif));
        QCOMPARE(Bytes(earlier), QByteArray("earlier"));

        // A file that does not read as its format leaves the picture empty.
        QVERIFY(!image.Load(earlier, ImageType::Bmp));
        QVERIFY(!image.IsValid());
        // With no picture held, saving, mirroring and turning return false.
        QVERIFY(!image.Save(Path("empty.bmp"), ImageType::Bmp));
        QVERIFY(!image.Mirror());
        QVERIFY(!image.Rotate(33));
        QVERIFY(!image.Load(Path("missing.bmp"), ImageType::Bmp));
    }

    void drawStretchesIntoTheRectangle() {
        QImage halves(2, 1, QImage::Format_Mono);
        halves.setColorTable({kBlack, kWhite});
        halves.setPixel(0, 0, 0);
        halves.setPixel(1, 0, 1);
        CxImage image;
        image.SetImage(halves);
        QImage canvas(24, 10, QImage::Format_RGB32);
        canvas.fill(Qt::red);
        QPainter painter(&canvas);
        // Two pixels stretched over 20 columns from x = 2: black covers 2 to 11 and white 12 to
        // 21. Columns 0, 1, 22 and 23 lie outside and stay red.
        image.Draw(painter, 2, 0, 20, 10);
        // An empty CxImage draws nothing: over the whole canvas it would otherwise paint the red
        // columns checked below.
        CxImage().Draw(painter, 0, 0, 24, 10);
        painter.end();
        QCOMPARE(canvas.pixel(3, 5), kBlack);
        QCOMPARE(canvas.pixel(20, 5), kWhite);
        QCOMPARE(canvas.pixel(0, 5), qRgb(255, 0, 0));
        QCOMPARE(canvas.pixel(23, 5), qRgb(255, 0, 0));
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the code moc
// generates for it is included here, after the class.
QTEST_MAIN(CxImageTest)
#include "CxImageTest.moc"

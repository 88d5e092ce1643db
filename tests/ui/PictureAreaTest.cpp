#include <QTest>
#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/CPictureArea.h"

namespace {

const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);

// A mask of one colour with a line one pixel wide of the other across it each way.
QImage Cross(QSize size, int lineX, int lineY, QRgb ground) {
    QImage mask(size, QImage::Format_Mono);
    mask.setColorTable({kBlack, kWhite});
    const uint groundIndex = ground == kWhite ? 1 : 0;
    std::memset(mask.bits(), groundIndex == 1 ? 0xFF : 0x00, size_t(mask.sizeInBytes()));
    for (int y = 0; y < size.height(); ++y) {
        mask.setPixel(lineX, y, 1 - groundIndex);
    }
    for (int x = 0; x < size.width(); ++x) {
        mask.setPixel(x, lineY, 1 - groundIndex);
    }
    return mask;
}

}  // namespace

class PictureAreaTest : public QObject {
    Q_OBJECT

private slots:
    // Both lines of the cross stay whole at any scale, whichever colour they are, and
    // nothing else of their colour appears.
    void thinLinesStayVisible_data() {
        QTest::addColumn<QSize>("mask");
        QTest::addColumn<int>("lineX");
        QTest::addColumn<int>("lineY");
        QTest::addColumn<QRgb>("ground");
        QTest::addColumn<QSize>("fitted");
        for (const QRgb ground : {kBlack, kWhite}) {
            const char* on = ground == kBlack ? "light on dark, " : "dark on light, ";
            QTest::addRow("%sshrunk by 8", on)
                << QSize(800, 400) << 403 << 201 << ground << QSize(100, 50);
            QTest::addRow("%sshrunk by 7.3", on)
                << QSize(730, 365) << 365 << 182 << ground << QSize(100, 50);
            QTest::addRow("%sfull HD, last column and row", on)
                << QSize(1920, 1080) << 1919 << 1079 << ground << QSize(100, 56);
            QTest::addRow("%sgrown by 2.5", on)
                << QSize(40, 20) << 17 << 9 << ground << QSize(100, 50);
        }
    }
    void thinLinesStayVisible() {
        QFETCH(QSize, mask);
        QFETCH(int, lineX);
        QFETCH(int, lineY);
        QFETCH(QRgb, ground);
        QFETCH(QSize, fitted);
        const QRgb line = ground == kBlack ? kWhite : kBlack;
        const QImage shown =
            CPictureArea::Fitted(Cross(mask, lineX, lineY, ground), QSize(100, 100));
        QCOMPARE(shown.size(), fitted);
        QCOMPARE(shown.depth(), 1);
        // Every row of the picture crosses the upright line, every column the level one.
        std::vector<int> inRow(size_t(fitted.height()), 0);
        std::vector<int> inColumn(size_t(fitted.width()), 0);
        int lineColoured = 0;
        for (int y = 0; y < fitted.height(); ++y) {
            for (int x = 0; x < fitted.width(); ++x) {
                const QRgb c = shown.pixel(x, y);
                QVERIFY(c == ground || c == line);
                if (c == line) {
                    ++lineColoured;
                    ++inRow[size_t(y)];
                    ++inColumn[size_t(x)];
                }
            }
        }
        QVERIFY(std::count(inRow.begin(), inRow.end(), 0) == 0);
        QVERIFY(std::count(inColumn.begin(), inColumn.end(), 0) == 0);
        // A grown picture draws each line a few pixels wide; a shrunk one, one pixel.
        const int width = std::max(1, fitted.width() / mask.width() + 1);
        QVERIFY(lineColoured <= width * (fitted.width() + fitted.height()));
    }

    // A circle stays a circle: the picture letterboxes, centred, rather than stretching.
    void keepsTheAspectRatioCentred_data() {
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("one bit") << QImage::Format_Mono;
        QTest::newRow("colour") << QImage::Format_RGB32;
    }
    void keepsTheAspectRatioCentred() {
        QFETCH(QImage::Format, format);
        QImage wide(300, 100, QImage::Format_RGB32);
        wide.fill(kWhite);
        wide = wide.convertToFormat(format);
        CPictureArea area;
        area.setFrameStyle(QFrame::NoFrame);
        area.resize(120, 120);
        area.SetImage(wide);
        QCOMPARE(area.Image().size(), QSize(120, 40));
        QCOMPARE(area.ShownRect(), QRect(0, 40, 120, 40));
        QCOMPARE(area.Image().pixel(60, 20), kWhite);
        area.Clear();
        QVERIFY(!area.HasImage());
    }
};

QTEST_MAIN(PictureAreaTest)
#include "PictureAreaTest.moc"

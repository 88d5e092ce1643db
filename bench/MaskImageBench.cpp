// The mask editor's operations on the pictures a bench really uses: a full-HD one-bit mask
// and a 4K JPEG. Each operation runs on a fresh copy, several times; the medians are
// printed side by side, with Qt's own general path for the one-bit mask as a reference.
// A mask turn runs on the window thread, so its time is how long the window is busy.
// Goals, on the one-bit mask: a quarter turn within 5 ms and faster than Qt's general path
// on the same mask, a free rotation within 30 ms (medians).
//
//   build/bench/mask_image_bench [--scale F] [--cpus N] [--no-goals]   (15 runs at scale 1)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QTransform>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"

namespace {

// The preview picture's drawing area: 132 x 88 dialog units at 8 x 15 pixels a unit.
constexpr int kPreviewWidth = 264;
// In dialog units a horizontal unit is a quarter of the character width and a vertical one an
// eighth of its height: 132 * 8 / 4 = 264 and 88 * 15 / 8 = 165.
constexpr int kPreviewHeight = 165;

QImage MaskPicture() {
    // Lines and discs as a patterning mask holds them, white on black.
    QImage rgb(1920, 1080, QImage::Format_RGB32);
    rgb.fill(Qt::black);
    QPainter painter(&rgb);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (int i = 0; i < 60; ++i) {
        // Bars 9 pixels wide at a pitch of 31; the last starts at 20 + 59 * 31 = 1849 and so still
        // ends inside the 1920 columns.
        painter.drawRect(20 + i * 31, 40, 9, 1000);
        // The remainders scatter the centres over x 100 to 1799 and y 100 to 979, so a disc of
        // radius 25 is never cut by the edge. For i = 18 the centre is (146, 174).
        painter.drawEllipse(QPoint(100 + (i * 97) % 1700, 100 + (i * 53) % 880), 25, 25);
    }
    // The painter would otherwise stay active on rgb until the function returns, while SetImage
    // already takes the picture.
    painter.end();
    CxImage mask;
    mask.SetImage(rgb);
    return mask.Image();
}

// Red and green are smooth ramps across and down; blue jumps from pixel to pixel, which gives the
// JPEG coder fine detail to work on. At x = 100, y = 0 blue is 700 & 255 = 188.
QImage PhotoPicture() {
    QImage rgb(3840, 2160, QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(rgb.scanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            line[x] = qRgb(x * 255 / 3840, y * 255 / 2160, ((x ^ y) * 7) & 255);
        }
    }
    return rgb;
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: of four, the third smallest.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds, median over the runs; each run starts from a fresh copy made untimed.
double Time(int runs, const CxImage& start, const std::function<void(CxImage&)>& op) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        CxImage copy = start;
        // A copied QImage shares its pixels until one side writes. Without this deep copy the
        // first write inside op could have to duplicate the whole picture, and that would be timed
        // as part of the operation.
        copy.SetImage(QImage(start.Image()).copy());
        QElapsedTimer timer;
        timer.start();
        op(copy);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return Median(ms);
}

// The counterpart of Time for operations that return a new image instead of changing their
// argument.
double TimeQt(int runs, const QImage& start, const std::function<QImage(const QImage&)>& op) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const QImage copy = start.copy();
        QElapsedTimer timer;
        timer.start();
        // The result lives until the end of the loop body, so freeing it falls outside the
        // measured time.
        const QImage out = op(copy);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (out.isNull()) {
            std::fprintf(stderr, "Qt reference produced nothing\n");
        }
    }
    return Median(ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const BenchSupport::Options options = BenchSupport::TakeOptions(argc, argv);
    BenchSupport::Goals goals(options);
    QGuiApplication app(argc, argv);
    // Medians only: 5 runs give a median a single slow run does not move.
    const int runs = options.Count(15, 5);
    QTemporaryDir dir;

    CxImage mask;
    mask.SetImage(MaskPicture());
    CxImage photo;
    {
        CxImage made;
        made.SetImage(PhotoPicture());
        made.Save(dir.filePath("photo.jpg"), ImageType::Jpeg);
        photo.Load(dir.filePath("photo.jpg"), ImageType::Jpeg);
    }
    mask.Save(dir.filePath("mask.bmp"), ImageType::Bmp);
    mask.Save(dir.filePath("mask.gif"), ImageType::Gif);
    std::printf("mask %dx%d, %d bit; photo %dx%d, %d bit; %d runs each, medians in ms\n",
                mask.Image().width(), mask.Image().height(), mask.Image().depth(),
                photo.Image().width(), photo.Image().height(), photo.Image().depth(), runs);

    const QString maskBmp = dir.filePath("mask.bmp");
    const QString maskGif = dir.filePath("mask.gif");
    const QString photoJpg = dir.filePath("photo.jpg");
    const std::vector<std::pair<
        const char*, std::pair<std::function<void(CxImage&)>, std::function<void(CxImage&)>>>>
        rows = {
            {"load (mask BMP / photo JPEG)",
             {[&](CxImage& i) { i.Load(maskBmp, ImageType::Bmp); },
              [&](CxImage& i) { i.Load(photoJpg, ImageType::Jpeg); }}},
            {"load GIF", {[&](CxImage& i) { i.Load(maskGif, ImageType::Gif); }, nullptr}},
            {"mirror", {[](CxImage& i) { i.Mirror(); }, [](CxImage& i) { i.Mirror(); }}},
            {"quarter turn",
             {[](CxImage& i) { i.RotateRight(); }, [](CxImage& i) { i.RotateRight(); }}},
            {"free rotation 33",
             {[](CxImage& i) { i.Rotate(33); }, [](CxImage& i) { i.Rotate(33); }}},
            {"save BMP",
             {[&](CxImage& i) { i.Save(dir.filePath("m.bmp"), ImageType::Bmp); },
              [&](CxImage& i) { i.Save(dir.filePath("p.bmp"), ImageType::Bmp); }}},
            {"save GIF",
             {[&](CxImage& i) { i.Save(dir.filePath("m.gif"), ImageType::Gif); },
              [&](CxImage& i) { i.Save(dir.filePath("p.gif"), ImageType::Gif); }}},
            {"save JPEG",
             {[&](CxImage& i) { i.Save(dir.filePath("m.jpg"), ImageType::Jpeg); },
              [&](CxImage& i) { i.Save(dir.filePath("p.jpg"), ImageType::Jpeg); }}},
            {"draw stretched into the preview",
             {[](CxImage& i) {
                  QImage area(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32);
                  QPainter painter(&area);
                  i.Draw(painter, 0, 0, kPreviewWidth, kPreviewHeight);
              },
              [](CxImage& i) {
                  QImage area(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32);
                  QPainter painter(&area);
                  i.Draw(painter, 0, 0, kPreviewWidth, kPreviewHeight);
              }}},
        };

    std::printf("%-34s %12s %12s\n", "operation", "1-bit mask", "4K JPEG");
    double maskTurn = 0;
    double maskQuarter = 0;
    for (const auto& [name, ops] : rows) {
        const double m = Time(runs, mask, ops.first);
        if (ops.second) {
            const double p = Time(std::max(1, runs / 2), photo, ops.second);
            std::printf("%-34s %12.2f %12.2f\n", name, m, p);
        } else {
            std::printf("%-34s %12.2f %12s\n", name, m, "-");
        }
        if (std::string(name) == "quarter turn")
            maskQuarter = m;
        if (std::string(name) == "free rotation 33")
            maskTurn = m;
    }

    // Qt's general path on the same one-bit mask, for comparison.
    const QImage mono = mask.Image();
    const double qtQuarter =
        TimeQt(runs, mono, [](const QImage& i) { return i.transformed(QTransform().rotate(90)); });
    const double qtTurn =
        TimeQt(runs, mono, [](const QImage& i) { return i.transformed(QTransform().rotate(33)); });
    std::printf("%-34s %12.2f\n", "Qt transformed, quarter turn", qtQuarter);
    std::printf("%-34s %12.2f  (gives 32-bit ARGB)\n", "Qt transformed, rotation 33", qtTurn);

    std::printf("\n");
    goals.AtMost(QStringLiteral("one-bit mask, quarter turn"), maskQuarter, 5, "ms");
    goals.AtMost(QStringLiteral("one-bit mask, free rotation 33"), maskTurn, 30, "ms");
    goals.Ratio(QStringLiteral("one-bit mask, quarter turn against Qt's general path"), maskQuarter,
                qtQuarter, 1.0, "ms");
    // Not judged against Qt's free rotation: it makes a 32-bit picture, other work, at
    // about the same speed, and which of the two wins is the machine's noise.
    std::printf("one-bit mask, free rotation 33: %.2f ms beside Qt's %.2f ms (%.2fx)\n", maskTurn,
                qtTurn, maskTurn / qtTurn);
    return goals.Finish();
}

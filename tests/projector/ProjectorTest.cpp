#include <sched.h>
#include <QApplication>
#include <QFileInfo>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "masks/CDMDManager.h"
#include "masks/CMaskFile.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"
#include "projector/COpticsTransform.h"
#include "projector/CProjector.h"
#include "projector/CProjectorSettings.h"
#include "projector/CProjectorWindow.h"
#include "projector/CalibrationPattern.h"
#include "projector/DoseTest.h"
#include "tests/ScopedEnv.h"
#include "tests/masks/MaskFixtures.h"
#include "tests/projector/BesideADevice.h"

namespace {

// The picture the device should show: black, with mask's pixels 1:1 at the centre.
QImage Expected(const QImage& mask, const QSize& device) {
    const QImage rgb = mask.convertToFormat(QImage::Format_RGB32);
    QImage expected(device, QImage::Format_RGB32);
    expected.fill(Qt::black);
    const int dx = (device.width() - rgb.width()) / 2;
    const int dy = (device.height() - rgb.height()) / 2;
    for (int y = 0; y < device.height(); ++y) {
        for (int x = 0; x < device.width(); ++x) {
            if (rgb.rect().contains(x - dx, y - dy)) {
                expected.setPixel(x, y, rgb.pixel(x - dx, y - dy));
            }
        }
    }
    return expected;
}

// What the device shows of mask through the optics, worked out pixel by pixel from where
// each mask pixel must go: mirrored, turned clockwise by turn degrees, centred (halves
// toward zero) and moved by offset.
QImage Through(const QImage& mask, const QSize& device, bool mirrorH, bool mirrorV, int turn,
               const QPoint& offset) {
    const QImage rgb = mask.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width();
    const int h = rgb.height();
    const QSize turned = turn % 180 == 0 ? QSize(w, h) : QSize(h, w);
    const QPoint origin((device.width() - turned.width()) / 2 + offset.x(),
                        (device.height() - turned.height()) / 2 + offset.y());
    QImage expected(device, QImage::Format_RGB32);
    expected.fill(Qt::black);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int mx = mirrorH ? w - 1 - x : x;
            const int my = mirrorV ? h - 1 - y : y;
            const QPoint at = turn == 0     ? QPoint(mx, my)
                              : turn == 90  ? QPoint(h - 1 - my, mx)
                              : turn == 180 ? QPoint(w - 1 - mx, h - 1 - my)
                                            : QPoint(my, w - 1 - mx);
            if (expected.rect().contains(origin + at)) {
                expected.setPixel(origin + at, rgb.pixel(x, y));
            }
        }
    }
    return expected;
}

// Three colours with no symmetry: the file stays 32-bit, and a shift or a turn shows.
QImage Colours(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int v = (x * 5 + y * 3 + x * y) % 3;
            image.setPixel(x, y,
                           v == 0   ? qRgb(200, 30, 10)
                           : v == 1 ? qRgb(0, 0, 0)
                                    : qRgb(20, 90, 250));
        }
    }
    return image;
}

}  // namespace

// The projector on the offscreen platform with a second screen for the device.
class ProjectorTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<CDMDManager> store;
    std::unique_ptr<CProjector> projector;
    std::unique_ptr<QWidget> mainWindow;
    QStringList notes;

    QString Write(const QString& name, const QImage& image) {
        const QString path = dir.filePath(name);
        // Qt writes no GIF; the editor's image class does.
        CxImage gif;
        gif.SetImage(image);
        if (!(name.endsWith(".gif") ? gif.Save(path, ImageType::Gif) : image.save(path))) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }
    // The device's screen chosen, full screen, and its window on it.
    bool OnTheDevice() {
        projector->SetOutput(VirtualScreens::Named("DMD"), CProjector::Mode::FullScreen);
        return QTest::qWaitForWindowExposed(projector->Window());
    }
    // Registers path and waits until its frame is prepared.
    void Register(const QString& path) {
        QCOMPARE(store->AddMask(path), 1);
        projector->Frames().WaitForPrepared();
        QCoreApplication::processEvents();
    }
    // A step on a thread of its own, as the bench thread makes it; then the frame it put
    // on the screen.
    CProjector::Presented Step(const QString& path) {
        QSignalSpy spy(projector.get(), &CProjector::presented);
        std::thread bench([&] {
            if (path.isEmpty()) {
                projector->Blank();
            } else {
                projector->ShowMask(path);
            }
        });
        bench.join();
        if (!spy.wait(5000)) {
            qWarning("no frame went to the screen");
            return {};
        }
        return qvariant_cast<CProjector::Presented>(spy.takeFirst().at(0));
    }
    QImage Grab() {
        CProjectorWindow* w = projector->Window();
        QImage grabbed = w->screen()->grabWindow(w->winId()).toImage();
        grabbed.setDevicePixelRatio(1);
        return grabbed.convertToFormat(QImage::Format_RGB32);
    }
    // The window's size in device pixels.
    QSize Device() const {
        const CProjectorWindow* w = projector->Window();
        return (QSizeF(w->size()) * w->devicePixelRatio()).toSize();
    }
    // The part of a frame the platform lets a test read back: with a scale factor, Qt
    // 6.4's offscreen platform hands back only the window's size in logical pixels, from
    // the top-left corner of the device pixels.
    QImage Visible(const QImage& frame) const {
        return frame.copy(QRect(QPoint(), projector->Window()->size()));
    }

private slots:
    void init() {
        notes.clear();
        store = std::make_unique<CDMDManager>();
        // No owner: a missing file is no message here.
        store->Init(nullptr);
        projector = std::make_unique<CProjector>(*store);
        store->OnRegistered([this](const QString& path) { projector->MaskRegistered(path); });
        projector->OnNote([this](const QString& text) { notes << text; });
        mainWindow = std::make_unique<QWidget>();
        mainWindow->resize(300, 200);
        mainWindow->show();
        mainWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(mainWindow.get()));
        projector->KeepFocusOn(mainWindow.get());
    }
    void cleanup() {
        projector.reset();
        store.reset();
        mainWindow.reset();
    }

    void noneChangesNothing() {
        const QString path = Write("a.bmp", MaskFixtures::Mono(64, 32));
        QCOMPARE(store->AddMask(path), 1);
        QSignalSpy spy(projector.get(), &CProjector::presented);
        projector->ShowMask(path);
        projector->Blank();
        QCoreApplication::processEvents();
        QVERIFY(projector->Window() == nullptr);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(projector->Frames().BytesUsed(), 0);
    }

    void appearsOnTheChosenScreenWithoutTheFocus_data() {
        QTest::addColumn<CProjector::Mode>("mode");
        QTest::newRow("full screen") << CProjector::Mode::FullScreen;
        QTest::newRow("window") << CProjector::Mode::Window;
    }
    void appearsOnTheChosenScreenWithoutTheFocus() {
        QFETCH(CProjector::Mode, mode);
        QScreen* dmd = VirtualScreens::Named("DMD");
        projector->SetOutput(dmd, mode);
        CProjectorWindow* w = projector->Window();
        QVERIFY(w != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->screen(), dmd);
        QVERIFY(w->flags() & Qt::WindowDoesNotAcceptFocus);
        if (mode == CProjector::Mode::FullScreen) {
            QCOMPARE(w->geometry(), dmd->geometry());
            QVERIFY(w->flags() & Qt::FramelessWindowHint);
            QCOMPARE(w->windowStates(), Qt::WindowFullScreen);
        } else {
            QVERIFY(dmd->geometry().contains(w->geometry()));
            QVERIFY(w->geometry() != dmd->geometry());
        }
        QTRY_COMPARE(QGuiApplication::focusWindow(), mainWindow->windowHandle());
        // Black before the first MASK row.
        QImage black(w->size(), QImage::Format_RGB32);
        black.fill(Qt::black);
        QCOMPARE(Grab(), black);

        projector->SetOutput(nullptr, mode);
        QVERIFY(projector->Window() == nullptr);
    }

    void showsTheMaskPixelsCentred_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QImage>("mask");
        QTest::addColumn<bool>("cropped");
        QTest::newRow("one bit, odd margins") << "a.bmp" << MaskFixtures::Mono(101, 51) << false;
        QTest::newRow("one bit, the screen's size")
            << "b.bmp" << MaskFixtures::Mono(640, 400) << false;
        QTest::newRow("one bit, larger: its centre")
            << "c.bmp" << MaskFixtures::Mono(703, 457) << true;
        QTest::newRow("wider only") << "d.gif" << MaskFixtures::Mono(900, 40) << true;
        QTest::newRow("colours") << "e.bmp" << Colours(333, 222) << false;
        QTest::newRow("colours, larger, JPEG") << "f.jpg" << Colours(800, 500) << true;
    }
    void showsTheMaskPixelsCentred() {
        QFETCH(QString, file);
        QFETCH(QImage, mask);
        QFETCH(bool, cropped);
        QVERIFY(OnTheDevice());
        const QString path = Write(file, mask);
        Register(path);

        const CProjector::Presented frame = Step(path);
        QCOMPARE(frame.path, path);
        QVERIFY(!frame.late);
        QVERIFY(frame.swappedNs >= frame.stepNs);
        const QSize device = Device();
        // What the file decodes to (a JPEG's own pixels), 1:1 in device pixels.
        QCOMPARE(Grab(), Visible(Expected(QImage(path), device)));
        QCOMPARE(notes.size(), cropped ? 1 : 0);
        if (cropped) {
            QCOMPARE(notes[0], CProjector::CroppedText(*projector->Frames().Find(path), device));
        }

        // The run stops: black.
        const CProjector::Presented dark = Step(QString());
        QVERIFY(dark.path.isEmpty());
        QCOMPARE(Grab(), Visible(Expected(QImage(), device)));
    }

    // Registered a moment ago, not read yet: dark until it is, never the previous mask.
    void aMaskNotYetReadComesLate() {
        QVERIFY(OnTheDevice());
        const QString first = Write("a.bmp", MaskFixtures::Mono(64, 64));
        Register(first);
        Step(first);
        const QString second =
            Write("b.bmp", MaskFixtures::Mono(80, 30, qRgb(0, 0, 0), qRgb(0, 255, 0)));
        store->OnRegistered({});
        QCOMPARE(store->AddMask(second), 1);

        QSignalSpy spy(projector.get(), &CProjector::presented);
        projector->ShowMask(second);
        QVERIFY(spy.wait(5000));
        QCOMPARE(Grab(), Visible(Expected(QImage(), Device())));
        QTRY_COMPARE(spy.count(), 2);
        const auto late = qvariant_cast<CProjector::Presented>(spy.at(1).at(0));
        QCOMPARE(late.path, second);
        QVERIFY(late.late);
        QCOMPARE(Grab(), Visible(Expected(QImage(second), Device())));
    }

    void aFileWithoutAPictureShowsBlackAndSaysSo() {
        QVERIFY(OnTheDevice());
        const QString good = Write("a.bmp", MaskFixtures::Mono(64, 64));
        Register(good);
        Step(good);
        const QString path = dir.filePath("broken.bmp");
        QFile broken(path);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // No "BM" at its start: a cut-off bitmap never gets into the store.
        broken.write("not a bitmap");
        broken.close();
        Register(path);
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes[0], CProjector::NoPictureText(*projector->Frames().Find(path)));
        Step(path);
        QCOMPARE(Grab(), Visible(Expected(QImage(), Device())));
    }

    // A mask rewritten on disk (saved over by the editor) goes up as it now is.
    void aRewrittenMaskIsReadAgain() {
        QVERIFY(OnTheDevice());
        const QString path = Write("a.bmp", MaskFixtures::Mono(64, 64));
        Register(path);
        Step(path);
        const QDateTime before = QFileInfo(path).lastModified();
        QImage changed = MaskFixtures::Mono(64, 64).mirrored(true, false);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Saved over within one tick of the file system's clock: the same size and the same
        // modification time as the picture first read.
        QVERIFY(changed.save(&file, "BMP"));
        QVERIFY(file.setFileTime(before, QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(QFileInfo(path).lastModified(), before);
        QTRY_COMPARE(Grab(), Visible(Expected(changed, Device())));
    }

    // A registered mask cut off on disk goes up black and is named, never with the rows
    // the reader would make up for what is missing.
    void aMaskCutOffOnDiskShowsBlack() {
        QVERIFY(OnTheDevice());
        const QString path = Write("a.bmp", MaskFixtures::Mono(64, 64));
        Register(path);
        Step(path);
        const QByteArray whole = MaskFixtures::Bytes(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(whole.first(whole.size() - 100));
        file.close();
        QTRY_COMPARE(Grab(), Visible(Expected(QImage(), Device())));
        QVERIFY(!notes.isEmpty());
        QCOMPARE(notes.last(), CProjector::NoPictureText(*projector->Frames().Find(path)));
        QVERIFY(notes.last().contains(CMaskFile::Check(path).Reason()));
    }

    // Every mirror and turn, with offsets either way, on a mask with no symmetry: each
    // mask pixel on the one device pixel the optics send it to, and black elsewhere.
    void appliesTheOpticsExactly_data() {
        QTest::addColumn<QSize>("mask");
        QTest::addColumn<bool>("mirrorH");
        QTest::addColumn<bool>("mirrorV");
        QTest::addColumn<int>("turn");
        QTest::addColumn<QPoint>("offset");
        const struct {
            const char* name;
            QSize mask;
            bool h, v;
            int turn;
            QPoint offset;
        } rows[] = {
            {"none", {101, 51}, false, false, 0, {}},
            {"mirror left-right", {101, 51}, true, false, 0, {}},
            {"mirror top-bottom", {101, 51}, false, true, 0, {}},
            {"both mirrors", {101, 51}, true, true, 0, {}},
            {"90", {101, 51}, false, false, 90, {}},
            {"180", {101, 51}, false, false, 180, {}},
            {"270", {101, 51}, false, false, 270, {}},
            {"mirror, then 90", {101, 51}, true, false, 90, {}},
            {"mirror top-bottom, then 270", {101, 51}, false, true, 270, {}},
            {"offset right and down", {101, 51}, false, false, 0, {37, 12}},
            {"offset left and up", {101, 51}, false, false, 0, {-37, -12}},
            {"turned and offset", {101, 51}, true, false, 90, {-5, 9}},
            {"pushed partly off the device", {101, 51}, false, false, 180, {300, -190}},
            {"pushed wholly off", {101, 51}, false, false, 0, {700, 0}},
            {"larger than the device, turned", {300, 700}, false, false, 90, {}},
            {"larger, turned and offset into its cut parts",
             {300, 700},
             false,
             true,
             270,
             {-150, 40}},
            {"larger both ways, offset", {703, 457}, true, true, 0, {61, -29}},
        };
        for (const auto& r : rows) {
            QTest::newRow(r.name) << r.mask << r.h << r.v << r.turn << r.offset;
        }
    }
    void appliesTheOpticsExactly() {
        QFETCH(QSize, mask);
        QFETCH(bool, mirrorH);
        QFETCH(bool, mirrorV);
        QFETCH(int, turn);
        QFETCH(QPoint, offset);
        COpticsTransform optics;
        optics.mirrorH = mirrorH;
        optics.mirrorV = mirrorV;
        optics.quarterTurns = turn / 90;
        optics.offset = offset;
        projector->SetOptics(optics);
        QVERIFY(OnTheDevice());
        const QImage picture = MaskFixtures::Mono(mask.width(), mask.height());
        const QString path = Write("a.bmp", picture);
        Register(path);
        QCOMPARE(Step(path).path, path);
        QCOMPARE(Grab(), Visible(Through(picture, Device(), mirrorH, mirrorV, turn, offset)));

        // Changed with the mask on show: the device follows at once.
        projector->SetOptics({});
        projector->Frames().WaitForPrepared();
        QTRY_COMPARE(Grab(), Visible(Expected(picture, Device())));
    }

    // The optics as the settings keep them, and nothing else read back as optics.
    void theOpticsTextGoesBothWays_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("none") << "mirror=none turn=0 offset=0,0" << true;
        QTest::newRow("all") << "mirror=h,v turn=270 offset=-16384,16384" << true;
        QTest::newRow("a turn that is no quarter") << "mirror=h turn=45 offset=0,0" << false;
        QTest::newRow("beyond any device") << "mirror=v turn=90 offset=16385,0" << false;
        QTest::newRow("mirrors the other way round") << "mirror=v,h turn=0 offset=0,0" << false;
        QTest::newRow("junk after") << "mirror=none turn=0 offset=0,0 x" << false;
    }
    void theOpticsTextGoesBothWays() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<COpticsTransform> optics = COpticsTransform::FromText(text);
        QCOMPARE(optics.has_value(), valid);
        if (valid) {
            QCOMPARE(optics->Text(), text);
        }
    }

    // Each pattern's pixels, against what the pattern is: laid from the centre pixel at
    // the pitch, one pixel wide.
    void drawsEachCalibrationPattern_data() {
        using CalibrationPattern::Kind;
        QTest::addColumn<int>("kind");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("pitch");
        QTest::newRow("orientation") << int(Kind::Orientation) << QSize(640, 400) << 0;
        QTest::newRow("grid") << int(Kind::Grid) << QSize(640, 400) << 50;
        QTest::newRow("grid, odd size and pitch") << int(Kind::Grid) << QSize(101, 77) << 7;
        QTest::newRow("dots") << int(Kind::Dots) << QSize(640, 400) << 16;
        QTest::newRow("crosshairs") << int(Kind::Crosshairs) << QSize(640, 400) << 0;
        QTest::newRow("crosshairs, odd size") << int(Kind::Crosshairs) << QSize(101, 77) << 0;
        QTest::newRow("checkerboard") << int(Kind::Checkerboard) << QSize(640, 400) << 32;
        QTest::newRow("checkerboard, odd") << int(Kind::Checkerboard) << QSize(99, 61) << 10;
        QTest::newRow("white") << int(Kind::White) << QSize(64, 40) << 0;
        QTest::newRow("black") << int(Kind::Black) << QSize(64, 40) << 0;
    }
    void drawsEachCalibrationPattern() {
        using CalibrationPattern::Kind;
        QFETCH(int, kind);
        QFETCH(QSize, size);
        QFETCH(int, pitch);
        const QImage pattern = CalibrationPattern::Make(Kind(kind), size, pitch);
        QCOMPARE(pattern.size(), size);
        QCOMPARE(pattern.depth(), 1);
        const int cx = size.width() / 2;
        const int cy = size.height() / 2;
        const int arm = std::min(size.width(), size.height()) / 8;
        const int u = std::max(1, std::min(size.width(), size.height()) / 16);
        auto onLine = [pitch](int at, int centre) {
            return ((at - centre) % pitch + pitch) % pitch == 0;
        };
        auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        auto cross = [arm](int x, int y, int px, int py) {
            return (y == py && std::abs(x - px) <= arm) || (x == px && std::abs(y - py) <= arm);
        };
        int lit = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                bool expected = false;
                switch (Kind(kind)) {
                    case Kind::Orientation:
                        expected = (x < u && y < u) ||
                                   (x >= cx - 2 * u && y >= cy - 3 * u && y < cy + 3 * u &&
                                    (x < cx - u || (y < cy - 2 * u && x < cx + 2 * u) ||
                                     (y >= cy - u / 2 && y < cy - u / 2 + u && x < cx + u)));
                        break;
                    case Kind::Grid:
                        expected = onLine(x, cx) || onLine(y, cy);
                        break;
                    case Kind::Dots:
                        expected = onLine(x, cx) && onLine(y, cy);
                        break;
                    case Kind::Crosshairs:
                        expected = cross(x, y, cx, cy) || cross(x, y, 0, 0) ||
                                   cross(x, y, size.width() - 1, 0) ||
                                   cross(x, y, 0, size.height() - 1) ||
                                   cross(x, y, size.width() - 1, size.height() - 1);
                        break;
                    case Kind::Checkerboard:
                        expected = (floorDiv(x - cx, pitch) + floorDiv(y - cy, pitch)) % 2 == 0;
                        break;
                    case Kind::White:
                        expected = true;
                        break;
                    case Kind::Black:
                        break;
                }
                lit += expected ? 1 : 0;
                if ((pattern.pixelIndex(x, y) == 1) != expected) {
                    QFAIL(qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
                }
            }
        }
        // The centre pixel is lit on every pattern laid from it.
        if (Kind(kind) != Kind::Black && Kind(kind) != Kind::Orientation) {
            QCOMPARE(pattern.pixelIndex(cx, cy), 1);
        }
        QVERIFY(Kind(kind) == Kind::Black || lit > 0);

        // Saved as a mask: one bit a pixel, read back as drawn.
        const QString path = dir.filePath("pattern.bmp");
        QCOMPARE(CalibrationPattern::SaveAsMask(pattern, path), QString());
        QCOMPARE(MaskFixtures::BmpBitCount(path), 1);
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32),
                 pattern.convertToFormat(QImage::Format_RGB32));
    }

    void aPitchedPatternNeedsAPitch() {
        for (const auto kind : {CalibrationPattern::Kind::Grid, CalibrationPattern::Kind::Dots,
                                CalibrationPattern::Kind::Checkerboard}) {
            QVERIFY(CalibrationPattern::Make(kind, QSize(64, 64), 1).isNull());
            QVERIFY(CalibrationPattern::Make(kind, QSize(64, 64), -4).isNull());
        }
    }

    // A pattern stays on the device through the optics, as a mask of its size would,
    // until it is hidden or a run's next step takes its place.
    void aPatternStaysUntilHiddenOrAStep() {
        COpticsTransform optics;
        optics.mirrorH = true;
        optics.quarterTurns = 1;
        optics.offset = QPoint(7, -3);
        projector->SetOptics(optics);
        QVERIFY(OnTheDevice());
        QCOMPARE(projector->FieldSize(), Device().transposed());
        const QImage pattern = CalibrationPattern::Make(CalibrationPattern::Kind::Orientation,
                                                        projector->FieldSize(), 0);
        QSignalSpy spy(projector.get(), &CProjector::presented);
        projector->ShowPattern(pattern, "orientation");
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(qvariant_cast<CProjector::Presented>(spy.at(0).at(0)).path,
                 QString("pattern:orientation"));
        QVERIFY(projector->PatternShown());
        QCOMPARE(Grab(), Through(pattern, Device(), true, false, 90, QPoint(7, -3)));
        projector->HidePattern();
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(Grab(), Expected(QImage(), Device()));

        projector->ShowPattern(pattern, "orientation");
        QTRY_COMPARE(spy.count(), 3);
        const QString path = Write("a.bmp", MaskFixtures::Mono(64, 32));
        Register(path);
        QCOMPARE(Step(path).path, path);
        QVERIFY(!projector->PatternShown());
        QCOMPARE(Grab(),
                 Through(MaskFixtures::Mono(64, 32), Device(), true, false, 90, QPoint(7, -3)));
    }

    // The settings kept from one start to the next, and which screen they pick.
    void theSettingsFileKeepsTheChoiceAndEachOutputsOptics() {
        const QString path = dir.filePath("config/zelk-lite/projector.conf");
        COpticsTransform optics;
        optics.mirrorV = true;
        optics.quarterTurns = 3;
        optics.offset = QPoint(-12, 4);
        CProjectorSettings settings;
        const auto dmd = CProjectorSettings::Output::Of(*VirtualScreens::Named("DMD"));
        settings.SetOptics(dmd, optics);
        settings.SetOptics({"HDMI-2", "Acme", "DLP 6500"}, {});
        settings.SetChosen(dmd, true);
        QVERIFY(settings.Save(nullptr, path));

        const CProjectorSettings read = CProjectorSettings::Load(path);
        QCOMPARE(read.Chosen().has_value(), true);
        QVERIFY(*read.Chosen() == dmd);
        QVERIFY(read.ChosenInWindow());
        QVERIFY(read.OpticsOf(dmd) == optics);
        QVERIFY(read.OpticsOf({"DMD", "Other", "maker"}) == COpticsTransform());
        QCOMPARE(CProjectorSettings::Find(*read.Chosen()), VirtualScreens::Named("DMD"));
        QVERIFY(CProjectorSettings::Find({"HDMI-2", "Acme", "DLP 6500"}) == nullptr);

        // The bench's wiring wins over the dialog's choice.
        {
            const ScopedEnv wired("ZELK_PROJECTOR", "Bench");
            QCOMPARE(CProjectorSettings::Find(*read.Chosen()), VirtualScreens::Named("Bench"));
        }
        {
            const ScopedEnv wired("ZELK_PROJECTOR", "DMD: Acme DLP 6500");
            QVERIFY(CProjectorSettings::Find(*read.Chosen()) == nullptr);
            QCOMPARE(read.Chosen()->Text(), QString("DMD: Acme DLP 6500"));
        }

        // A file this program did not write gives nothing it cannot stand behind.
        QFile junk(path);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(
            "[chosen]\nname=DMD\x01\n[outputs]\nsize=1\n1\\name=DMD\n"
            "1\\optics=mirror=h turn=45 offset=0,0\n");
        junk.close();
        const CProjectorSettings odd = CProjectorSettings::Load(path);
        QVERIFY(!odd.Chosen().has_value());
        QVERIFY(odd.OpticsOf({"DMD", "", ""}) == COpticsTransform());
        QVERIFY(!CProjectorSettings::Load(dir.filePath("none.conf")).Chosen().has_value());
    }

    // The frame log and the bench hear a mask's name only for a frame that showed it: a
    // mask not read yet, one whose file gives no picture, and one cut off on disk while
    // it was up all go up black and name none. The bench hears each frame that showed a
    // mask once, by the number its step was given.
    void blackFramesNameNoMask() {
        const ScopedEnv logged("ZELK_PROJECTOR_LOG",
                               dir.filePath("black-frames.log").toLocal8Bit());
        std::vector<std::pair<std::uint64_t, qint64>> told;
        projector->OnPresented(
            [&](std::uint64_t frame, qint64 ns) { told.emplace_back(frame, ns); });
        QVERIFY(OnTheDevice());
        const QString good = Write("a.bmp", MaskFixtures::Mono(64, 64));
        Register(good);
        const CProjector::Presented shown = Step(good);
        QCOMPARE(shown.path, good);

        // Registered, then rewritten as nothing the reader knows.
        const QString broken = Write("b.bmp", MaskFixtures::Mono(32, 32));
        Register(broken);
        {
            QFile file(broken);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("BMnot a bitmap");
        }
        QTRY_VERIFY(projector->Frames().Find(broken) != nullptr &&
                    !projector->Frames().Find(broken)->error.isEmpty());
        QCOMPARE(Step(broken).path, QString());

        // Not read yet: black first, then the mask.
        const QString late = Write("c.bmp", MaskFixtures::Mono(80, 30));
        store->OnRegistered({});
        QCOMPARE(store->AddMask(late), 1);
        QSignalSpy spy(projector.get(), &CProjector::presented);
        std::uint64_t lateFrame = 0;
        std::thread bench([&] { lateFrame = projector->ShowMask(late); });
        bench.join();
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(qvariant_cast<CProjector::Presented>(spy.at(0).at(0)).path, QString());
        const auto lateShown = qvariant_cast<CProjector::Presented>(spy.at(1).at(0));
        QCOMPARE(lateShown.path, late);

        // Cut off on disk while it is up: the device goes black, naming nothing.
        spy.clear();
        const QByteArray whole = MaskFixtures::Bytes(late);
        {
            QFile file(late);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(whole.first(whole.size() - 40));
        }
        QVERIFY(spy.wait(5000));
        QCOMPARE(qvariant_cast<CProjector::Presented>(spy.at(0).at(0)).path, QString());

        const std::vector<std::pair<std::uint64_t, qint64>> expected = {
            {shown.step, shown.swappedNs}, {lateFrame, lateShown.swappedNs}};
        QCOMPARE(told, expected);
        projector->SetOutput(nullptr, CProjector::Mode::FullScreen);
        const QList<QByteArray> lines =
            MaskFixtures::Bytes(dir.filePath("black-frames.log")).split('\n');
        QCOMPARE(lines.size(), 6);
        const QByteArray named = "mask=" + QUrl::toPercentEncoding(good);
        QVERIFY(lines[0].endsWith(named));
        for (const int black : {1, 2, 4}) {
            QVERIFY2(lines[black].endsWith(" mask="), lines[black].constData());
        }
        QVERIFY(lines[3].endsWith("late=1 mask=" + QUrl::toPercentEncoding(late)));
    }

    // What the operator is told when a run gives up waiting for a mask's frame.
    void saysWhyAMaskIsNotUp() {
        QVERIFY(OnTheDevice());
        const QString good = Write("a.bmp", MaskFixtures::Mono(64, 64));
        Register(good);
        QCOMPARE(projector->WhyNotShown(good), QString());
        const QString unread = dir.filePath("unread.bmp");
        QCOMPARE(projector->WhyNotShown(unread),
                 QStringLiteral("the mask %1 was not read yet").arg(unread));
        const QString broken = Write("broken.bmp", MaskFixtures::Mono(32, 32));
        Register(broken);
        {
            QFile file(broken);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("BMnot a bitmap");
        }
        QTRY_VERIFY(!projector->WhyNotShown(broken).isEmpty());
        QVERIFY(projector->WhyNotShown(broken).startsWith(
            QStringLiteral("the mask %1 gives no picture (").arg(broken)));
        projector->SetOutput(nullptr, CProjector::Mode::FullScreen);
        QCOMPARE(projector->WhyNotShown(good),
                 QStringLiteral("the projector's screen is no longer chosen"));
    }

    // Masks are read on a core nothing else wants: the bench's steps and the window's
    // painting come first.
    void theMaskReaderRunsAtIdlePriority() {
        QVERIFY(OnTheDevice());
        Register(Write("a.bmp", MaskFixtures::Mono(64, 64)));
        const CMaskFrames::Scheduling worker = projector->Frames().WorkerScheduling();
        QVERIFY2(
            worker.policy == SCHED_IDLE || worker.nice == 19,
            qPrintable(QStringLiteral("policy %1, nice %2").arg(worker.policy).arg(worker.nice)));
    }

    // A dose test's feature cut off on disk would put a lit block the file never held in
    // every cell, each exposed at its dose.
    void aCutOffFeatureIsRefused() {
        const QString feature = Write("feature.bmp", MaskFixtures::Mono(300, 300));
        DoseTest::Plan plan;
        plan.feature = feature;
        QString error;
        QVERIFY(!DoseTest::Feature(plan, &error).isNull());
        const QByteArray whole = MaskFixtures::Bytes(feature);
        QFile file(feature);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(whole.first(3000));
        file.close();
        QVERIFY(DoseTest::Feature(plan, &error).isNull());
        QCOMPARE(error, QStringLiteral("Dose test: the feature feature.bmp cannot be read (%1).")
                            .arg(CMaskFile::Check(feature).Reason()));
        QVERIFY(DoseTest::WriteMasks(plan, dir.filePath("resin.log"), nullptr).startsWith(error));
    }

    void framesAreLogged() {
        const ScopedEnv logged("ZELK_PROJECTOR_LOG", dir.filePath("frames.log").toLocal8Bit());
        QVERIFY(OnTheDevice());
        const QString path = Write("a b.bmp", MaskFixtures::Mono(64, 64));
        Register(path);
        const CProjector::Presented shown = Step(path);
        const CProjector::Presented dark = Step(QString());
        projector->SetOutput(nullptr, CProjector::Mode::FullScreen);
        const QList<QByteArray> lines = MaskFixtures::Bytes(dir.filePath("frames.log")).split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("t_ns=%1 step_ns=%2 step=%3 late=0 mask=%4")
                               .arg(shown.swappedNs)
                               .arg(shown.stepNs)
                               .arg(shown.step)
                               .arg(QString::fromLatin1(QUrl::toPercentEncoding(path)))
                               .toUtf8());
        QVERIFY(lines[1].endsWith(" mask="));
        QVERIFY(lines[1].startsWith("t_ns=" + QByteArray::number(dark.swappedNs)));
    }
};

// Run with QT_SCALE_FACTOR=2 too, for a device whose pixels are not the window's.
int main(int argc, char** argv) {
    return VirtualScreens::RunBesideADevice<ProjectorTest>(argc, argv);
}

#include "ProjectorTest.moc"

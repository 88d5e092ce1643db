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
#include "projector/CProjector.h"
#include "projector/CProjectorWindow.h"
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

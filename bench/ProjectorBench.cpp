// How soon a MASK row's mask is on the projector: the real runner on the real bench thread
// with its timerfd service steps through rows of 1920 x 1080 one-bit masks; each step looks
// its mask up in the real store and hands the prepared frame to the real projector, whose
// window on a second offscreen screen draws it and flushes it. Figures per row time:
//
//   - the step's own time on the bench thread: the store's look-up alone (what a MASK row
//     cost before the projector) and with the projector's handover after it, beside what
//     a plain Qt queued post to a window costs the reference thread (both wake the window
//     thread, which is most of the handover's time);
//   - deadline to swap: from the step's scheduled start to the moment the frame's flush
//     returned, beside a reference on the same window thread: a SCHED_FIFO thread that
//     sleeps with clock_nanosleep to deadlines half a slot later and has a second window
//     draw a frame already in the screen's format (the wake, the post and the flush with
//     no mask to convert).
//
// On the offscreen platform a flush copies nothing to any display: it returns once the
// frame is in the platform's buffer, which is what a screen grab reads. On a real X11
// screen the same moment is when the frame has gone to the X server; scan-out follows at
// the display's next refresh.
//
// Then 500 MASK, UV ON, UV OFF rows of 10 ms with the shutter's wait for the mask: the
// UV row opens only once the projector has told the bench its frame is up. Figures: the
// MASK row's deadline to its frame's presentation, and that presentation to the open
// command's write on a pseudo-terminal, beside the reference window whose swap posts the
// same write to a SCHED_FIFO Qt thread. The window thread is kept busy (12 ms of work
// between its events, as a sort or a turn would), so that frames come after the UV row
// is due and every UV row waits. The goal: each p99 within 1.3 times the reference's.
//
//   projector_bench [--scale F] [--cpus N] [--x11] [--no-goals]
//
// --scale multiplies the rows (1000, 600 and 300 at 20, 50 and 100 ms: about 80 s; the
// 500 MASK and UV rows too); --cpus pins the process to the first N allowed CPUs (2 by
// default, as on the bench PC; 0 leaves it unpinned); --x11 runs on the display there is
// (xvfb-run -s "-screen 0 2200x800x24"), the projector and the reference as windows of
// 1024 x 768 side by side; --no-goals always exits 0. Exits 1 when a target is missed.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/BenchSupport.h"
#include "controls/CControlTexts.h"
#include "controls/CDriverOwner.h"
#include "controls/ControlId.h"
#include "masks/CDMDManager.h"
#include "masks/CxImage.h"
#include "masks/ImageType.h"
#include "platform/CBenchThread.h"
#include "platform/CLatestPost.h"
#include "projector/CProjector.h"
#include "projector/CProjectorWindow.h"
#include "sequence/CActionList.h"
#include "sequence/CRunnerDevices.h"
#include "sequence/CSequenceRunner.h"
#include "tests/projector/VirtualScreens.h"

namespace {

using namespace BenchSupport;

// 60 Hz: the frame is to be out within one refresh of its step.
constexpr double kRefreshMs = 1000.0 / 60.0;
constexpr double kStepTargetUs = 100.0;

// What the hub does with a MASK row, timed around each part.
class TimedDevices : public CRunnerDevices {
public:
    TimedDevices(CDMDManager& s, CProjector& p, CSequenceRunner*& r)
        : store(s), projector(p), runner(r) {}

    int ShowMask(const QString& path) override {
        // Whether the thread had to wait (a lock: a voluntary switch) or was pushed off
        // its CPU (an involuntary one) during the step tells a fault from a busy machine.
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        const Ns start = MonotonicNs();
        const int shown = store.ShowMask(path);
        const Ns looked = MonotonicNs();
        if (shown == 1) {
            projector.ShowMask(path);
        }
        const Ns end = MonotonicNs();
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        steps.push_back({NsOf(runner->NextDeadline()), looked - start, end - start,
                         after.ru_nvcsw > before.ru_nvcsw, after.ru_nivcsw > before.ru_nivcsw});
        return shown;
    }
    void ApplyUVText(const QString&) override {}
    void ApplyValveText(const QString&) override {}
    void ApplyPress(const QString&) override {}
    void RunStopped() override { projector.Blank(); }

    struct Step {
        Ns deadline, lookUpNs, withProjectorNs;
        bool waited, preempted;
    };
    std::vector<Step> steps;  // bench thread while a run is on

private:
    CDMDManager& store;
    CProjector& projector;
    CSequenceRunner*& runner;
};

struct Stats {
    double median = 0, p99 = 0, max = 0;
};

// A pseudo-terminal standing for the lamp's port, its other end drained by a thread: the
// open command is timed just after its write, as the lamp driver's is.
class Lamp {
public:
    Lamp() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            std::fprintf(stderr, "no pseudo-terminal\n");
            std::exit(2);
        }
        port = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        tcgetattr(port, &raw);
        cfmakeraw(&raw);
        tcsetattr(port, TCSANOW, &raw);
        drain = std::thread([this] {
            char buffer[256];
            while (::read(master, buffer, sizeof buffer) > 0) {
            }
        });
    }
    ~Lamp() {
        ::close(port);
        ::close(master);
        drain.join();
    }
    // CLOCK_MONOTONIC just after the write.
    Ns Write(const char* command) {
        [[maybe_unused]] const ssize_t n = ::write(port, command, std::strlen(command));
        return MonotonicNs();
    }

private:
    int master = -1;
    int port = -1;
    std::thread drain;
};

// The hub's part in a MASK and UV run: the mask to the store and the projector, the
// shutter's open held until the projector has told the bench the frame is up (posted to
// the bench thread, as the hub has it), the open written to the lamp's terminal.
class WaitingDevices : public CRunnerDevices {
public:
    WaitingDevices(CDMDManager& s, CProjector& p, CSequenceRunner*& r, Lamp& l)
        : store(s), projector(p), runner(r), lamp(l) {}

    int ShowMask(const QString& path) override {
        const int shown = store.ShowMask(path);
        if (shown == 1) {
            frame = projector.ShowMask(path);
            awaited = true;
            masks.push_back({frame, NsOf(runner->NextDeadline()), 0, false});
        }
        return shown;
    }
    bool OpensShutter(const QString& text) override { return text == u"ON"; }
    bool MaskOnDevice() override {
        if (awaited && projector.LastPresented() >= frame) {
            awaited = false;
        }
        return !awaited;
    }
    void WaitedForMask(int, CTimerService::Duration) override {
        ++waits;
        if (!masks.empty()) {
            masks.back().waited = true;
        }
    }
    void ApplyUVText(const QString& text) override {
        const bool open = text == u"ON";
        const Ns written = lamp.Write(open ? "S1\r" : "S0\r");
        if (open && !masks.empty()) {
            masks.back().openNs = written;
        }
    }
    void ApplyValveText(const QString&) override {}
    void ApplyPress(const QString&) override {}
    void RunStopped() override { projector.Blank(); }
    // Bench thread, posted from the window's presentation.
    void Presented(std::uint64_t shown, Ns ns) {
        presentedNs[shown] = ns;
        arrivedNs[shown] = MonotonicNs();
        if (shown == frame && awaited) {
            awaited = false;
            runner->MaskArrived();
        }
    }

    struct Mask {
        std::uint64_t frame;
        Ns deadline;
        Ns openNs;
        bool waited = false;
    };
    std::vector<Mask> masks;  // bench thread while a run is on
    std::map<std::uint64_t, Ns> presentedNs;
    std::map<std::uint64_t, Ns> arrivedNs;  // when the bench thread heard of it
    int waits = 0;

private:
    CDMDManager& store;
    CProjector& projector;
    CSequenceRunner*& runner;
    Lamp& lamp;
    std::uint64_t frame = 0;
    bool awaited = false;
};

// A reference writer: a plain Qt thread at SCHED_FIFO that writes what it is posted.
class ReferenceWriter : public QObject {
public:
    explicit ReferenceWriter(Lamp& l) : lamp(l) {}
    void Open(int i) { opens[std::size_t(i)] = lamp.Write("S1\r"); }
    std::vector<Ns> opens;

private:
    Lamp& lamp;
};

// Work on the window thread, as a sort or a turn of a picture keeps it busy, between its
// events: what comes to the window waits up to that long.
void BusyWindowUntil(const std::function<bool()>& done, Ns workNs) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const Ns until = MonotonicNs() + workNs;
        while (MonotonicNs() < until && !done()) {
        }
    }
}

Stats Of(std::vector<double> v) {
    if (v.empty()) {
        return {};
    }
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
    };
    return {at(0.5), at(0.99), v.back()};
}

// Masks that differ from each other everywhere, so every step changes the whole frame.
QImage Mask(int n) {
    QImage mask(1920, 1080, QImage::Format_Mono);
    mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    std::memset(mask.bits(), 0, size_t(mask.sizeInBytes()));
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x) {
            if ((x / (n + 2) + y / (n + 3)) % 2 == 0) {
                mask.setPixel(x, y, 1);
            }
        }
    }
    return mask;
}

}  // namespace

int main(int argc, char** argv) {
    bool goals = true;
    bool x11 = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-goals") == 0) {
            goals = false;
        } else if (std::strcmp(argv[i], "--x11") == 0) {
            x11 = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    argc = int(args.size());
    argv = args.data();
    const double scale = TakeOptions(argc, argv).scale;
    QTemporaryDir config;
    if (!x11) {
        VirtualScreens::Use(config, {{"Bench", 0, 1920, 1080}, {"DMD", 1920, 1920, 1080}});
    }
    QApplication app(argc, argv);
    QScreen* const deviceScreen =
        x11 ? QGuiApplication::screens().back() : VirtualScreens::Named("DMD");
    QScreen* const benchScreen =
        x11 ? QGuiApplication::screens().front() : VirtualScreens::Named("Bench");
    std::printf("platform %s, the device's screen %s\n",
                qPrintable(QGuiApplication::platformName()), qPrintable(deviceScreen->name()));

    QTemporaryDir masksDir;
    PrintingOwner owner;
    CDMDManager store;
    store.Init(&owner);
    CProjector projector(store);
    store.OnRegistered([&](const QString& path) { projector.MaskRegistered(path); });
    projector.SetOutput(deviceScreen,
                        x11 ? CProjector::Mode::Window : CProjector::Mode::FullScreen);
    constexpr int kMasks = 20;
    QStringList paths;
    for (int n = 0; n < kMasks; ++n) {
        CxImage file;
        file.SetImage(Mask(n));
        paths << masksDir.filePath(QStringLiteral("m%1.bmp").arg(n));
        if (!file.Save(paths.back(), ImageType::Bmp) || store.AddMask(paths.back()) != 1) {
            std::fprintf(stderr, "cannot write the masks\n");
            return 2;
        }
    }
    projector.Frames().WaitForPrepared();
    QCoreApplication::processEvents();

    // The reference window on the operator's screen, with a frame ready to copy.
    CProjectorWindow reference;
    reference.setScreen(benchScreen);
    // On one X screen, beside the projector's window and of its size.
    reference.setGeometry(x11 ? QRect(projector.Window()->geometry().topRight() + QPoint(40, 0),
                                      projector.Window()->size())
                              : benchScreen->geometry());
    reference.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    reference.setVisible(true);
    auto readyFrame = std::make_shared<CMaskFrames::Frame>();
    readyFrame->image = Mask(1).convertToFormat(QImage::Format_RGB32);
    // The reference's frame i, once posted, and when each went out; a repaint of the
    // window on its own (an expose) is no frame.
    std::vector<Ns> referenceSwaps;
    int referencePending = -1;
    QObject::connect(&reference, &CProjectorWindow::swapped, [&](qint64 ns) {
        if (referencePending >= 0 && std::size_t(referencePending) < referenceSwaps.size()) {
            referenceSwaps[std::size_t(referencePending)] = ns;
        }
        referencePending = -1;
    });

    // Both windows on screen and drawn once, as the projector's is long before a run.
    while (!reference.isExposed() || !projector.Window()->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    reference.Present(readyFrame);
    projector.Window()->Present(nullptr);
    referenceSwaps.clear();

    CControlTexts controls;
    CActionList list;
    CSequenceRunner* runnerPointer = nullptr;
    TimedDevices devices(store, projector, runnerPointer);
    CSequenceRunner runner(controls, list, devices);
    runnerPointer = &runner;
    CBenchThread bench;
    bench.Start();
    std::printf("bench thread: %s\n", qPrintable(bench.SchedulingNote()));
    bench.Call([&] { runner.Attach(&bench.Timers()); });

    std::vector<CProjector::Presented> presented;
    QObject::connect(&projector, &CProjector::presented,
                     [&](const CProjector::Presented& p) { presented.push_back(p); });

    struct Run {
        int ms;
        int rows;
    };
    const Run runs[] = {{20, 1000}, {50, 600}, {100, 300}};
    bool met = true;
    std::printf("\n%4s %5s | %-32s | %-32s | %-26s | %-26s | %s\n", "ms", "rows",
                "step us, look-up: med p99 max", "step us, +projector: med p99 max",
                "deadline->swap ms: med p99 max", "reference: med p99 max", "p99 ratio");
    for (const Run& run : runs) {
        const int rows = std::max(10, int(run.rows * scale));
        QList<CActionList::Row> rowList;
        for (int i = 0; i < rows; ++i) {
            CActionList::Row row;
            const QString& path = paths[i % kMasks];
            row.cells = {QString::number(i + 1), "MASK", path.section('/', -1),
                         QString::number(run.ms), path};
            row.checked = true;
            rowList.append(row);
        }
        list.ReplaceAll(rowList);
        controls.SetText(ControlId::Cycles, QStringLiteral("1"));
        devices.steps.clear();
        devices.steps.reserve(size_t(rows));
        presented.clear();
        referenceSwaps.assign(size_t(rows), 0);

        Ns first = 0;
        QSemaphore started;
        bench.Post([&] {
            runner.OnActionRun();
            first = NsOf(runner.NextDeadline());
            started.release();
        });
        started.acquire();

        // The reference sleeps to the runner's deadlines moved by half a slot, so the two
        // never reach the window thread at the same moment.
        std::vector<Ns> referenceWakes;
        referenceWakes.reserve(size_t(rows));
        // What a plain Qt queued post to the window costs a real-time thread, for the step.
        std::vector<double> referencePosts;
        referencePosts.reserve(size_t(rows));
        QString referenceNote;
        std::thread referenceThread([&] {
            referenceNote = SetFifo(50);
            Ns deadline = first + Ns(run.ms) * 500'000;
            for (int i = 0; i < rows; ++i, deadline += Ns(run.ms) * 1'000'000) {
                const timespec ts{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
                }
                referenceWakes.push_back(deadline);
                const Ns posting = MonotonicNs();
                QMetaObject::invokeMethod(
                    &reference,
                    [&, i] {
                        referencePending = i;
                        reference.Present(readyFrame);
                    },
                    Qt::QueuedConnection);
                referencePosts.push_back(double(MonotonicNs() - posting) / 1e3);
            }
        });

        // Until the run's end has darkened the device.
        QEventLoop loop;
        QObject::connect(&projector, &CProjector::presented, &loop,
                         [&](const CProjector::Presented& p) {
                             if (p.path.isEmpty()) {
                                 loop.quit();
                             }
                         });
        loop.exec();
        referenceThread.join();
        QCoreApplication::processEvents();

        std::vector<double> lookUp, withProjector, swap, referenceSwap;
        int waited = 0;
        int preempted = 0;
        for (const auto& s : devices.steps) {
            lookUp.push_back(double(s.lookUpNs) / 1e3);
            withProjector.push_back(double(s.withProjectorNs) / 1e3);
            waited += s.waited ? 1 : 0;
            preempted += s.preempted ? 1 : 0;
        }
        // Steps are counted over the whole benchmark; the run's last is the Blank at its end.
        int missing = 0;
        const quint64 base = presented.back().step - devices.steps.size() - 1;
        std::vector<Ns> swappedAt(devices.steps.size(), 0);
        for (const auto& p : presented) {
            if (!p.path.isEmpty() && p.step > base && p.step <= base + devices.steps.size()) {
                swappedAt[p.step - base - 1] = p.swappedNs;
            }
        }
        // A frame that never went out (a later step's came first) counts as never.
        constexpr double kNever = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < devices.steps.size(); ++i) {
            missing += swappedAt[i] == 0 ? 1 : 0;
            swap.push_back(swappedAt[i] == 0
                               ? kNever
                               : double(swappedAt[i] - devices.steps[i].deadline) / 1e6);
        }
        for (std::size_t i = 0; i < referenceWakes.size(); ++i) {
            referenceSwap.push_back(referenceSwaps[i] == 0
                                        ? kNever
                                        : double(referenceSwaps[i] - referenceWakes[i]) / 1e6);
        }
        const Stats l = Of(lookUp), w = Of(withProjector), s = Of(swap), r = Of(referenceSwap);
        std::printf(
            "%4d %5zu | %9.1f %9.1f %11.1f | %9.1f %9.1f %11.1f | %7.2f %7.2f %9.2f | %7.2f %7.2f "
            "%9.2f | %.2f\n",
            run.ms, devices.steps.size(), l.median, l.p99, l.max, w.median, w.p99, w.max, s.median,
            s.p99, s.max, r.median, r.p99, r.max, r.p99 > 0 ? s.p99 / r.p99 : 0.0);
        const Stats q = Of(referencePosts);
        std::printf("     the reference thread's Qt post to its window, us: %.1f %.1f %.1f\n",
                    q.median, q.p99, q.max);
        if (missing > 0) {
            std::printf("     %d of the frames never went out: a later step's came first\n",
                        missing);
        }
        std::printf(
            "     steps that waited for a lock: %d; pushed off their CPU: %d; reference "
            "thread: %s\n",
            waited, preempted, qPrintable(referenceNote));
        std::fflush(stdout);
        met = met && w.p99 < kStepTargetUs && s.p99 < kRefreshMs;
    }
    std::printf(
        "\ntargets: the step under %.1f us at p99, the swap within %.1f ms of the "
        "deadline at p99: %s\n",
        kStepTargetUs, kRefreshMs, met ? "met" : "MISSED");
    bench.Call([&] { runner.Shutdown(); });

    // MASK, UV ON, UV OFF: the open waits for the mask's frame.
    Lamp lamp;
    Lamp referenceLamp;
    CSequenceRunner* uvRunnerPointer = nullptr;
    WaitingDevices uv(store, projector, uvRunnerPointer, lamp);
    CSequenceRunner uvRunner(controls, list, uv);
    uvRunnerPointer = &uvRunner;
    bench.Call([&] { uvRunner.Attach(&bench.Timers()); });
    // As the hub hears of a frame: a lock-free slot the bench thread owns.
    using Told = std::pair<std::uint64_t, Ns>;
    std::unique_ptr<CLatestPost<Told>> told;
    bench.Call([&] {
        told = std::make_unique<CLatestPost<Told>>(
            [&uv](Told& t) { uv.Presented(t.first, t.second); });
    });
    projector.OnPresented([&](std::uint64_t frame, qint64 ns) { told->Post({frame, ns}); });
    const int pairs = std::max(20, int(500 * scale));
    QList<CActionList::Row> uvRows;
    for (int i = 0; i < pairs; ++i) {
        const QString& path = paths[i % kMasks];
        for (const auto& [kind, name, d] : {std::tuple{"MASK", path.section('/', -1), path},
                                            std::tuple{"UV", QString("ON"), QString()},
                                            std::tuple{"UV", QString("OFF"), QString()}}) {
            CActionList::Row row;
            row.cells = {QString::number(uvRows.size() + 1), kind, name, QStringLiteral("10"), d};
            row.checked = true;
            uvRows.append(row);
        }
    }
    list.ReplaceAll(uvRows);

    QThread writerThread;
    ReferenceWriter writer(referenceLamp);
    writer.opens.assign(std::size_t(pairs), 0);
    writer.moveToThread(&writerThread);
    writerThread.start();
    QString writerNote;
    QMetaObject::invokeMethod(
        &writer, [&] { writerNote = SetFifo(50); }, Qt::BlockingQueuedConnection);
    referenceSwaps.assign(std::size_t(pairs), 0);
    int uvPending = -1;
    QObject::connect(&reference, &CProjectorWindow::swapped, &reference, [&](qint64) {
        if (uvPending >= 0 && uvPending < pairs) {
            const int i = uvPending;
            QMetaObject::invokeMethod(
                &writer, [&writer, i] { writer.Open(i); }, Qt::QueuedConnection);
        }
        uvPending = -1;
    });

    Ns first = 0;
    QSemaphore started;
    bench.Post([&] {
        uvRunner.OnActionRun();
        first = NsOf(uvRunner.NextDeadline());
        started.release();
    });
    started.acquire();
    std::vector<Ns> referenceWakes;
    referenceWakes.reserve(std::size_t(pairs));
    std::atomic<bool> referenceDone = false;
    std::thread referenceThread([&] {
        SetFifo(50);
        // A pair's slots are 30 ms; the reference's frames go half way between the runner's.
        Ns deadline = first + 15'000'000;
        for (int i = 0; i < pairs; ++i, deadline += 30'000'000) {
            const timespec ts{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
            referenceWakes.push_back(deadline);
            QMetaObject::invokeMethod(
                &reference,
                [&, i] {
                    referencePending = i;
                    uvPending = i;
                    reference.Present(readyFrame);
                },
                Qt::QueuedConnection);
        }
        referenceDone = true;
    });
    std::atomic<bool> uvDone = false;
    QObject::connect(&projector, &CProjector::presented, [&](const CProjector::Presented& p) {
        if (p.path.isEmpty() && uv.masks.size() >= std::size_t(pairs)) {
            uvDone = true;
        }
    });
    BusyWindowUntil([&] { return uvDone && referenceDone; }, 12'000'000);
    referenceThread.join();
    QCoreApplication::processEvents();
    projector.OnPresented({});
    bench.Call([&] {
        uvRunner.Shutdown();
        told.reset();
    });
    QMetaObject::invokeMethod(
        &writer, [] {}, Qt::BlockingQueuedConnection);
    writerThread.quit();
    writerThread.wait();

    // The open of a UV row that waited follows the frame's presentation; one that did not
    // wait opens on its schedule, after the frame by the margin its slot left.
    std::vector<double> toPresented, toOpen, toBench, margin, refToSwap, refToOpen;
    int openedEarly = 0;
    int neverPresented = 0;
    for (const auto& m : uv.masks) {
        const auto it = uv.presentedNs.find(m.frame);
        if (it == uv.presentedNs.end()) {
            ++neverPresented;
            continue;
        }
        toPresented.push_back(double(it->second - m.deadline) / 1e6);
        if (m.openNs != 0) {
            openedEarly += m.openNs < it->second ? 1 : 0;
            (m.waited ? toOpen : margin).push_back(double(m.openNs - it->second) / 1e6);
            if (m.waited) {
                toBench.push_back(double(uv.arrivedNs[m.frame] - it->second) / 1e6);
            }
        }
    }
    for (std::size_t i = 0; i < referenceWakes.size(); ++i) {
        if (referenceSwaps[i] != 0) {
            refToSwap.push_back(double(referenceSwaps[i] - referenceWakes[i]) / 1e6);
            if (writer.opens[i] != 0) {
                refToOpen.push_back(double(writer.opens[i] - referenceSwaps[i]) / 1e6);
            }
        }
    }
    const Stats dp = Of(toPresented), po = Of(toOpen), rs = Of(refToSwap), ro = Of(refToOpen);
    const double presentedRatio = rs.p99 > 0 ? dp.p99 / rs.p99 : 0.0;
    const double openRatio = ro.p99 > 0 ? po.p99 / ro.p99 : 0.0;
    std::printf("\n%d MASK, UV ON, UV OFF rows of 10 ms, the window busy 12 ms at a time:\n",
                pairs);
    std::printf(
        "  deadline->presented ms: med %.3f p99 %.3f max %.3f | reference: med %.3f p99 %.3f "
        "max %.3f | p99 ratio %.2f\n",
        dp.median, dp.p99, dp.max, rs.median, rs.p99, rs.max, presentedRatio);
    std::printf(
        "  presented->open ms, rows that waited: med %.3f p99 %.3f max %.3f | reference: med %.3f "
        "p99 %.3f "
        "max %.3f | p99 ratio %.2f\n",
        po.median, po.p99, po.max, ro.median, ro.p99, ro.max, openRatio);
    const Stats mg = Of(margin);
    const Stats tb = Of(toBench);
    std::printf("  of which presented->the bench thread hears of it: med %.3f p99 %.3f max %.3f\n",
                tb.median, tb.p99, tb.max);
    std::printf(
        "  UV rows that waited: %d of %zu (the others opened on their schedule, %.3f ms median "
        "after their frame); opens before their frame: %d; frames never presented: %d; "
        "reference writer: %s\n",
        uv.waits, toOpen.size() + margin.size(), mg.median, openedEarly, neverPresented,
        qPrintable(writerNote));
    const bool uvMet = openedEarly == 0 && presentedRatio <= 1.3 && openRatio <= 1.3;
    std::printf("target: no open before its frame, each p99 within 1.3 times the reference's: %s\n",
                uvMet ? "met" : "MISSED");
    bench.Stop();
    return !goals || (met && uvMet) ? 0 : 1;
}

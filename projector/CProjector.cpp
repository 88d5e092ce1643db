#include "projector/CProjector.h"

#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <cstdio>

#include "masks/CDMDManager.h"
#include "projector/CProjectorWindow.h"
#include "ui/CPrompts.h"

namespace {

qint64 MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The largest window that trying a sequence on one monitor takes at first, in device
// pixels: the usual size of an evaluation board's mirror array.
constexpr QSize kTrialWindow(1024, 768);

// Minutes of frames at the device's 60 Hz should the disk stall.
constexpr std::size_t kLogQueueBytes = 256 * 1024;

}  // namespace

CProjector::CProjector(CDMDManager& s, QObject* parent) : QObject(parent), store(s) {
    connect(&frames, &CMaskFrames::prepared, this, &CProjector::OnPrepared);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &CProjector::OnFocusWindow);
    connect(qApp, &QGuiApplication::screenRemoved, this, &CProjector::OnScreenRemoved);
    connect(qApp, &QGuiApplication::screenAdded, this, &CProjector::OnScreenAdded);
}

CProjector::~CProjector() {
    active = false;
}

void CProjector::KeepFocusOn(QWidget* mainWindow) {
    focusOwner = mainWindow;
}

void CProjector::SetOutput(QScreen* chosen, Mode chosenMode) {
    active = false;
    if (window != nullptr) {
        // Whatever the old window still says must not undo this choice.
        disconnect(window.get(), nullptr, this, nullptr);
    }
    window.reset();
    awaitingSwap = false;
    waitingForFrame = false;
    noted.clear();
    patternShown = false;
    screen = chosen;
    mode = chosenMode;
    log.reset();
    if (chosen == nullptr) {
        screenSize = QSize();
        frames.SetScreenSize(QSize());
        emit outputChanged();
        return;
    }
    missing.reset();
    window = std::make_unique<CProjectorWindow>();
    connect(window.get(), &CProjectorWindow::swapped, this, &CProjector::OnSwapped);
    // Closing the trial window is choosing "None"; the window is not deleted inside its
    // own event.
    connect(
        window.get(), &CProjectorWindow::closedByOperator, this,
        [this] { SetOutput(nullptr, mode); }, Qt::QueuedConnection);
    window->setScreen(chosen);
    if (mode == Mode::FullScreen) {
        window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::WindowStaysOnTopHint);
        window->setGeometry(chosen->geometry());
        // Not showFullScreen(): that asks for the focus as well.
        window->setWindowStates(Qt::WindowFullScreen);
    } else {
        window->setFlags(Qt::Window | Qt::WindowDoesNotAcceptFocus);
        window->setTitle(QStringLiteral("DMD ") + chosen->name());
        const qreal ratio = chosen->devicePixelRatio();
        const QSize device = (QSizeF(chosen->geometry().size()) * ratio).toSize();
        const QSize logical = (QSizeF(kTrialWindow.boundedTo(device * 3 / 4)) / ratio).toSize();
        window->setGeometry(QRect(chosen->availableGeometry().topLeft() + QPoint(40, 40), logical));
    }

    const QByteArray logPath = qgetenv("ZELK_PROJECTOR_LOG");
    if (!logPath.isEmpty()) {
        log = std::make_unique<CLogWriter>("projector frame log", kLogQueueBytes);
        log->Open(logPath);
    }
    window->SetOptics(optics);
    window->setVisible(true);
    // The scale the window got once it exists, which is what its pixels follow.
    screenSize = (QSizeF(chosen->geometry().size()) * window->devicePixelRatio()).toSize();
    PrepareAll();
    active = true;
    emit outputChanged();
}

void CProjector::PrepareAll() {
    frames.SetScreenSize(optics.Reach(screenSize));
    for (const QString& path : store.Paths()) {
        frames.Prepare(path);
    }
}

void CProjector::SetOptics(const COpticsTransform& chosen) {
    if (chosen == optics) {
        return;
    }
    const bool reachChanged = chosen.Reach(screenSize) != optics.Reach(screenSize);
    optics = chosen;
    if (window != nullptr) {
        window->SetOptics(optics);
        if (reachChanged) {
            PrepareAll();
        }
    }
    emit outputChanged();
}

QSize CProjector::FieldSize() const {
    return optics.quarterTurns % 2 == 0 ? screenSize : screenSize.transposed();
}

void CProjector::Restore(const CProjectorSettings& settings) {
    kept = settings;
    const std::optional<CProjectorSettings::Output> chosen = settings.Chosen();
    mode = settings.ChosenInWindow() ? Mode::Window : Mode::FullScreen;
    if (!chosen) {
        return;
    }
    QScreen* found = CProjectorSettings::Find(*chosen);
    if (found == nullptr) {
        SetMissing(chosen);
        return;
    }
    SetOptics(settings.OpticsOf(CProjectorSettings::Output::Of(*found)));
    SetOutput(found, settings.ChosenInWindow() ? Mode::Window : Mode::FullScreen);
}

void CProjector::SetMissing(const std::optional<CProjectorSettings::Output>& output) {
    missing = output;
    runWithoutOutputAllowed = false;
    if (missing) {
        noted.remove(QStringLiteral("missing"));
        Note(QStringLiteral("missing"), MissingText(*missing));
    }
    emit outputChanged();
}

bool CProjector::MayRunWithoutOutput(CPrompts& prompts) {
    if (!missing || screen != nullptr || runWithoutOutputAllowed) {
        return true;
    }
    runWithoutOutputAllowed = prompts.Ask(RunWithoutOutputQuestion(*missing));
    return runWithoutOutputAllowed;
}

QString CProjector::MissingText(const CProjectorSettings::Output& output) {
    return QStringLiteral(
               "Projector: the screen %1 chosen before is not connected; masks are not "
               "projected until it is, or another is chosen.")
        .arg(output.Text());
}

QString CProjector::RunWithoutOutputQuestion(const CProjectorSettings::Output& output) {
    return QStringLiteral(
               "The projector's screen %1 is not connected: the masks of this list will not "
               "be projected.\nRun with no projector?")
        .arg(output.Text());
}

bool CProjector::ShowPattern(const QImage& pattern, const QString& name) {
    if (window == nullptr || RunActive()) {
        return false;
    }
    auto frame = std::make_shared<CMaskFrames::Frame>();
    frame->image = pattern;
    frame->maskSize = pattern.size();
    patternShown = true;
    // A step of its own, so that a step the bench posted before is not put up over it.
    Put({lastStep.fetch_add(1) + 1, MonotonicNs(), QStringLiteral("pattern:") + name, false},
        frame);
    return true;
}

void CProjector::HidePattern() {
    if (window == nullptr || !patternShown) {
        return;
    }
    patternShown = false;
    Put({lastStep.fetch_add(1) + 1, MonotonicNs(), QString(), false}, nullptr);
}

void CProjector::MaskRegistered(const QString& path) {
    frames.Prepare(path);
}

std::uint64_t CProjector::ShowMask(const QString& path) {
    return active.load(std::memory_order_acquire) ? Post(path) : 0;
}

void CProjector::Blank() {
    if (active.load(std::memory_order_acquire)) {
        Post(QString());
    }
}

std::uint64_t CProjector::Post(const QString& path) {
    Shown shown{lastStep.fetch_add(1) + 1, MonotonicNs(), path, false};
    mail.Post({shown, path.isEmpty() ? nullptr : frames.Find(path)});
    return shown.step;
}

QString CProjector::WhyNotShown(const QString& path) {
    if (!active.load(std::memory_order_acquire)) {
        // The screen went away during the row, or the operator chose "None".
        return QStringLiteral("the projector's screen is no longer chosen");
    }
    const CMaskFrames::FramePtr frame = frames.Find(path);
    if (frame == nullptr) {
        return QStringLiteral("the mask %1 was not read yet").arg(path);
    }
    if (!frame->error.isEmpty()) {
        return QStringLiteral("the mask %1 gives no picture (%2)").arg(path, frame->error);
    }
    return {};
}

void CProjector::Present(const Shown& shown, const CMaskFrames::FramePtr& frame) {
    // A later step is already on its way (the bench posted again meanwhile): its frame is
    // the one to show.
    if (window == nullptr || shown.step != lastStep.load()) {
        return;
    }
    waitingForFrame = false;
    patternShown = false;
    if (!shown.path.isEmpty() && frame == nullptr) {
        // Not read yet (a mask registered a moment ago, or one pushed out of memory): the
        // device stays dark until it is, never showing the previous row's mask.
        waiting = shown;
        waiting.late = true;
        waitingForFrame = true;
        frames.Prepare(shown.path);
    }
    Put(shown, frame);
}

void CProjector::Put(const Shown& shown, const CMaskFrames::FramePtr& frame) {
    awaiting = shown;
    awaitingSwap = true;
    awaitingPicture = frame != nullptr && !frame->image.isNull();
    window->Present(frame);
}

void CProjector::OnPrepared(const QString& path) {
    const CMaskFrames::FramePtr frame = frames.Find(path);
    if (frame == nullptr || window == nullptr) {
        return;
    }
    if (!frame->error.isEmpty()) {
        Note(QStringLiteral("error ") + path, NoPictureText(*frame));
    } else if (frame->cropped) {
        Note(QStringLiteral("cropped ") + path, CroppedText(*frame, screenSize));
    }
    if (waitingForFrame && waiting.path == path && waiting.step == lastStep.load()) {
        waitingForFrame = false;
        Put(waiting, frame);
    } else if (window->Current() != nullptr && window->Current()->path == path &&
               window->Current() != frame) {
        // The file on show was rewritten: the device shows what the file now holds.
        Put(awaiting, frame);
    }
}

void CProjector::OnSwapped(qint64 ns) {
    if (!awaitingSwap) {
        return;  // a repaint of the same frame (the window uncovered, say)
    }
    awaitingSwap = false;
    // A black frame names no mask, whatever its step asked for: the log and the record
    // say what the sample saw.
    const Presented frame{awaiting.step, awaiting.stepNs, ns,
                          awaitingPicture ? awaiting.path : QString(), awaiting.late};
    // The bench first: a UV row may be waiting for this frame to open the shutter.
    if (awaitingPicture) {
        presentedStep.store(frame.step, std::memory_order_release);
        if (presentedHandler) {
            presentedHandler(frame.step, frame.swappedNs);
        }
    }
    Log(frame);
    emit presented(frame);
}

void CProjector::OnFocusWindow(QWindow* focused) {
    if (window != nullptr && focused == window.get() && focusOwner != nullptr) {
        focusOwner->activateWindow();
    }
}

void CProjector::OnScreenRemoved(QScreen* removed) {
    if (removed == screen.data() && window != nullptr) {
        const QString name = removed->name();
        const CProjectorSettings::Output output = CProjectorSettings::Output::Of(*removed);
        kept.SetOptics(output, optics);
        // Left alone, the full-screen window would move over the main window.
        SetOutput(nullptr, mode);
        Note(QStringLiteral("removed ") + name,
             QStringLiteral("Projector: the screen %1 went away; the projector is set to None.")
                 .arg(name));
        // A run of MASK rows asks again, and the screen is taken back once it returns.
        SetMissing(output);
    }
}

void CProjector::OnScreenAdded(QScreen* added) {
    if (missing && screen == nullptr && missing->IsOf(*added)) {
        SetOptics(kept.OpticsOf(CProjectorSettings::Output::Of(*added)));
        SetOutput(added, mode);
    }
}

void CProjector::Note(const QString& key, const QString& text) {
    if (noted.contains(key)) {
        return;
    }
    noted.insert(key);
    std::fprintf(stderr, "%s\n", qPrintable(text));
    if (note) {
        note(text);
    }
}

void CProjector::Log(const Presented& frame) {
    if (!log) {
        return;
    }
    const QByteArray line = QStringLiteral("t_ns=%1 step_ns=%2 step=%3 late=%4 mask=%5\n")
                                .arg(frame.swappedNs)
                                .arg(frame.stepNs)
                                .arg(frame.step)
                                .arg(frame.late ? 1 : 0)
                                .arg(QString::fromLatin1(QUrl::toPercentEncoding(frame.path)))
                                .toUtf8();
    log->Write(line);
}

QString CProjector::CroppedText(const CMaskFrames::Frame& frame, const QSize& screen) {
    return QStringLiteral(
               "Projector: the mask %1 (%2 x %3) is larger than the screen (%4 x %5); "
               "its centre is shown.")
        .arg(frame.path)
        .arg(frame.maskSize.width())
        .arg(frame.maskSize.height())
        .arg(screen.width())
        .arg(screen.height());
}

QString CProjector::NoPictureText(const CMaskFrames::Frame& frame) {
    return QStringLiteral("Projector: the mask %1 gives no picture (%2); its rows show black.")
        .arg(frame.path, frame.error);
}

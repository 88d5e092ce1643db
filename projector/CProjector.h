#pragma once

#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "masks/CMaskProjector.h"
#include "platform/CLatestPost.h"
#include "platform/CLogWriter.h"
#include "projector/CMaskFrames.h"
#include "projector/COpticsTransform.h"
#include "projector/CProjectorSettings.h"

class CDMDManager;
class CPrompts;
class CProjectorWindow;
class QWindow;

// The projector: MASK rows put their masks on the micromirror device, which the computer
// sees as one more screen. With no screen chosen ("None", as at every start) it does
// nothing at all.
//
// A step's ShowMask or Blank on the bench thread looks the prepared frame up, swaps it into
// a lock-free slot for the window thread and wakes it, then returns; it never waits for a
// decoder, a lock the window holds, or the screen. The window thread draws the newest
// frame at once (one it had not taken yet is dropped) and notes when it went out.
class CProjector : public QObject, public CMaskProjector {
    Q_OBJECT
public:
    enum class Mode {
        FullScreen,  // frameless, the whole chosen screen
        Window,      // an ordinary window, to try a sequence on one monitor
    };
    Q_ENUM(Mode)

    // One frame that went to the screen.
    struct Presented {
        quint64 step = 0;      // counts ShowMask and Blank calls from 1
        qint64 stepNs = 0;     // CLOCK_MONOTONIC at the call, on the bench thread
        qint64 swappedNs = 0;  // CLOCK_MONOTONIC just after the flush, on the window thread
        QString path;          // "" when black, whatever the step asked for
        bool late = false;     // the mask was not prepared when its step came
    };

    // store lists the masks to prepare when a screen is chosen.
    explicit CProjector(CDMDManager& store, QObject* parent = nullptr);
    ~CProjector() override;

    // Window thread. null is "None": the window closes, every frame is dropped.
    void SetOutput(QScreen* screen, Mode mode);
    QScreen* Screen() const { return screen; }
    Mode OutputMode() const { return mode; }
    CProjectorWindow* Window() const { return window.get(); }
    CMaskFrames& Frames() { return frames; }

    // Window thread. The optics of the chosen screen; the frames are prepared anew when
    // what can reach the device changes.
    void SetOptics(const COpticsTransform& optics);
    const COpticsTransform& Optics() const { return optics; }

    // Window thread. The output kept from the last start (CProjectorSettings): chosen with
    // its optics when it is connected, else missing until it is, or until the operator
    // chooses in the dialog.
    void Restore(const CProjectorSettings& settings);
    // The kept output that is not connected, if any.
    const std::optional<CProjectorSettings::Output>& Missing() const { return missing; }
    void SetMissing(const std::optional<CProjectorSettings::Output>& output);
    // Before a run of MASK rows: while the kept output is missing, asks the operator once
    // whether to run with no projector. False when the run must not start.
    bool MayRunWithoutOutput(CPrompts& prompts);
    // The optics of outputs that come back while the program runs, as the dialog kept them.
    void Keep(const CProjectorSettings& settings) { kept = settings; }
    static QString MissingText(const CProjectorSettings::Output& output);
    static QString RunWithoutOutputQuestion(const CProjectorSettings::Output& output);

    // Window thread: a calibration pattern in device pixels, in the orientation of a mask
    // (it goes through the optics as a mask would), until HidePattern or a run's next step.
    // Its frame is presented as "pattern:" and name, so that the frame log never calls it
    // black. Refused (false) while a run is under way: its masks are what the UV goes
    // through.
    bool ShowPattern(const QImage& pattern, const QString& name);
    // Whether a run is under way, asked before a pattern goes up.
    void SetRunActive(std::function<bool()> query) { runActive = std::move(query); }
    bool RunActive() const { return runActive && runActive(); }
    void HidePattern();
    bool PatternShown() const { return patternShown; }
    // The size in device pixels of a mask that fills the device through the optics' turn;
    // empty with no screen chosen.
    QSize FieldSize() const;
    QSize DeviceSize() const { return screenSize; }

    // Window thread: the store has just found path's file.
    void MaskRegistered(const QString& path);
    // The window whose keyboard focus the projector's window must never take.
    void KeepFocusOn(QWidget* mainWindow);
    // Where notes for the operator go, once per mask and output: a mask cut to the
    // screen, a file that gives no picture, a screen that went away.
    void OnNote(std::function<void(const QString& text)> handler) { note = std::move(handler); }

    // CMaskProjector, bench thread, except OnPresented (window thread, before the bench).
    std::uint64_t ShowMask(const QString& path) override;
    void Blank() override;
    void OnPresented(PresentedHandler handler) override { presentedHandler = std::move(handler); }
    QString WhyNotShown(const QString& path) override;
    std::uint64_t LastPresented() const override {
        return presentedStep.load(std::memory_order_acquire);
    }

    // The message of a mask larger than the screen, and of one that gives no picture.
    static QString CroppedText(const CMaskFrames::Frame& frame, const QSize& screen);
    static QString NoPictureText(const CMaskFrames::Frame& frame);

signals:
    void presented(const CProjector::Presented& frame);
    // The output, its optics or its being missing changed.
    void outputChanged();

private:
    struct Shown {
        quint64 step = 0;
        qint64 stepNs = 0;
        QString path;
        bool late = false;
    };
    struct Mail {
        Shown shown;
        CMaskFrames::FramePtr frame;
    };

    std::uint64_t Post(const QString& path);
    void Present(const Shown& shown, const CMaskFrames::FramePtr& frame);
    void Put(const Shown& shown, const CMaskFrames::FramePtr& frame);
    void OnPrepared(const QString& path);
    void OnSwapped(qint64 ns);
    void OnFocusWindow(QWindow* focused);
    void OnScreenRemoved(QScreen* removed);
    void OnScreenAdded(QScreen* added);
    void PrepareAll();
    void Note(const QString& key, const QString& text);
    void Log(const Presented& frame);

    CDMDManager& store;
    CMaskFrames frames;
    std::unique_ptr<CProjectorWindow> window;
    QPointer<QScreen> screen;
    QSize screenSize;  // device pixels
    Mode mode = Mode::FullScreen;
    QPointer<QWidget> focusOwner;
    std::function<void(const QString& text)> note;
    PresentedHandler presentedHandler;
    QSet<QString> noted;
    COpticsTransform optics;
    std::optional<CProjectorSettings::Output> missing;
    bool runWithoutOutputAllowed = false;
    bool patternShown = false;
    std::function<bool()> runActive;
    // Optics kept for outputs that come back while the program runs.
    CProjectorSettings kept;

    // Read by the bench thread: whether steps reach the screen, and the last step posted.
    std::atomic<bool> active = false;
    std::atomic<quint64> lastStep = 0;
    // Written by the window thread as each frame with its mask goes out.
    std::atomic<std::uint64_t> presentedStep = 0;

    // Window thread: the frame put up and not yet swapped, and a step whose mask is still
    // being read.
    Shown awaiting;
    bool awaitingSwap = false;
    bool awaitingPicture = false;  // the frame put up holds its mask, not black
    Shown waiting;
    bool waitingForFrame = false;

    // ZELK_PROJECTOR_LOG: one line per frame that went to the screen, written off the
    // window thread, so that a slow disk or a FIFO's reader never holds up a frame.
    std::unique_ptr<CLogWriter> log;
    // From the bench thread; goes first, so nothing is taken while the rest goes.
    CLatestPost<Mail> mail{[this](Mail& m) { Present(m.shown, m.frame); }};
};

Q_DECLARE_METATYPE(CProjector::Presented)

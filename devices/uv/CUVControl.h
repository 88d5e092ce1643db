#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "devices/uv/LampCommandSet.h"
#include "platform/CTimerService.h"

class CComPortUI;
class CDriverOwner;
class CLineLink;

// The UV lamp driver: an LC8 or an XCITE on the lamp link. It lives on the bench thread;
// every operation, reply and timed step runs there, one at a time. The panel shows the
// driver's beliefs (lamp on, shutter open), set when a command goes out and corrected
// from the LC8's replies. What goes out, and how a reply is read, is the chosen model's
// command set.
class CUVControl {
public:
    enum : int { kLc8 = 0, kXcite = 1 };

    // Who hears each shutter command that went out on an open link: the set it belongs to
    // (which need not be the model chosen now), the command as written, and whether it
    // opens.
    using ShutterListener =
        std::function<void(const LampCommandSet& set, const char* command, bool open)>;
    // What the bench knows of the shutter of a lamp in one command set. Unknown is a lamp
    // never told, or told only while its link was closed: its front panel or an earlier
    // run of the program may have left it open.
    enum class Belief { Unknown, Open, Closed };
    // Who hears every change of what the driver believes of a command set's shutter, with
    // the set, and who hears the model in use, by its LampModels number: what a watcher
    // outside the program needs to close the same shutters the teardown would.
    using BeliefListener = std::function<void(const LampCommandSet& set, Belief belief)>;
    using ModelListener = std::function<void(int number)>;

    // How long a question may go unanswered before the status says the lamp does not
    // reply: the LC8 answers within about 100 ms and the XCITE within 200 ms, so this is a
    // lamp that is off, unplugged or on another port, not a slow one.
    static constexpr std::chrono::milliseconds kReplyWait{2000};

    // The model chosen is the LC8. Constructing touches no device and arms nothing; the
    // lamp's lines reach the driver from Init on.
    CUVControl(CDriverOwner& owner, CLineLink& link, CTimerService& timers);
    CUVControl(const CUVControl&) = delete;
    CUVControl& operator=(const CUVControl&) = delete;

    // The link's own port and rate, written over the general defaults.
    static void SetPortDefaults(CComPortUI& settings);
    // Start-up: the panel as the window first shows it, and the first poll 800 ms later.
    // A link that did not open shows as "no lamp link" in the status.
    void Init();
    void OnShutterSent(ShutterListener listener) { onShutterSent = std::move(listener); }
    void OnShutterBelief(BeliefListener listener) { onBelief = std::move(listener); }
    void OnModel(ModelListener listener) { onModel = std::move(listener); }
    // The device list's selection, a number of LampModels; one no model has chooses none,
    // and nothing goes out. The new model is polled 200 ms later.
    void SetModel(int index);
    // One command line; nothing goes out for an unknown model.
    void SendCommand(const QByteArray& text);
    // One received line, without its CR or LF.
    void ParseLine(const QByteArray& line);
    // The lamp's status questions, one after another (the LC8's 100 ms apart), without
    // holding up the bench thread.
    void QueryStatus();

    // The panel and the UV rows.
    void ToggleControl();
    void ToggleLamp();
    // The AUTO button: opens the shutter and closes it after the shutter time. A time
    // below 0 or past the lamp's own range opens nothing; the operator is told why.
    void AutoExpose();
    // The same for a duration given by the caller instead of the field, which stays as
    // the operator left it: false, with nothing sent, for a duration of 0 or less, one
    // past the lamp's range, or no model.
    bool AutoExpose(std::chrono::milliseconds duration);
    // The MANUAL button: opens a closed shutter, closes an open one.
    void ToggleShutter();
    void SetShutter(int open);
    void ReadExposure();
    void WriteExposure();
    void StepIntensity(bool up);
    // A lamp of a few fixed levels: the highest, and a level set at once (read back as a
    // step is); 0 and nothing sent on a ramping lamp or for a level past its range.
    int TopLevel() const {
        return commands != nullptr && commands->levelCommand != nullptr ? commands->topLevel : 0;
    }
    void SetLevel(int level);
    void ReadIntensity();
    // A UV row's parameter: "ON" or "on" opens the shutter, "OFF" or "off" closes it.
    void ApplyUVText(const QString& text);
    static bool OpensShutter(const QString& text) { return text == u"ON" || text == u"on"; }

    // The lamp's link has opened again: every close kept while it was closed goes out
    // now, before any other command, and the status no longer says "no lamp link".
    void LinkOpened();
    // The lamp's link was lost, or a reopen failed: the status says "no lamp link" until
    // it opens again, and what the lamp said before counts for nothing.
    void LinkClosed();

    // On the way out, and when the bench's timers fail: a close goes out in every command
    // set whose shutter may be open (opened and not closed since, or, for the model chosen
    // now, never told), and the closes after AUTO are cancelled. alsoBelievedClosed closes
    // every set the driver knows of, for when the link dropped commands that had not
    // left (a close among them closed nothing). True when a close was due, sent or kept.
    bool CloseEveryOpenShutter(bool alsoBelievedClosed = false);
    // Teardown, on the bench thread while its timer service still exists: no timed step
    // may reach the driver after this.
    void CancelTimers();

    // Any thread, without waiting: AUTO, MANUAL, a UV row or the lamp's own report left
    // the shutter open in some command set, and nothing has closed it since.
    bool ShutterBelievedOpen() const { return believedOpen.load(); }

    int Model() const { return model; }
    int ShutterOpen() const { return shutterOpen; }
    int LampOn() const { return lampOn; }
    int ControlMode() const { return controlMode; }
    int ExposureMs() const { return exposureMs; }
    int Intensity() const { return intensity; }
    int XciteLevel() const { return xciteLevel; }
    int ExpectedReply() const { return expectedReply; }
    bool AutoClosePending() const { return !autoCloseTimers.empty(); }
    Belief ShutterBelief(const LampCommandSet& set) const { return ShutterIn(&set); }
    // A close that could not go out, since the link was closed, waits for it to open.
    bool CloseKept() const { return !keptCloses.empty(); }

private:
    using TimerId = CTimerService::TimerId;
    using TimePoint = CTimerService::TimePoint;
    // Why the status shows no word of the lamp's.
    enum class Silence { None, NoReply, NoLink };
    void ShowLampStatus(LampReply::LampStatus status);
    // The lamp's own word on its state, shown unless the lamp is silent.
    void ShowStatus(const QString& text);
    void SetSilence(Silence why);
    void WatchForReply(const char* question);
    void Answered();
    // The question after LAMP or Control, for the set that sent the command.
    void AskAfter(const LampCommandSet::Question LampCommandSet::*question, TimerId& pending);
    void StartPoll(CTimerService::Duration delay);
    void AskInTurn(int question, TimePoint start);
    void Ask(const LampCommandSet::Question& question);
    // In the given command set, which need not be the one chosen now.
    void SendShutter(const LampCommandSet* set, int open);
    // Every line to the lamp passes here, so that a kept close always goes first.
    void Write(const QByteArray& line);
    void KeepClose(const LampCommandSet* set);
    void SendKeptCloses();
    // A timed step of its own: it happens at its time whatever else is armed meanwhile.
    void ArmStep(CTimerService::Duration delay, std::function<void()> step);
    void ArmPoll(TimePoint at, std::function<void()> step);
    void CancelAutoClose(const LampCommandSet* set);
    // Opens the shutter and arms its close duration after the open command's write.
    void OpenTimed(std::chrono::milliseconds duration);
    Belief ShutterIn(const LampCommandSet* set) const;
    void NoteShutter(const LampCommandSet* set, Belief state);
    void Show(int id, const QString& text);

    int expectedReply = 0;
    int xciteLevel = 0;
    CDriverOwner& owner;
    CLineLink& port;  // the instrument's link; lines in, lines out
    int shutterOpen = 0;
    int lampOn = 0;
    // LAMP went out after the last question of the lamp's status: its answer is stale.
    bool lampStatusStale = false;
    int controlMode = 0;
    int exposureMs = 0;
    int intensity = 0;
    int model = kLc8;
    // The chosen model's command set; none for an unknown model.
    const LampCommandSet* commands = nullptr;

    CTimerService& timers;
    ShutterListener onShutterSent;
    BeliefListener onBelief;
    ModelListener onModel;
    // Each kind of timed step has its own timer, so a later step never changes what a
    // pending one does (an intensity step during AUTO must not eat the shutter close).
    TimerId pollTimer = 0;
    // The close after AUTO, one for each command set that opened the shutter: a model
    // changed during an exposure must not leave the lamp that opened it without its close.
    std::map<const LampCommandSet*, TimerId> autoCloseTimers;
    std::set<TimerId> stepTimers;  // "INT0" after a step, read-backs after a write
    // Armed at a question while none is awaited, cancelled by any answer.
    TimerId replyTimer = 0;
    TimerId lampAskTimer = 0;     // the question after LAMP
    TimerId controlAskTimer = 0;  // the question after Control
    Silence silence = Silence::None;
    const char* unanswered = "";  // the oldest question awaiting its answer
    QString lampStatus;           // the last status from the lamp, or IDLE while it has said none

    // Per command set; a set not here is Unknown.
    std::map<const LampCommandSet*, Belief> shutterIn;
    // The sets whose close fell due while the link was closed, in the order they fell
    // due. The lamp's shutter is as the last command it got left it, so the close still
    // stands after an open that could not go out either.
    struct KeptClose {
        const LampCommandSet* set = nullptr;
        bool told = false;  // the operator heard of it: the bench had left that shutter open
    };
    std::vector<KeptClose> keptCloses;
    std::atomic<bool> believedOpen = false;  // some set is Open; read by the window
};

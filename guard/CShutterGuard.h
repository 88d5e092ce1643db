#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

// The program's side of the shutter guard: a small process of its own (zelk-guard,
// installed beside zelk-lite) that holds its own descriptor of the lamp's tty and sends
// the close of every shutter believed open when this program ends without saying
// goodbye: a kill -9, a crash, the out-of-memory killer. It is the second line; the
// crash handlers installed by Start are the first (they write the prepared close bytes
// to the lamp's descriptor from the signal handler, then let the signal end the program
// as it would have).
//
// Every call is on the bench thread, and none of them waits: each is one small write to
// the guard's socket that the guard may take whenever it likes. A guard that is gone
// costs nothing but the notice to OnLost.
class CShutterGuard {
public:
    // What the program believes of one command set's shutter.
    enum class Belief : std::uint8_t { Unknown, Open, Closed };

    struct Setup {
        // The guard's program; Program() when empty.
        QString program;
        // Each command set's close, by set number (the lamp model's number), exactly as
        // it goes to the lamp, terminator included ("S0\r", "zz\r").
        std::vector<QByteArray> closeCommands;
        // The set in use at start.
        int modelInUse = 0;
        // The folder of the run record's day files; "" when runs are not recorded.
        QString recordFolder;
        // ZELK_VALVES_AT_EXIT=off: the guard writes every valve off too.
        bool valvesOffAtExit = false;
    };

    CShutterGuard();
    ~CShutterGuard();
    CShutterGuard(const CShutterGuard&) = delete;
    CShutterGuard& operator=(const CShutterGuard&) = delete;

    // The guard's program as installed: zelk-guard beside this program's own binary.
    static QString Program();

    // Starts the guard and installs the crash handlers. False, with the cause in Error(),
    // when the guard cannot be started; the program runs on without it.
    bool Start(const Setup& setup);
    bool Running() const;
    // The guard's process id while it runs, else 0.
    qint64 ProcessId() const;
    // Why the guard is not running ("" while it runs): it could not be started, or it
    // ended ("zelk-guard was killed by signal 9").
    QString Error() const;
    // Heard on the bench thread, once, when a running guard ends without being told to.
    void OnLost(std::function<void(const QString& why)> handler);

    // The lamp's tty is open on fd (this program keeps it; the guard gets a duplicate of
    // it), or closed: the guard lets go of its duplicate.
    void LampOpened(int fd);
    void LampClosed();
    // The command set now chosen in DEVICE: its close goes out when its shutter is
    // Unknown.
    void ModelInUse(int set);
    // What the program now believes of set's shutter.
    void Shutter(int set, Belief belief);
    // With valvesOffAtExit only: the card as named in DEVICE ID and its 32 lines (bit
    // 8p + b is line b of port p), after each switch.
    void Valves(const QString& device, std::uint32_t image);
    // The record's run under way, or its manual session ("" for none): the guard's line in
    // the record carries its id.
    void Session(const QString& id);
    // The program ends in order, with the shutter closed as far as it could be: the guard
    // ends and sends nothing.
    void Goodbye();

    // The crash handlers run on an alternate stack, so that a stack overflow still closes
    // the shutter; the stack is the calling thread's own. Start gives its thread one; a
    // thread that recurses deep (the window's) calls this once as it starts.
    static void ProtectThisThread();

private:
    struct State;
    std::unique_ptr<State> state;
};

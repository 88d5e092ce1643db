#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/CTimerService.h"
#include "sequence/CRunnerDevices.h"

class CLogWriter;

// The record of every run: what the bench did, in the order it did it, for the operator
// who must answer for what a sample received. Each run appends to the day's file under
// $XDG_STATE_HOME/zelk-lite/runs/ (~/.local/state/zelk-lite/runs/ by default), named by
// the local date it started, as JSON Lines:
//
//   {"event":"run", "version", "user", "file" and "sha256" (or "file":"unsaved"),
//    "cycles", "script", "start" (local time), ...}
//   {"event":"row", "row" (as numbered in the list), "cycle", "kind", "value",
//    "sched_ns" (the slot's scheduled start), ...}
//   {"event":"shutter", "command" as written, "open", ...}
//   {"event":"valves", "port", "lines" (line 0 first), "image" (the card's 32 lines after
//    the write), "ok" (and "code" when the card did not take it), ...}
//   {"event":"setpoint", "command", "psi", ...}
//   {"event":"reading", "line", "input", "output", ...}
//   {"event":"fault", "fault": "link lost" (with "link", "reason") | "mask missing" (with
//    "row", "path") | "timer failed" (with "reason") | "stopped by the operator" |
//    "the program closed" | "the run ended with its shutter open" (with "action":
//    "closed", followed by the close's shutter line once the lamp link took it, or
//    "kept open"), ...}
//   {"event":"end", "cause", "rows", ...}
//
// Every line carries "mono_ns" (CLOCK_MONOTONIC, as the simulated bench's logs and the
// traces) and "wall" (UTC, microseconds) of the moment it was noted. Lines go to the disk
// through a log writer as they happen, off the bench thread, and the file is synced at
// the end of the run, so a crash costs at most the last lines.
//
// Bench thread only, except SetSequenceFile's caller posting to it. Outside a run
// nothing is noted.
class CRunRecord {
public:
    using RunEnd = CRunnerDevices::RunEnd;

    CRunRecord();
    ~CRunRecord();
    CRunRecord(const CRunRecord&) = delete;
    CRunRecord& operator=(const CRunRecord&) = delete;

    // The folder of the records; "" when the user's home cannot be found. Read when the
    // record is made.
    static QString Folder();

    // Who tells the operator, once, that runs go unrecorded (the window's message box):
    // as the file fails, from the log writer's thread, or at a run's start.
    void SetFailureHandler(std::function<void(const QString& text)> handler) {
        onFailure = std::move(handler);
    }

    // The sequence file the rows are, for the header of the runs that follow: path and
    // the SHA-256 of its bytes in hex; an empty path when the rows are not a saved file.
    void SetSequenceFile(const QString& path, const QByteArray& sha256);

    void Begin(int cycles, bool script);
    // row: index in the list, 0 first.
    // The row's line carries the moment of this call, and is written at RowDone or before
    // the next line, whichever comes first: after the row's device call, which it must
    // not hold up, and ahead of every line the call itself brings.
    void Row(int row, int cycle, const QString& kind, const QString& value,
             CTimerService::TimePoint scheduled);
    void RowDone();
    // A shutter command that went out to the lamp, as written, in whichever command set.
    void Shutter(const char* command, bool open);
    // Lines on the pressure controller's link, sent or received: the record keeps the
    // setpoints and the readings.
    void PressureLine(bool sent, const QByteArray& line);
    // A port write: its eight lines (bit b is line b), the card's four ports after it,
    // and the DAQ layer's code (0 when the card took it).
    void ValveWrite(int port, std::uint8_t lines, const std::array<std::uint8_t, 4>& image,
                    int code);
    // The faults the operator must hear of. A mask the runner waits for is noted once
    // for each wait, however often the runner asks again.
    void MaskMissing(const QString& path);
    // fault in a few words ("link lost", "timer failed"); link names the lamp's or the
    // pressure controller's when it is theirs.
    void Fault(const char* fault, const QString& reason, const char* link = nullptr);
    // The run ends with the shutter open from one of its UV rows; closing: it closes it.
    void ShutterOpenAtEnd(bool closing);
    void End(RunEnd how);

    bool Active() const { return active; }

private:
    using Wall = std::chrono::system_clock::time_point;
    struct PendingRow {
        int row = 0;
        int cycle = 0;
        QString kind;
        QString value;
        long long scheduledNs = 0;
        long long monoNs = 0;
        Wall wall;
    };

    void Start(const char* event);
    void Start(const char* event, long long monoNs, Wall wall);
    void Key(const char* key);
    void Text(const char* key, const QString& text);
    void Bytes(const char* key, const QByteArray& bytes);
    void Number(const char* key, long long value);
    void Flag(const char* key, bool value);
    void Finish();
    void SayFailure(const QString& why);

    std::unique_ptr<CLogWriter> writer;  // made at the first run
    std::function<void(const QString& text)> onFailure;
    std::atomic<bool> failureSaid = false;
    std::string line;  // kept, so that a line allocates nothing
    bool active = false;
    int rows = 0;
    int lastRow = -1;
    // The last row waits for its mask; its next attempt is a retry of the same wait.
    bool heldOnMask = false;
    bool retryingMask = false;
    std::optional<PendingRow> pendingRow;
    QString file;
    QByteArray sha256;
    QString user;
    QString folder;  // Folder(), when the record was made
};

#pragma once

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/CTimerService.h"
#include "platform/MonotonicTime.h"
#include "sequence/CRunnerDevices.h"

class CLogWriter;

// The record of every run: what the bench did, in the order it did it, for the operator
// who must answer for what a sample received. Each run appends to the day's file under
// $XDG_STATE_HOME/zelk-lite/runs/ (~/.local/state/zelk-lite/runs/ by default), named by
// the local date it started, as JSON Lines:
//
//   {"event":"run", "version", "user", "host", "file" and "sha256" (or "file":"unsaved"),
//    "cycles", "script", "start" (local time), "sample" and "note" when given, "lamp",
//    "intensity", "exposure_ms", "valves" (the card's 32 lines), "psi" (the setpoint),
//    "masks" ([{"path", "sha256"}] of each mask file the list names), "projector"
//    ({"name", "model", "width", "height", "window", "optics"} or null), and
//    "projector_missing" when the output kept from the last start is not there, ...}
//   {"event":"manual", "version", "user", "host", "start", ...}: the operator's work
//    outside the runs, one session for the program's life, ended at its exit
//   {"event":"action", "action" ("AUTO", "MANUAL", "pedal AUTO", "pedal MANUAL", "valve",
//    "PORT", "ACT", "RUN", "SET"), "value", ...}: an operator's action of a manual session
//   {"event":"mask", "path", "sha256", ...}: a MASK row shows a mask whose file changed
//    since the run's start
//   {"event":"row", "key" (the run header's), "row" (as numbered in the list), "cycle"
//    (on a run's first row and at each new cycle only), "t" (the slot's scheduled start in
//    ms from the header's "origin_ns", exact to the ns), "late" (ns from there to the step's
//    start), then "valves" (the card's 32 lines after a VALVE row's writes, 8 hex digits,
//    port 0 first) and "value" only when the row's text is not the image's own, or "kind"
//    and "value" of any other row}: no "run", "mono_ns" or "wall", since a run's rows are
//    most of the record
//   {"event":"presented", "row", "cycle", "presented_ns" (CLOCK_MONOTONIC: the frame
//    with the MASK row's mask went to the projector's screen), ...}
//   {"event":"wait", "row", "for": "mask", "waited_ns", ...}: a UV row that opens the
//    shutter waited that long for the mask before it to reach the projector
//   {"event":"shutter", "command" as written, "open", "cause", ...}
//   {"event":"valves", "port", "lines" (line 0 first), "image" (the card's 32 lines after
//    the write), "ok" (and "code" when the card did not take it), ...}: a write of its own,
//    or one of a VALVE row that the row line does not tell (refused, or read back other
//    than the row's image), after that row line
//   {"event":"setpoint", "command", "psi", ...}
//   {"event":"reading", "line", "input", "output", ...}
//   {"event":"fault", "fault": "link lost" (with "link", "reason") | "mask missing" (with
//    "row", "path") | "timer failed" (with "reason") | "mask not on the projector"
//    (with "reason") | "stopped by the operator" |
//    "the program closed" | "the run ended with its shutter open" (with "action":
//    "closed", followed by the close's shutter line once the lamp link took it, or
//    "kept open"), ...}
//   {"event":"end", "cause", "rows", ...}
//
// The header of a run also carries "record" (2: rows in the form above), "key" (the first
// 8 hex digits of "run", which its rows carry: a row is the run's of the latest header
// before it with that key) and "origin_ns" (CLOCK_MONOTONIC of the run's schedule start).
// Every line but a row line carries "run", the id of its run or manual session (a UUID
// made as it starts: a day file holds the lines of every program of the bench,
// interleaved), "mono_ns" (CLOCK_MONOTONIC, as the simulated bench's logs and the traces)
// and "wall" (UTC, microseconds) of the moment it was noted. Lines go to the disk through a
// log writer as they happen, off the bench thread, and the file is synced at the end of the
// run, so a crash costs at most the last lines. A row's line is handed over as its values,
// and the writer's thread makes the text: a step copies a few numbers and its texts.
//
// A day file that would pass ZELK_RECORD_DAY_LIMIT bytes is followed by YYYY-MM-DD.1.jsonl,
// .2 and so on; CDayFiles compresses the files of the days before.
//
// Bench thread only, except SetSequenceFile's caller posting to it. Outside a run, the
// operator's actions and the shutter commands, valve writes and setpoints they bring are
// the manual session's, opened at the first of them.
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

    // Who hears the id the lines carry from now on, whenever it changes: the run's, the
    // manual session's, or "" for none.
    void OnSession(std::function<void(const QString& id)> listener) {
        onSession = std::move(listener);
    }

    // Who hears each line as it goes to the record, without its newline, on the log
    // writer's thread in the order of the file: a listener only copies it, since the file
    // waits for it. Any thread.
    void OnLine(std::function<void(const std::string& line)> listener);

    // The sequence file the rows are, for the header of the runs that follow: path and
    // the SHA-256 of its bytes in hex; an empty path when the rows are not a saved file.
    void SetSequenceFile(const QString& path, const QByteArray& sha256);

    // What the bench is set to as the run starts, for its header.
    struct Header {
        QString lamp;  // the model in DEVICE
        QString intensity;
        QString exposureMs;  // "Shutter Time"
        QString valves;      // the valve image, as a VALVE row writes it
        std::optional<double> psi;
        // Each mask file the list names, with the SHA-256 of its bytes in hex ("" while
        // unknown).
        QList<std::pair<QString, QByteArray>> masks;
        // The screen MASK rows go to, none when "None" is chosen: which output, what
        // display, its size in device pixels and the optics the masks go through.
        struct Projector {
            QString name;   // the connector
            QString model;  // maker and model as the display reports them
            int width = 0;
            int height = 0;
            bool window = false;  // an ordinary window, not the whole screen
            QString optics;       // COpticsTransform's text
        };
        std::optional<Projector> projector;
        // The output kept from the last start that is not connected, "" when none.
        QString projectorMissing;
    };

    // The sample and the note of the next run, for its header: once, then cleared.
    void SetSample(const QString& sample, const QString& note);

    // origin: the run's schedule start, from which its rows' times count; the moment of
    // the call when not given.
    void Begin(int cycles, bool script, const Header& header = {},
               std::optional<CTimerService::TimePoint> origin = std::nullopt);
    // row: index in the list, 0 first.
    // The row's line carries the moment of this call, and is written at RowDone or before
    // the next line, whichever comes first: after the row's device call, which it must
    // not hold up, and ahead of every line the call itself brings. A VALVE row's port
    // writes until then are its line's image.
    void Row(int row, int cycle, const QString& kind, const QString& value,
             CTimerService::TimePoint scheduled);
    void RowDone();
    // A shutter command that went out to the lamp, as written, in whichever command set,
    // with the cause last set (SetCause); a close with none is AUTO's timed close, the one
    // the lamp driver sends by itself.
    void Shutter(const char* command, bool open);
    // Why the shutter commands that follow go out, until the next call; nullptr for none.
    void SetCause(const char* why) { cause = why; }
    // A MASK row shows path, whose file now has that SHA-256: noted when it differs from
    // what the run knew of it.
    void MaskShown(const QString& path, const QByteArray& sha256);
    // The frame of the MASK row at row (0 first) of cycle reached the projector's screen
    // at presentedNs; and a UV row that waited that long for it.
    void MaskPresented(int row, int cycle, long long presentedNs);
    void MaskWait(int row, CTimerService::Duration waited);
    // An operator's action outside a run: a line of the manual session. Nothing during a
    // run: the run's own lines say what it did.
    void Action(const char* action, const QString& value = {});
    // An action that changes what the run under way may be asked to do (local control):
    // a line of the run when there is one, else of the manual session.
    void Note(const char* action, const QString& value);
    // The program's end: the manual session, when there was one, ends.
    void Close();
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
    // Where a row reads the moment its step began: CLOCK_MONOTONIC, unless a benchmark
    // plays an hour of rows in a second and gives steps that begin as a bench's do.
    void SetStepClock(std::int64_t (*now)()) { stepClock = now; }

    // A row line from the raw values Row and RowDone hand the log writer: its formatter.
    static void FormatRow(QByteArrayView raw, std::string& line);
    // The id of the run under way, else of the manual session; "" before either.
    QString SessionId() const;

private:
    using Wall = std::chrono::system_clock::time_point;
    using Image = std::array<std::uint8_t, 4>;
    // A row line as the log writer's formatter takes it: this head, then the kind's
    // UTF-16 (none for VALVE) and the value's.
    struct RowHead {
        std::int64_t tNs = 0;
        std::int64_t lateNs = 0;
        std::int32_t row = 0;  // as numbered
        std::int32_t cycle = 0;
        std::uint32_t kindChars = 0;
        std::uint32_t valueChars = 0;
        char key[8] = {};
        Image image{};
        bool valve = false;
        bool newCycle = false;
    };
    struct PortWrite {
        int port;
        std::uint8_t lines;
        Image image;
        int code;
    };
    struct PendingRow {
        RowHead head;
        QString kind;
        QString value;
        // A VALVE row's own port writes, which its line tells.
        std::array<PortWrite, 8> writes{};
        std::size_t writeCount = 0;
    };
    template <typename Out>
    static void RowLine(const RowHead& head, QStringView kind, QStringView value, Out& out);

    void Start(const char* event);
    void Start(const char* event, long long monoNs, Wall wall);
    void Key(const char* key);
    void Text(const char* key, const QString& text);
    void Bytes(const char* key, const QByteArray& bytes);
    void Number(const char* key, long long value);
    void Flag(const char* key, bool value);
    void Finish();
    // A line of size bytes starts: in the next file when it would pass the day's limit.
    void Reserve(long long size);
    void FullValveLine(const PortWrite& write);
    void SayFailure(const QString& why);
    // The manual session, opened when it is not; false when the record cannot be kept.
    bool Manual();
    // The day's file for lines that start now: today's last, or the next number once it
    // holds dayLimit bytes.
    void OpenDayFile();
    void OpenNumbered(const QDate& day, int number, long long size);
    static std::string NewId();
    void TellSession();

    std::unique_ptr<CLogWriter> writer;  // made at the first line
    std::function<void(const QString& text)> onFailure;
    std::atomic<bool> failureSaid = false;
    std::string line;  // kept, so that a line allocates nothing
    std::function<void(const std::string& line)> onLine;
    bool active = false;
    int rows = 0;
    int lastRow = -1;
    // The last row waits for its mask; its next attempt is a retry of the same wait.
    bool heldOnMask = false;
    bool retryingMask = false;
    std::optional<PendingRow> pendingRow;
    long long originNs = 0;
    std::int64_t (*stepClock)() = &MonotonicTime::NowNs;
    char key[8] = {};
    int rowCycle = 0;  // the cycle the last row line said
    bool cycleSaid = false;
    Image cardImage{};  // the card's lines as last written
    QString file;
    QByteArray sha256;
    QString user;
    QString host;
    QString folder;  // Folder(), when the record was made
    QString sample;
    QString note;
    const char* cause = nullptr;
    std::string runId;                     // the run under way
    std::string manualId;                  // "" until the first manual action
    const std::string* session = nullptr;  // the id the lines carry now
    std::string told;                      // to onSession
    std::function<void(const QString& id)> onSession;
    // The file the lines go to, and its size as far as this record knows.
    bool fileOpen = false;
    QDate fileDay;
    int fileNumber = 0;
    long long fileBytes = 0;
    long long dayLimit = 0;  // ZELK_RECORD_DAY_LIMIT; 0: no limit
    // The hashes of the run's masks as last noted.
    QHash<QString, QByteArray> maskHashes;
};

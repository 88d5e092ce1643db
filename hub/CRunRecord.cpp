#include "hub/CRunRecord.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QUuid>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "controls/JsonText.h"
#include "devices/pressure/PressProtocol.h"
#include "hub/CDayFiles.h"
#include "platform/CBenchConfig.h"
#include "platform/CLogWriter.h"
#include "platform/MonotonicTime.h"

namespace {

// A day of a busy bench is a few thousand lines a minute; the queue holds minutes of them
// should the disk stall.
constexpr std::size_t kQueueBytes = 1024 * 1024;

// The account the program runs under, as the system names it.
QString UserName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QString::number(geteuid());
}

QString HomeFolder() {
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return QFile::decodeName(found->pw_dir);
    }
    return {};
}

void AppendPort(std::string& out, std::uint8_t bits) {
    for (int b = 0; b < 8; ++b) {
        out += (bits >> b) & 1 ? '1' : '0';
    }
}

// JSON text of a string. Row values, commands and paths are ASCII nearly always: those go
// straight into the line, with no conversion and nothing allocated on the bench thread.
void AppendEscaped(std::string& out, QStringView text) {
    out += '"';
    qsizetype i = 0;
    for (; i < text.size() && text[i].unicode() < 0x80; ++i) {
        JsonText::AppendChar(out, static_cast<char>(text[i].unicode()));
    }
    if (i < text.size()) {
        for (const char c : text.sliced(i).toUtf8()) {
            JsonText::AppendChar(out, c);
        }
    }
    out += '"';
}

// 8-bit text from the instruments and the files, as the record writes it.
void AppendLatin1(std::string& out, QByteArrayView bytes) {
    JsonText::AppendLatin1(out, std::string_view(bytes.data(), std::size_t(bytes.size())));
}

void AppendNumber(std::string& out, long long value) {
    char digits[24];
    out.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

// UTC with microseconds: 2024-05-02T09:15:04.123456Z.
void AppendWall(std::string& out, std::chrono::system_clock::time_point now) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ\"",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, static_cast<long long>(us % 1000000));
    out += text;
}

}  // namespace

// The account and the folder are looked up here, on the window thread: where HOME is not
// set, the user database may be a network away from the bench thread's run start.
CRunRecord::CRunRecord()
    : user(UserName()),
      host(QSysInfo::machineHostName()),
      folder(Folder()),
      dayLimit(CBenchConfig::RecordDayLimit(
          qEnvironmentVariable(CBenchConfig::kRecordDayLimitVariable))) {
    line.reserve(512);
}

CRunRecord::~CRunRecord() {
    // The writer's last lines may still fail while the program goes: said on stderr, with
    // no window left to tell.
    failureSaid = true;
    writer.reset();
}

QString CRunRecord::Folder() {
    // A relative XDG_STATE_HOME is to be ignored, as every XDG base folder.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) {
        const QString home = HomeFolder();
        if (home.isEmpty()) {
            return {};
        }
        state = home + QStringLiteral("/.local/state");
    }
    return QDir::cleanPath(state + QStringLiteral("/zelk-lite/runs"));
}

void CRunRecord::SetSequenceFile(const QString& path, const QByteArray& hash) {
    file = path;
    sha256 = hash;
}

void CRunRecord::SetSample(const QString& sampleId, const QString& noteText) {
    sample = sampleId;
    note = noteText;
}

QString CRunRecord::SessionId() const {
    return session != nullptr ? QString::fromStdString(*session) : QString();
}

std::string CRunRecord::NewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

void CRunRecord::OpenDayFile() {
    const QDate today = QDate::currentDate();
    if (fileOpen && fileDay == today) {
        return;
    }
    // Another program of the bench may have started the next file meanwhile: this one
    // goes on in the last there is.
    int number = 0;
    long long size = 0;
    for (int n = 0;; ++n) {
        const QString path = folder + u'/' + CDayFiles::NameOf(today, n);
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
            break;
        }
        number = n;
        size = info.st_size;
    }
    if (dayLimit > 0 && size >= dayLimit) {
        ++number;
        size = 0;
    }
    OpenNumbered(today, number, size);
}

void CRunRecord::OpenNumbered(const QDate& day, int number, long long size) {
    if (!writer) {
        // A failure is told as it happens, not at the run's end.
        writer = std::make_unique<CLogWriter>("run record", kQueueBytes,
                                              [this](const QString& why) { SayFailure(why); });
    }
    writer->Open(QFile::encodeName(folder + u'/' + CDayFiles::NameOf(day, number)),
                 CLogWriter::Folders::Make);
    fileOpen = true;
    fileDay = day;
    fileNumber = number;
    fileBytes = size;
}

void CRunRecord::Begin(int cycles, bool script, const Header& header) {
    if (active) {
        End(RunEnd::Completed);
    }
    if (folder.isEmpty()) {
        qWarning("run record: the user's home folder is unknown; this run is not recorded");
        SayFailure(QStringLiteral("the user's home folder is unknown"));
        return;
    }
    fileOpen = false;
    OpenDayFile();
    active = true;
    rows = 0;
    lastRow = -1;
    heldOnMask = false;
    runId = NewId();
    session = &runId;
    TellSession();

    Start("run");
    Bytes("version", ZELK_VERSION);
    Text("user", user);
    Text("host", host);
    if (file.isEmpty()) {
        Bytes("file", "unsaved");
    } else {
        Text("file", file);
        Bytes("sha256", sha256);
    }
    Number("cycles", cycles);
    Flag("script", script);
    const QDateTime now = QDateTime::currentDateTime();
    Text("start", now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs));
    if (!sample.isEmpty()) {
        Text("sample", sample);
    }
    if (!note.isEmpty()) {
        Text("note", note);
    }
    sample.clear();
    note.clear();
    Text("lamp", header.lamp);
    Text("intensity", header.intensity);
    Text("exposure_ms", header.exposureMs);
    Text("valves", header.valves);
    // JSON has no word for a setpoint that is not a number.
    if (header.psi && std::isfinite(*header.psi)) {
        char psi[32];
        std::snprintf(psi, sizeof psi, "%.4f", *header.psi);
        Key("psi");
        line += psi;
    }
    Key("masks");
    line += '[';
    maskHashes.clear();
    for (const auto& [path, hash] : header.masks) {
        if (line.back() != '[') {
            line += ',';
        }
        line += "{\"path\":";
        AppendEscaped(line, path);
        line += ",\"sha256\":";
        if (hash.isEmpty()) {
            line += "null";
        } else {
            AppendLatin1(line, hash);
        }
        line += '}';
        maskHashes.insert(path, hash);
    }
    line += ']';
    Key("projector");
    if (const auto& projector = header.projector) {
        line += "{\"name\":";
        AppendEscaped(line, projector->name);
        Text("model", projector->model);
        Number("width", projector->width);
        Number("height", projector->height);
        Flag("window", projector->window);
        Text("optics", projector->optics);
        line += '}';
    } else {
        line += "null";
    }
    if (!header.projectorMissing.isEmpty()) {
        Text("projector_missing", header.projectorMissing);
    }
    Finish();
}

void CRunRecord::Row(int row, int cycle, const QString& kind, const QString& value,
                     CTimerService::TimePoint scheduled) {
    if (!active) {
        return;
    }
    // The runner asks for a missing mask again every second, on the same row.
    retryingMask = heldOnMask && row == lastRow;
    heldOnMask = false;
    lastRow = row;
    ++rows;
    RowDone();
    // Two clock reads and two shared strings: the line itself is made after the row's
    // device call.
    pendingRow = PendingRow{row,
                            cycle,
                            kind,
                            value,
                            std::chrono::nanoseconds(scheduled.time_since_epoch()).count(),
                            MonotonicTime::NowNs(),
                            std::chrono::system_clock::now()};
}

void CRunRecord::RowDone() {
    if (!pendingRow) {
        return;
    }
    const PendingRow pending = std::move(*pendingRow);
    pendingRow.reset();
    if (!active) {
        return;
    }
    Start("row", pending.monoNs, pending.wall);
    Number("row", pending.row + 1);
    Number("cycle", pending.cycle);
    Text("kind", pending.kind);
    Text("value", pending.value);
    Number("sched_ns", pending.scheduledNs);
    Finish();
}

void CRunRecord::Shutter(const char* command, bool open) {
    if (!active && !Manual()) {
        return;
    }
    Start("shutter");
    // Straight from the command set's text: nothing copied on the bench thread.
    Key("command");
    AppendLatin1(line, command);
    Flag("open", open);
    Key("cause");
    AppendLatin1(line, cause != nullptr ? cause : open ? "lamp driver" : "AUTO's close");
    Finish();
}

void CRunRecord::MaskShown(const QString& path, const QByteArray& hash) {
    if (!active || hash.isEmpty()) {
        return;
    }
    const auto known = maskHashes.find(path);
    if (known != maskHashes.end() && known.value() == hash) {
        return;
    }
    maskHashes.insert(path, hash);
    Start("mask");
    Text("path", path);
    Bytes("sha256", hash);
    Finish();
}

void CRunRecord::Action(const char* action, const QString& value) {
    if (!active) {
        Note(action, value);
    }
}

void CRunRecord::Note(const char* action, const QString& value) {
    if (!active && !Manual()) {
        return;
    }
    Start("action");
    Bytes("action", action);
    Text("value", value);
    Finish();
}

bool CRunRecord::Manual() {
    if (folder.isEmpty()) {
        return false;
    }
    OpenDayFile();
    session = &manualId;
    if (!manualId.empty()) {
        return true;
    }
    manualId = NewId();
    TellSession();
    Start("manual");
    Bytes("version", ZELK_VERSION);
    Text("user", user);
    Text("host", host);
    const QDateTime now = QDateTime::currentDateTime();
    Text("start", now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs));
    Finish();
    return true;
}

void CRunRecord::Close() {
    if (active) {
        End(RunEnd::Closing);
    }
    if (manualId.empty() || !writer) {
        return;
    }
    OpenDayFile();
    session = &manualId;
    Start("end");
    Bytes("cause", CRunnerDevices::NameOf(RunEnd::Closing));
    Finish();
    writer->Sync();
    writer->Close();
    fileOpen = false;
    manualId.clear();
    session = nullptr;
    TellSession();
}

void CRunRecord::TellSession() {
    const std::string now = session != nullptr ? *session : std::string();
    if (now != told && onSession) {
        onSession(QString::fromStdString(now));
    }
    told = now;
}

void CRunRecord::PressureLine(bool sent, const QByteArray& text) {
    if (sent) {
        const std::optional<long long> count = PressProtocol::ParseSetpointCommand(text);
        if (!count || (!active && !Manual())) {
            return;
        }
        Start("setpoint");
        Bytes("command", text);
        char psi[32];
        std::snprintf(psi, sizeof psi, "%.4f", PressProtocol::SetpointPsi(*count));
        Key("psi");
        line += psi;
        Finish();
        return;
    }
    if (!active) {
        return;
    }
    const PressProtocol::ReplyFields fields = PressProtocol::SplitReply(text);
    if (!fields.input && !fields.output) {
        return;
    }
    Start("reading");
    Bytes("line", text);
    Bytes("input", fields.input.value_or(QByteArray()));
    Bytes("output", fields.output.value_or(QByteArray()));
    Finish();
}

void CRunRecord::ValveWrite(int port, std::uint8_t bits, const std::array<std::uint8_t, 4>& image,
                            int code) {
    if (!active && !Manual()) {
        return;
    }
    Start("valves");
    Number("port", port);
    Key("lines");
    line += '"';
    AppendPort(line, bits);
    line += '"';
    Key("image");
    line += '"';
    for (const std::uint8_t p : image) {
        line += '[';
        AppendPort(line, p);
        line += ']';
    }
    line += '"';
    Flag("ok", code == 0);
    if (code != 0) {
        Number("code", code);
    }
    Finish();
}

void CRunRecord::MaskPresented(int row, int cycle, long long presentedNs) {
    if (!active) {
        return;
    }
    Start("presented");
    Number("row", row + 1);
    Number("cycle", cycle);
    Number("presented_ns", presentedNs);
    Finish();
}

void CRunRecord::MaskWait(int row, CTimerService::Duration waited) {
    if (!active) {
        return;
    }
    Start("wait");
    Number("row", row + 1);
    Bytes("for", "mask");
    Number("waited_ns", std::chrono::nanoseconds(waited).count());
    Finish();
}

void CRunRecord::MaskMissing(const QString& path) {
    if (!active) {
        return;
    }
    heldOnMask = true;
    if (retryingMask) {
        return;
    }
    Start("fault");
    Bytes("fault", "mask missing");
    Number("row", lastRow + 1);
    Text("path", path);
    Finish();
}

void CRunRecord::Fault(const char* fault, const QString& reason, const char* link) {
    // Outside a run, a fault matters to the manual work under way, if any.
    if (!active && (manualId.empty() || !Manual())) {
        return;
    }
    Start("fault");
    Bytes("fault", fault);
    if (link != nullptr) {
        Bytes("link", link);
    }
    Text("reason", reason);
    Finish();
}

void CRunRecord::ShutterOpenAtEnd(bool closing) {
    if (!active) {
        return;
    }
    Start("fault");
    Bytes("fault", "the run ended with its shutter open");
    Bytes("action", closing ? "closed" : "kept open");
    Finish();
}

void CRunRecord::End(RunEnd how) {
    if (!active) {
        return;
    }
    // A fault of the bench is noted as it happens, with its cause.
    if (how == RunEnd::Operator || how == RunEnd::Closing) {
        Start("fault");
        Bytes("fault", CRunnerDevices::NameOf(how));
        Finish();
    }
    Start("end");
    Bytes("cause", CRunnerDevices::NameOf(how));
    Number("rows", rows);
    Finish();
    writer->Sync();
    writer->Close();
    fileOpen = false;
    active = false;
    session = manualId.empty() ? nullptr : &manualId;
    TellSession();
}

void CRunRecord::SayFailure(const QString& why) {
    if (!onFailure || failureSaid.exchange(true)) {
        return;
    }
    onFailure(QStringLiteral("The run record cannot be written: %1.\r\nThe bench goes on; "
                             "this is said once.")
                  .arg(why));
}

void CRunRecord::Start(const char* event) {
    // A line of the row under way follows the row's own.
    RowDone();
    Start(event, MonotonicTime::NowNs(), std::chrono::system_clock::now());
}

void CRunRecord::Start(const char* event, long long monoNs, Wall wall) {
    line.clear();
    line += "{\"event\":\"";
    line += event;
    line += '"';
    if (session != nullptr) {
        Key("run");
        line += '"';
        line += *session;
        line += '"';
    }
    Number("mono_ns", monoNs);
    Key("wall");
    AppendWall(line, wall);
}

void CRunRecord::Key(const char* key) {
    line += ",\"";
    line += key;
    line += "\":";
}

void CRunRecord::Text(const char* key, const QString& text) {
    Key(key);
    AppendEscaped(line, text);
}

void CRunRecord::Bytes(const char* key, const QByteArray& bytes) {
    // Instrument replies are 8-bit text; each byte is one character, as the panels show
    // them, so that the record stays valid UTF-8 whatever a device sent.
    Key(key);
    AppendLatin1(line, bytes);
}

void CRunRecord::Number(const char* key, long long value) {
    Key(key);
    AppendNumber(line, value);
}

void CRunRecord::Flag(const char* key, bool value) {
    Key(key);
    line += value ? "true" : "false";
}

void CRunRecord::Finish() {
    line += "}\n";
    const auto size = static_cast<long long>(line.size());
    // A whole line always goes to one file: the next one starts before it.
    if (dayLimit > 0 && fileBytes > 0 && fileBytes + size > dayLimit) {
        OpenNumbered(fileDay, fileNumber + 1, 0);
    }
    fileBytes += size;
    writer->Write(line);
    if (onLine) {
        line.pop_back();
        onLine(line);
    }
}

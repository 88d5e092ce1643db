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
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "controls/JsonText.h"
#include "devices/pressure/PressProtocol.h"
#include "devices/valves/ValveText.h"
#include "hub/CDayFiles.h"
#include "platform/CBenchConfig.h"
#include "platform/CLogWriter.h"
#include "platform/MonotonicTime.h"
#include "sequence/RowKind.h"

namespace {

// A day of a busy bench is a few thousand lines a minute; the queue holds minutes of them
// should the disk stall.
constexpr std::size_t kQueueBytes = 1024 * 1024;
// How long the program's end waits for the record's last lines to reach the disk.
constexpr std::chrono::milliseconds kLastLinesWait{2000};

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

// A row line's text, into the line.
struct LineOut {
    std::string& line;
    void Chars(std::string_view text) { line += text; }
    void Char(char c) { line += c; }
    void Number(long long value) { AppendNumber(line, value); }
    // value in width digits, zeros first.
    void Padded(long long value, int width) {
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        line.append(std::size_t(std::max<long long>(0, width - (end - digits))), '0');
        line.append(digits, end);
    }
    void Escaped(QStringView text) { AppendEscaped(line, text); }
};

// The same line's length only, for the day's limit: the bench thread counts what the
// writer's thread will format.
struct LengthOut {
    std::size_t size = 0;
    void Chars(std::string_view text) { size += text.size(); }
    void Char(char) { ++size; }
    void Number(long long value) {
        size += value < 0 ? 2 : 1;
        for (unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                              : static_cast<unsigned long long>(value);
             v >= 10; v /= 10) {
            ++size;
        }
    }
    void Padded(long long, int width) { size += std::size_t(width); }
    void Escaped(QStringView text) {
        size += 2;
        qsizetype i = 0;
        for (; i < text.size() && text[i].unicode() < 0x80; ++i) {
            const char16_t c = text[i].unicode();
            size += c == u'"' || c == u'\\' ? 2 : c < 0x20 ? 6 : 1;
        }
        if (i < text.size()) {
            // Text beyond ASCII is rare enough in a row to be measured by converting it.
            std::string rest;
            for (const char c : text.sliced(i).toUtf8()) {
                JsonText::AppendChar(rest, c);
            }
            size += rest.size();
        }
    }
};

// Whether text is what "<-- VALVE" makes of image: the row line need not repeat it.
bool IsImageText(QStringView text, const std::array<std::uint8_t, 4>& image) {
    if (image == std::array<std::uint8_t, 4>{}) {
        return text == u"all off";
    }
    if (image == std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}) {
        return text == u"all on";
    }
    if (text.size() != 40) {
        return false;
    }
    for (int p = 0; p < 4; ++p) {
        const QStringView group = text.sliced(p * 10, 10);
        if (group.front() != u'[' || group.back() != u']') {
            return false;
        }
        for (int b = 0; b < 8; ++b) {
            if (group[1 + b] != ((image[p] >> b) & 1 ? u'1' : u'0')) {
                return false;
            }
        }
    }
    return true;
}

QStringView CharsOf(QByteArrayView bytes, std::size_t at, std::size_t chars) {
    return QStringView(reinterpret_cast<const char16_t*>(bytes.data() + at), qsizetype(chars));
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

void CRunRecord::OnLine(std::function<void(const std::string& line)> listener) {
    onLine = std::move(listener);
    if (writer) {
        writer->OnLine(onLine);
    }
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
        writer = std::make_unique<CLogWriter>(
            "run record", kQueueBytes, [this](const QString& why) { SayFailure(why); },
            CLogWriter::WriteCall{}, &CRunRecord::FormatRow);
        writer->OnLine(onLine);
    }
    writer->Open(QFile::encodeName(folder + u'/' + CDayFiles::NameOf(day, number)),
                 CLogWriter::Folders::Make);
    fileOpen = true;
    fileDay = day;
    fileNumber = number;
    fileBytes = size;
}

void CRunRecord::Begin(int cycles, bool script, const Header& header,
                       std::optional<CTimerService::TimePoint> origin) {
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
    originNs = origin ? std::chrono::nanoseconds(origin->time_since_epoch()).count()
                      : MonotonicTime::NowNs();
    std::copy_n(runId.begin(), sizeof key, key);
    cycleSaid = false;
    // Until the run writes the card, the image is the one the valve panel shows.
    const ValveText::Command shown = ValveText::Parse(header.valves);
    cardImage = shown.kind == ValveText::Command::AllOn ? Image{0xFF, 0xFF, 0xFF, 0xFF} : shown.on;

    Start("run");
    Number("record", 2);
    Key("key");
    line += '"';
    line.append(key, sizeof key);
    line += '"';
    Number("origin_ns", originNs);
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
    const long long started = stepClock();
    // The runner asks for a missing mask again every second, on the same row.
    retryingMask = heldOnMask && row == lastRow;
    heldOnMask = false;
    lastRow = row;
    ++rows;
    RowDone();
    // One clock read and two shared strings: the line itself is made after the row's
    // device call, by the log writer's thread.
    pendingRow.emplace();
    RowHead& head = pendingRow->head;
    const long long scheduledNs = std::chrono::nanoseconds(scheduled.time_since_epoch()).count();
    head.tNs = scheduledNs - originNs;
    head.lateNs = started - scheduledNs;
    head.row = row + 1;
    head.cycle = cycle;
    head.newCycle = !cycleSaid || cycle != rowCycle;
    cycleSaid = true;
    rowCycle = cycle;
    std::copy_n(key, sizeof key, head.key);
    head.valve = RowKindOf(kind) == RowKind::Valve;
    pendingRow->kind = kind;
    pendingRow->value = value;
}

void CRunRecord::RowDone() {
    if (!pendingRow) {
        return;
    }
    PendingRow& pending = *pendingRow;
    RowHead& head = pending.head;
    const QStringView kind = head.valve ? QStringView() : QStringView(pending.kind);
    head.kindChars = std::uint32_t(kind.size());
    head.valueChars = std::uint32_t(pending.value.size());
    if (head.valve) {
        head.image =
            pending.writeCount > 0 ? pending.writes[pending.writeCount - 1].image : cardImage;
    }
    if (dayLimit > 0) {
        LengthOut length;
        RowLine(head, kind, pending.value, length);
        Reserve(static_cast<long long>(length.size));
    }
    writer->WriteRaw({QByteArrayView(reinterpret_cast<const char*>(&head), sizeof head),
                      QByteArrayView(reinterpret_cast<const char*>(kind.utf16()),
                                     kind.size() * qsizetype(sizeof(char16_t))),
                      QByteArrayView(reinterpret_cast<const char*>(pending.value.constData()),
                                     pending.value.size() * qsizetype(sizeof(char16_t)))});
    // A write the row line does not tell has a line of its own after it.
    const Image image = head.image;
    const std::array<PortWrite, 8> writes = pending.writes;
    const std::size_t count = pending.writeCount;
    pendingRow.reset();
    for (std::size_t i = 0; i < count; ++i) {
        const PortWrite& w = writes[i];
        if (w.code != 0 || w.lines != image[w.port] || w.image[w.port] != image[w.port]) {
            FullValveLine(w);
        }
    }
}

template <typename Out>
void CRunRecord::RowLine(const RowHead& head, QStringView kind, QStringView value, Out& out) {
    out.Chars(R"({"event":"row","key":")");
    out.Chars(std::string_view(head.key, sizeof head.key));
    out.Chars(R"(","row":)");
    out.Number(head.row);
    if (head.newCycle) {
        out.Chars(R"(,"cycle":)");
        out.Number(head.cycle);
    }
    // Milliseconds, exact: the whole ones, then as many of the six places as are not zero.
    out.Chars(R"(,"t":)");
    if (head.tNs < 0) {
        out.Char('-');
    }
    const unsigned long long t = head.tNs < 0 ? 0ULL - static_cast<unsigned long long>(head.tNs)
                                              : static_cast<unsigned long long>(head.tNs);
    out.Number(static_cast<long long>(t / 1000000));
    if (unsigned long long fraction = t % 1000000; fraction != 0) {
        int places = 6;
        for (; fraction % 10 == 0; fraction /= 10) {
            --places;
        }
        out.Char('.');
        out.Padded(static_cast<long long>(fraction), places);
    }
    out.Chars(R"(,"late":)");
    out.Number(head.lateNs);
    if (head.valve) {
        static constexpr char kHex[] = "0123456789abcdef";
        out.Chars(R"(,"valves":")");
        for (const std::uint8_t port : head.image) {
            out.Char(kHex[port >> 4]);
            out.Char(kHex[port & 0xF]);
        }
        out.Char('"');
        if (!IsImageText(value, head.image)) {
            out.Chars(R"(,"value":)");
            out.Escaped(value);
        }
    } else {
        out.Chars(R"(,"kind":)");
        out.Escaped(kind);
        out.Chars(R"(,"value":)");
        out.Escaped(value);
    }
    out.Chars("}\n");
}

void CRunRecord::FormatRow(QByteArrayView raw, std::string& line) {
    RowHead head;
    if (std::size_t(raw.size()) < sizeof head) {
        return;
    }
    std::memcpy(&head, raw.data(), sizeof head);
    const std::size_t chars = (std::size_t(raw.size()) - sizeof head) / sizeof(char16_t);
    if (std::size_t(head.kindChars) + head.valueChars != chars) {
        return;
    }
    LineOut out{line};
    RowLine(head, CharsOf(raw, sizeof head, head.kindChars),
            CharsOf(raw, sizeof head + head.kindChars * sizeof(char16_t), head.valueChars), out);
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
    if (!writer) {
        return;
    }
    if (!manualId.empty()) {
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
    // The program ends after this, often by exit() (a lost display) with the writer never
    // joined: the way out's own close is the line the record must not lose.
    if (!writer->Drain(kLastLinesWait)) {
        qWarning("run record: the last lines did not reach the disk within %lld ms",
                 static_cast<long long>(kLastLinesWait.count()));
    }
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
    cardImage = image;
    if (pendingRow && pendingRow->head.valve &&
        pendingRow->writeCount < pendingRow->writes.size() && port >= 0 && port < 4) {
        pendingRow->writes[pendingRow->writeCount++] = {port, bits, image, code};
        return;
    }
    if (!active && !Manual()) {
        return;
    }
    FullValveLine({port, bits, image, code});
}

void CRunRecord::FullValveLine(const PortWrite& write) {
    Start("valves");
    Number("port", write.port);
    Key("lines");
    line += '"';
    AppendPort(line, write.lines);
    line += '"';
    Key("image");
    line += '"';
    for (const std::uint8_t p : write.image) {
        line += '[';
        AppendPort(line, p);
        line += ']';
    }
    line += '"';
    Flag("ok", write.code == 0);
    if (write.code != 0) {
        Number("code", write.code);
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
    Reserve(static_cast<long long>(line.size()));
    writer->Write(line);
}

void CRunRecord::Reserve(long long size) {
    // A whole line always goes to one file: the next one starts before it.
    if (dayLimit > 0 && fileBytes > 0 && fileBytes + size > dayLimit) {
        OpenNumbered(fileDay, fileNumber + 1, 0);
    }
    fileBytes += size;
}

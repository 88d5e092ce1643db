/*
 * Reads bench settings from KEY=VALUE files and hands them to the rest of the program as
 * environment variables. Load runs the chain: Read takes each file in turn through ReadFile, which
 * fetches the bytes with ReadBounded, checks them line by line in ParseText, and merges what
 * passed into the values; Apply then fills in variables that are not set yet. The lookups near the
 * end read the environment, not the files, so Load must come before them for a file's setting to
 * count. Bad input is left out with a note, and the rest of the file still holds.
 */
#include "platform/CBenchConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/KernelFiles.h"

namespace {

// A bench.conf holds a dozen lines; anything far larger is not one.
constexpr qsizetype kMaxFileBytes = 64 * 1024;
// Notes kept for one file; the rest are counted.
constexpr qsizetype kMaxNotesPerFile = 5;

// Selects the check that Refusal makes on a value. Path stands first, so it is also what a
// value-initialised kind holds.
enum class ValueKind {
    Path,
    Flag,
    ValvesAtExit,
    RunEndShutter,
    Bytes,
    Output,
    Endpoint,
    RemoteLost,
    Irradiance
};

// The keys a file may hold, and what their values are. ZELK_COMn is any port the
// program's scan and port dialog can reach.
bool KindOf(const QString& key, ValueKind* kind) {
    // One or two digits without a leading zero: ZELK_COM1 to ZELK_COM99 match, ZELK_COM0,
    // ZELK_COM01 and ZELK_COM100 do not.
    static const QRegularExpression com(QStringLiteral("^ZELK_COM([1-9][0-9]?)$"));
    if (com.match(key).hasMatch() || key == u"ZELK_LPT1" || key == u"ZELK_DAQ_SIM_LOG" ||
        key == QLatin1String(CBenchConfig::kRemoteCertVariable) ||
        key == QLatin1String(CBenchConfig::kRemoteKeyVariable)) {
        *kind = ValueKind::Path;
        return true;
    }
    if (key == u"ZELK_DAQ_SIM" || key == u"ZELK_ASK_SAMPLE" ||
        key == QLatin1String(CBenchConfig::kUvWaitsForMaskVariable) ||
        key == QLatin1String(CBenchConfig::kRemoteAnyVariable)) {
        *kind = ValueKind::Flag;
        return true;
    }
    if (key == QLatin1String(CBenchConfig::kValvesAtExitVariable)) {
        *kind = ValueKind::ValvesAtExit;
        return true;
    }
    if (key == QLatin1String(CBenchConfig::kRunEndShutterVariable)) {
        *kind = ValueKind::RunEndShutter;
        return true;
    }
    if (key == QLatin1String(CBenchConfig::kRecordDayLimitVariable)) {
        *kind = ValueKind::Bytes;
        return true;
    }
    if (key == QLatin1String(CBenchConfig::kProjectorVariable)) {
        *kind = ValueKind::Output;
        return true;
    }
    if (key == QLatin1String(CBenchConfig::kRemoteVariable)) {
        *kind = ValueKind::Endpoint;
        return true;
    }
    if (key == QLatin1String(CBenchConfig::kRemoteLostVariable)) {
        *kind = ValueKind::RemoteLost;
        return true;
    }
    if (key == QLatin1String(CBenchConfig::kIrradianceVariable)) {
        *kind = ValueKind::Irradiance;
        return true;
    }
    // The kind is left untouched here, so a caller may use it only after a true result.
    return false;
}

// Covers the codes below 0x20, tab and newline among them, and DEL.
bool HasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The order is the precedence: the user's own file comes before the one for the whole machine, and
// ReadFile keeps the first value it meets for a key.
QStringList CBenchConfig::DefaultFiles() {
    return {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                QStringLiteral("/zelk-lite/bench.conf"),
            QStringLiteral("/etc/zelk-lite/bench.conf")};
}

CBenchConfig CBenchConfig::Read(const QStringList& files) {
    CBenchConfig config;
    for (const QString& path : files) {
        config.ReadFile(path);
    }
    return config;
}

// The kind is looked up and dropped; KindOf stays the one list of keys, so a key added there is
// known here too.
bool CBenchConfig::IsKnownKey(const QString& key) {
    ValueKind kind{};
    return KindOf(key, &kind);
}

// Gives the reason a value is not accepted, or an empty string when it is. The key must be a known
// one, as ParseText makes sure beforehand: for another key KindOf leaves the kind at Path and the
// value would be judged as a device path.
QString CBenchConfig::Refusal(const QString& key, const QString& value) {
    ValueKind kind{};
    KindOf(key, &kind);
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        // Nothing here strips quotes as a shell would, so they would become part of the value:
        // "/dev/ttyS0" in quotes would name no device. Only a matching pair around the whole value
        // is caught.
        return QStringLiteral("write the value without quotes");
    }
    switch (kind) {
        case ValueKind::Path:
            // Empty is a value of its own: a hidden port, the default parallel port.
            if (value.isEmpty()) {
                return {};
            }
            if (HasControlCharacter(value)) {
                return QStringLiteral("a path holds no control characters");
            }
            // A desktop start runs in no particular folder, so a relative path would name
            // a different device from one start to the next.
            if (!value.startsWith(u'/')) {
                return QStringLiteral("a device path begins with /");
            }
            return {};
        case ValueKind::Flag:
            return value == u"0" || value == u"1" ? QString() : QStringLiteral("0 or 1");
        case ValueKind::ValvesAtExit:
            return value == u"keep" || value == u"off" ? QString() : QStringLiteral("keep or off");
        case ValueKind::RunEndShutter:
            return value == u"close" || value == u"keep" ? QString()
                                                         : QStringLiteral("close or keep");
        case ValueKind::Bytes:
            // The same parser that reads the setting decides whether it is valid, so the file
            // check and the later use cannot disagree. Endpoint and Irradiance work the same way.
            return CBenchConfig::RecordDayLimit(value) > 0
                       ? QString()
                       : QStringLiteral("a number of bytes, at least 1");
        case ValueKind::Output:
            // An output's name as the projector's dialog lists it, with maker and model
            // after ": " when given.
            if (value.isEmpty() || HasControlCharacter(value) || value.size() > 200) {
                return QStringLiteral("an output's name, as the DMD dialog lists it");
            }
            return {};
        case ValueKind::Endpoint:
            return CBenchConfig::RemoteEndpoint(value).has_value()
                       ? QString()
                       : QStringLiteral("ADDRESS:PORT, e.g. 127.0.0.1:50052");
        case ValueKind::RemoteLost:
            return value == u"run" || value == u"stop" ? QString() : QStringLiteral("run or stop");
        case ValueKind::Irradiance:
            return !CBenchConfig::IrradianceLevels(value).isEmpty()
                       ? QString()
                       : QStringLiteral("SETTING:MW_PER_CM2 pairs, e.g. 1:2.5, 2:5.0");
    }
    return {};
}

// Sorts the lines into accepted values and left-out ones, each of these with its line number
// counted from 1. It touches no file and no environment, only the text given.
CBenchConfig::FileText CBenchConfig::ParseText(const QByteArray& text) {
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    FileText parsed;
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming also takes the carriage return off a file saved with Windows line ends, which
        // would otherwise become the last character of each value.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Catches both a line without "=" (-1) and one with nothing before it (0).
        if (equals <= 0) {
            parsed.leftOut.emplace_back(i + 1, QStringLiteral("not KEY=VALUE, ignored"));
            continue;
        }
        const QString key = line.left(equals).trimmed();
        // Only the first "=" divides the line, so a value may hold more of them: KEY=a=b gives
        // "a=b".
        const QString value = line.mid(equals + 1).trimmed();
        if (!IsKnownKey(key)) {
            parsed.leftOut.emplace_back(i + 1,
                                        QStringLiteral("unknown key %1, ignored").arg(Shown(key)));
            continue;
        }
        // A refused line does not undo an earlier good one for the same key: ZELK_DAQ_SIM=1
        // followed by ZELK_DAQ_SIM=2 leaves 1 in force, with a note for the second.
        if (const QString why = Refusal(key, value); !why.isEmpty()) {
            parsed.leftOut.emplace_back(i + 1, QStringLiteral("%1: %2, ignored").arg(key, why));
            continue;
        }
        // Within one file the last line for a key counts, as in a shell's profile.
        parsed.values.insert(key, value);
    }
    return parsed;
}

// Merges one file into the values gathered so far and turns its troubles into notes. A file that
// cannot be used comes back from ReadBounded as no bytes, which parse to no values, so no separate
// failure path is needed.
void CBenchConfig::ReadFile(const QString& path) {
    QStringList own;  // this file's notes
    const auto note = [&own](int line, const QString& text) {
        if (own.size() < kMaxNotesPerFile) {
            own << (line > 0 ? QStringLiteral(":%1: %2").arg(line).arg(text)
                             : QStringLiteral(": %1").arg(text));
        } else {
            // The empty entry only raises own.size(), from which the closing line works out how
            // many notes were dropped.
            own << QString();  // counted, not kept
        }
    };
    const QByteArray bytes = ReadBounded(path, [&note](const QString& text) { note(0, text); });
    const FileText text = ParseText(bytes);
    for (const auto& [line, why] : text.leftOut) {
        note(line, why);
    }
    for (auto it = text.values.cbegin(); it != text.values.cend(); ++it) {
        // An earlier file keeps its key, the reverse of the rule within one file, where the last
        // line wins. A value refused in the earlier file was never inserted, so a later file can
        // still supply that key.
        if (!values.contains(it.key())) {
            values.insert(it.key(), it.value());
            origins.insert(it.key(), path);
        }
    }
    // A file of junk (a binary copied over it, the wrong file linked) is a few lines on
    // stderr, not one per line of junk, and none of it reaches the terminal raw.
    const QString shownPath = Shown(path, path.size());
    for (qsizetype i = 0; i < std::min<qsizetype>(own.size(), kMaxNotesPerFile); ++i) {
        notes << shownPath + own[i];
    }
    // With 12 notes the first 5 are shown and this line reports 7 more.
    if (own.size() > kMaxNotesPerFile) {
        notes << QStringLiteral("%1: %2 more lines ignored, not shown")
                     .arg(shownPath)
                     .arg(own.size() - kMaxNotesPerFile);
    }
}

// Returns the file's whole content, or nothing: a failed read or an oversized file never yields a
// part, since a cut-off line could pass for a different value. Each failure but a missing file is
// told through note.
QByteArray CBenchConfig::ReadBounded(const QString& path,
                                     const std::function<void(const QString&)>& note) {
    // The system calls below take the path in the file system's own encoding, not as a QString.
    const QByteArray native = QFile::encodeName(path);
    // Followed on purpose: a bench's bench.conf linked to the lab's shared copy is a sane
    // setup. What it leads to is judged by its real place, so that a link to /proc/kmsg
    // or /dev/zero is never opened at all.
    char real[PATH_MAX];
    if (::realpath(native.constData(), real) == nullptr) {
        if (errno != ENOENT) {
            note(QStringLiteral("%1, ignored").arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        return {};  // no file there is no fault
    }
    const QByteArray target(real);
    for (const char* kernel : {"/proc", "/sys", "/dev"}) {
        // The slash is added so that only the folder itself and what lies below it match; a path
        // such as /devices/bench.conf is not taken for /dev.
        if (target == kernel || target.startsWith(QByteArray(kernel) + '/')) {
            note(QStringLiteral("leads to %1, not a settings file, ignored")
                     .arg(Shown(QFile::decodeName(target), target.size())));
            return {};
        }
    }
    // The real path has no link left in it; O_NOFOLLOW refuses one put there since, and
    // O_NONBLOCK a FIFO put there since, which would otherwise wait for a writer. The
    // descriptor, not the path, decides what was opened.
    const int fd = ::open(real, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        note(QStringLiteral("%1, ignored").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    QByteArray bytes;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        note(QStringLiteral("%1, ignored").arg(QString::fromLocal8Bit(std::strerror(errno))));
    } else if (!S_ISREG(opened.st_mode) || KernelFiles::IsKernelControl(fd)) {
        note(QStringLiteral("not a regular file, ignored"));
    } else {
        // One byte more than allowed, so that a file of exactly 64 KiB, which is accepted, can be
        // told from a larger one without reading the rest of it.
        bytes.resize(kMaxFileBytes + 1);
        qsizetype got = 0;
        // A read may return less than was asked for, so it goes on until the buffer is full, the
        // file ends (0) or an error stops it.
        while (got < bytes.size()) {
            const ssize_t n =
                ::read(fd, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
            // A signal broke in before any data came; this is no failure, and the same read is
            // made again.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                note(QStringLiteral("%1, ignored")
                         .arg(QString::fromLocal8Bit(std::strerror(errno))));
                // Drops what was read before the error, so the truncate below leaves nothing and
                // half a file is never parsed.
                got = 0;
            }
            if (n <= 0) {
                break;
            }
            got += n;
        }
        bytes.truncate(got);
        if (got > kMaxFileBytes) {
            note(QStringLiteral("larger than %1 KiB, ignored").arg(kMaxFileBytes / 1024));
            bytes.clear();
        }
    }
    ::close(fd);
    return bytes;
}

// Makes text fit for a terminal: an escape character comes out as the four characters \x1b. The
// limit counts characters of the input, so the result can be longer than that; passing the text's
// own size shows it whole.
QString CBenchConfig::Shown(const QString& text, qsizetype longest) {
    QString shown;
    for (const QChar c : text.left(longest)) {
        const char16_t u = c.unicode();
        // C0 and C1 controls: an escape in a note would move the operator's cursor or
        // recolour the terminal.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
            shown += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    if (text.size() > longest) {
        shown += QStringLiteral("...");
    }
    return shown;
}

// Puts the values into the process environment and returns the keys it set itself.
QStringList CBenchConfig::Apply() const {
    QStringList applied;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QByteArray name = it.key().toLatin1();
        // A variable given at the start of the program beats the files. One that is set but empty
        // counts as given, so an operator can blank a setting for one start without editing a
        // file.
        if (!qEnvironmentVariableIsSet(name.constData())) {
            qputenv(name.constData(), it.value().toLocal8Bit());
            applied << it.key();
        }
    }
    return applied;
}

// Reads, reports and applies in one step. The notes go out even when nothing is applied, and
// applied may be null when the caller does not need the keys.
CBenchConfig CBenchConfig::Load(QStringList* applied) {
    const CBenchConfig config = Read(DefaultFiles());
    for (const QString& note : config.Notes()) {
        // The note is passed as an argument, not as the format, because a path or key in it may
        // hold a percent sign.
        qWarning("%s", qPrintable(note));
    }
    const QStringList set = config.Apply();
    if (applied != nullptr) {
        *applied = set;
    }
    return config;
}

// Shared by the settings that choose between two words. True only for the exact word other; unset,
// empty, the fallback word and anything else give false. The note is written only for an unknown
// word and is not cleared otherwise, so the caller passes in an empty one.
bool CBenchConfig::WordSetting(const char* variable, const char* fallback, const char* other,
                               const QString& meaning, QString* note) {
    const QString value = qEnvironmentVariable(variable);
    if (value == QLatin1String(other)) {
        return true;
    }
    if (!value.isEmpty() && value != QLatin1String(fallback) && note != nullptr) {
        *note = QStringLiteral("%1=%2 is neither %3 nor %4: %5")
                    .arg(QLatin1String(variable), value, QLatin1String(fallback),
                         QLatin1String(other), meaning);
    }
    return false;
}

CBenchConfig::ValvesAtExit CBenchConfig::ValvesAtExitSetting(QString* note) {
    return WordSetting(kValvesAtExitVariable, "keep", "off",
                       QStringLiteral("the valves stay as they are at exit"), note)
               ? ValvesAtExit::Off
               : ValvesAtExit::Keep;
}

// True from WordSetting means "keep" here, since closing is the fallback; in ValvesAtExitSetting
// "keep" is the fallback and true means off.
CBenchConfig::RunEndShutter CBenchConfig::RunEndShutterSetting(QString* note) {
    return WordSetting(kRunEndShutterVariable, "close", "keep",
                       QStringLiteral("a run closes the shutter it left open at its end"), note)
               ? RunEndShutter::Keep
               : RunEndShutter::Close;
}

// Has three outcomes, which is why it does not use WordSetting: 1 and 0 force the answer, while
// unset, empty or unknown leaves it to whether a projector screen is chosen.
CBenchConfig::MaskWait CBenchConfig::MaskWaitSetting(QString* note) {
    const QString value = qEnvironmentVariable(kUvWaitsForMaskVariable);
    if (value == u"1") {
        return MaskWait::Always;
    }
    if (value == u"0") {
        return MaskWait::Never;
    }
    if (!value.isEmpty() && note != nullptr) {
        *note = QStringLiteral(
                    "%1=%2 is neither 0 nor 1: a UV row waits for its mask while a projector "
                    "screen is chosen")
                    .arg(QLatin1String(kUvWaitsForMaskVariable), value);
    }
    return MaskWait::WithOutput;
}

// 0 means no valid limit, as a limit is at least 1. "0", "-5", "1e9" and a number too large for
// the type all give 0.
long long CBenchConfig::RecordDayLimit(const QString& value) {
    bool ok = false;
    const long long bytes = value.trimmed().toLongLong(&ok);
    return ok && bytes > 0 ? bytes : 0;
}

// Parses "1:2.5, 2:5.0" into 1 -> 2.5 and 2 -> 5.0, the settings kept as text. An empty result
// means refused or empty.
QHash<QString, double> CBenchConfig::IrradianceLevels(const QString& value) {
    QHash<QString, double> levels;
    for (const QString& pair : value.split(u',')) {
        const QStringList parts = pair.split(u':');
        bool ok = false;
        // ok turns true only for exactly two parts with a number in the second, so "1:2:3" and the
        // empty pair after a trailing comma are both refused below.
        const double level = parts.size() == 2 ? parts[1].trimmed().toDouble(&ok) : 0;
        const QString setting = parts.value(0).trimmed();
        // A typo must not pass as a dose: one bad pair refuses the whole setting.
        if (!ok || !(level > 0) || !std::isfinite(level) || setting.isEmpty() ||
            HasControlCharacter(setting) || levels.contains(setting)) {
            return {};
        }
        levels.insert(setting, level);
    }
    return levels;
}

std::optional<CBenchConfig::Endpoint> CBenchConfig::RemoteEndpoint(const QString& value) {
    // "[::1]:50052" for an IPv6 address, as a browser writes one.
    const qsizetype colon = value.lastIndexOf(u':');
    // No colon at all (-1), or nothing in front of it, as in ":50052".
    if (colon <= 0) {
        return std::nullopt;
    }
    QString host = value.left(colon);
    // The brackets only keep the address apart from the port; "[::1]:50052" gives host ::1 and
    // port 50052. Empty brackets leave an empty host, which is refused below.
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    bool ok = false;
    const int port = value.mid(colon + 1).toInt(&ok);
    if (!ok || port < 1 || port > 65535 || host.isEmpty() || HasControlCharacter(host) ||
        host.contains(u' ')) {
        return std::nullopt;
    }
    return Endpoint{host, port};
}

// Only the exact word "stop" ends a run; with the variable unset or misspelt the run goes on.
bool CBenchConfig::StopRunWhenRemoteLost(QString* note) {
    return WordSetting(kRemoteLostVariable, "run", "stop",
                       QStringLiteral("a vanished remote client leaves its run going"), note);
}

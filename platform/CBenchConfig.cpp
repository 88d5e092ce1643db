#include "platform/CBenchConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// A bench.conf holds a dozen lines; anything far larger is not one.
constexpr qint64 kMaxFileBytes = 64 * 1024;

enum class ValueKind { Path, Flag, ValvesAtExit, RunEndShutter, Bytes };

// The keys a file may hold, and what their values are. ZELK_COMn is any port the
// program's scan and port dialog can reach.
bool KindOf(const QString& key, ValueKind* kind) {
    static const QRegularExpression com(QStringLiteral("^ZELK_COM([1-9][0-9]?)$"));
    if (com.match(key).hasMatch() || key == u"ZELK_LPT1" || key == u"ZELK_DAQ_SIM_LOG") {
        *kind = ValueKind::Path;
        return true;
    }
    if (key == u"ZELK_DAQ_SIM" || key == u"ZELK_ASK_SAMPLE") {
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
    return false;
}

bool HasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace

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

bool CBenchConfig::IsKnownKey(const QString& key) {
    ValueKind kind{};
    return KindOf(key, &kind);
}

QString CBenchConfig::Refusal(const QString& key, const QString& value) {
    ValueKind kind{};
    KindOf(key, &kind);
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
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
            return CBenchConfig::RecordDayLimit(value) > 0
                       ? QString()
                       : QStringLiteral("a number of bytes, at least 1");
    }
    return {};
}

void CBenchConfig::ReadFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return;
    }
    const auto note = [this, &path](int line, const QString& text) {
        notes << (line > 0 ? QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(text)
                           : QStringLiteral("%1: %2").arg(path, text));
    };
    // A symlink to /dev/zero or a fifo would never end.
    if (!info.isFile()) {
        note(0, QStringLiteral("not a regular file, ignored"));
        return;
    }
    if (info.size() > kMaxFileBytes) {
        note(0, QStringLiteral("larger than %1 KiB, ignored").arg(kMaxFileBytes / 1024));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        note(0, file.errorString() + QStringLiteral(", ignored"));
        return;
    }
    const QStringList lines = QString::fromUtf8(file.read(kMaxFileBytes)).split(u'\n');
    QHash<QString, QString> own;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0) {
            note(i + 1, QStringLiteral("not KEY=VALUE, ignored"));
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (!IsKnownKey(key)) {
            note(i + 1, QStringLiteral("unknown key %1, ignored").arg(key));
            continue;
        }
        if (const QString why = Refusal(key, value); !why.isEmpty()) {
            note(i + 1, QStringLiteral("%1: %2, ignored").arg(key, why));
            continue;
        }
        // Within one file the last line for a key counts, as in a shell's profile.
        own.insert(key, value);
    }
    for (auto it = own.cbegin(); it != own.cend(); ++it) {
        if (!values.contains(it.key())) {
            values.insert(it.key(), it.value());
            origins.insert(it.key(), path);
        }
    }
}

QStringList CBenchConfig::Apply() const {
    QStringList applied;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QByteArray name = it.key().toLatin1();
        if (!qEnvironmentVariableIsSet(name.constData())) {
            qputenv(name.constData(), it.value().toLocal8Bit());
            applied << it.key();
        }
    }
    return applied;
}

CBenchConfig CBenchConfig::Load(QStringList* applied) {
    const CBenchConfig config = Read(DefaultFiles());
    for (const QString& note : config.Notes()) {
        qWarning("%s", qPrintable(note));
    }
    const QStringList set = config.Apply();
    if (applied != nullptr) {
        *applied = set;
    }
    return config;
}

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

CBenchConfig::RunEndShutter CBenchConfig::RunEndShutterSetting(QString* note) {
    return WordSetting(kRunEndShutterVariable, "close", "keep",
                       QStringLiteral("a run closes the shutter it left open at its end"), note)
               ? RunEndShutter::Keep
               : RunEndShutter::Close;
}

long long CBenchConfig::RecordDayLimit(const QString& value) {
    bool ok = false;
    const long long bytes = value.trimmed().toLongLong(&ok);
    return ok && bytes > 0 ? bytes : 0;
}

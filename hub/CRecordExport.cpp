#include "hub/CRecordExport.h"

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <optional>

#include "devices/valves/ValveText.h"
#include "hub/CDayFiles.h"

namespace {

// A line of the file, or nothing for one that is not a whole JSON object (a line torn by
// a full disk, a blank line).
std::optional<QJsonObject> Parse(const QByteArray& line) {
    QJsonParseError failure{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &failure);
    if (failure.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// A row line's "t" (ms, up to six places) in ns, read from the line's text: a double
// would round a long run's nanoseconds.
std::optional<long long> RowTimeNs(const QByteArray& line) {
    const qsizetype at = line.indexOf("\"t\":");
    if (at < 0) {
        return std::nullopt;
    }
    qsizetype i = at + 4;
    const bool negative = i < line.size() && line[i] == '-';
    i += negative ? 1 : 0;
    long long whole = 0;
    long long fraction = 0;
    int places = 0;
    const qsizetype first = i;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && i - first < 13; ++i) {
        whole = whole * 10 + (line[i] - '0');
    }
    if (i == first) {
        return std::nullopt;
    }
    if (i < line.size() && line[i] == '.') {
        for (++i; i < line.size() && line[i] >= '0' && line[i] <= '9' && places < 6; ++i) {
            fraction = fraction * 10 + (line[i] - '0');
            ++places;
        }
    }
    if (i < line.size() && line[i] != ',' && line[i] != '}') {
        return std::nullopt;
    }
    for (; places < 6; ++places) {
        fraction *= 10;
    }
    const long long ns = whole * 1000000 + fraction;
    return negative ? -ns : ns;
}

// The run whose header a row line's key names: the latest header with that key.
struct Bound {
    QString run;
    long long originNs = 0;
    QJsonValue cycle;
};

// A compact row line with the fields its header and the rows before it hold: "run",
// "mono_ns" (the step's start), "sched_ns" (its slot's), "cycle", and for a VALVE row
// "kind" and, where the line leaves it out, "value" (its image's text). "wall" stays out:
// the record has none for a row, only the header's and the monotonic clock.
void Expand(QJsonObject& row, const QByteArray& line, Bound& run) {
    const long long t =
        RowTimeNs(line).value_or(std::llround(row.value(QStringLiteral("t")).toDouble() * 1e6));
    const long long scheduled = run.originNs + t;
    row.insert(QStringLiteral("run"), run.run);
    row.insert(QStringLiteral("sched_ns"), scheduled);
    row.insert(QStringLiteral("mono_ns"),
               scheduled + row.value(QStringLiteral("late")).toInteger());
    if (row.contains(QStringLiteral("cycle"))) {
        run.cycle = row.value(QStringLiteral("cycle"));
    } else if (!run.cycle.isUndefined()) {
        row.insert(QStringLiteral("cycle"), run.cycle);
    }
    if (row.contains(QStringLiteral("valves"))) {
        row.insert(QStringLiteral("kind"), QStringLiteral("VALVE"));
        if (!row.contains(QStringLiteral("value"))) {
            const QByteArray hex =
                QByteArray::fromHex(row.value(QStringLiteral("valves")).toString().toLatin1());
            ValveText::Image image{};
            for (qsizetype p = 0; p < std::min<qsizetype>(hex.size(), 4); ++p) {
                image[std::size_t(p)] = std::uint8_t(hex[p]);
            }
            row.insert(QStringLiteral("value"), ValveText::Format(image));
        }
    }
}

// The lines of the files, in order, each compact row line expanded; false with *error
// at the first file that cannot be read. A run's rows may go on in the next numbered
// file: the headers seen bind across the files.
bool ReadLines(const QStringList& files, QList<QJsonObject>* lines, QString* error) {
    QHash<QString, Bound> runs;  // by key
    for (const QString& path : files) {
        const std::optional<QByteArray> bytes = CDayFiles::Read(path, error);
        if (!bytes) {
            return false;
        }
        for (const QByteArray& line : bytes->split('\n')) {
            std::optional<QJsonObject> o = Parse(line);
            if (!o) {
                continue;
            }
            const QString event = o->value(QStringLiteral("event")).toString();
            const QString key = o->value(QStringLiteral("key")).toString();
            if (event == u"run" && !key.isEmpty()) {
                runs.insert(key, {o->value(QStringLiteral("run")).toString(),
                                  o->value(QStringLiteral("origin_ns")).toInteger(),
                                  {}});
            } else if (event == u"row" && !key.isEmpty() && !o->contains(QStringLiteral("run"))) {
                // One whose header is in a file not read stays as the line says it.
                if (const auto run = runs.find(key); run != runs.end()) {
                    Expand(*o, line, *run);
                }
            }
            lines->append(*o);
        }
    }
    return true;
}

QString TextOf(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            // The clock's nanoseconds are whole numbers beyond a double's 53 bits.
            const QVariant number = value.toVariant();
            return number.typeId() == QMetaType::LongLong
                       ? QString::number(number.toLongLong())
                       : QString::number(value.toDouble(), 'g', 17);
        }
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(
                QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        default:
            return {};
    }
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
QString CsvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r')) {
        return text;
    }
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// For the terminal: a control character in a path or a sample is shown, not obeyed.
QString Shown(const QString& text) {
    QString shown;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

QDate DateOf(const QString& text) {
    static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return date.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
}

}  // namespace

bool CRecordExport::Csv(const QString& what, QTextStream& out, QString* error) const {
    const QDate day = DateOf(what);
    QList<QJsonObject> lines;
    if (!ReadLines(CDayFiles(folder).Files(day), &lines, error)) {
        return false;
    }
    if (!day.isValid()) {
        lines.removeIf([&](const QJsonObject& o) { return o["run"].toString() != what; });
    }
    if (lines.isEmpty()) {
        *error = day.isValid() ? QStringLiteral("no record of %1 in %2").arg(what, folder)
                               : QStringLiteral("no run %1 in %2").arg(what, folder);
        return false;
    }
    QStringList columns = {"run", "event", "row", "mono_ns", "wall"};
    for (const QJsonObject& o : lines) {
        for (const QString& key : o.keys()) {
            if (!columns.contains(key)) {
                columns << key;
            }
        }
    }
    const auto row = [&out](const QStringList& fields) {
        QStringList quoted;
        for (const QString& f : fields) {
            quoted << CsvField(f);
        }
        out << quoted.join(u',') << "\r\n";
    };
    row(columns);
    for (const QJsonObject& o : lines) {
        QStringList fields;
        for (const QString& key : columns) {
            fields << TextOf(o.value(key));
        }
        row(fields);
    }
    return true;
}

bool CRecordExport::ListRuns(const QString& dayText, QTextStream& out, QString* error) const {
    const QDate day = DateOf(dayText);
    if (!dayText.isEmpty() && !day.isValid()) {
        *error = QStringLiteral("%1 is not a date (YYYY-MM-DD)").arg(dayText);
        return false;
    }
    struct Run {
        QString id, start, end, cause, file, sample;
    };
    QList<Run> runs;
    for (const QString& path : CDayFiles(folder).Files(day)) {
        QList<QJsonObject> lines;
        if (!ReadLines({path}, &lines, error)) {
            return false;
        }
        for (const QJsonObject& o : lines) {
            const QString id = o["run"].toString();
            const QString event = o["event"].toString();
            if (event == u"run" || event == u"manual") {
                runs.append({id, o["wall"].toString(), QStringLiteral("-"),
                             event == u"manual" ? QStringLiteral("(manual)") : QString(),
                             o["file"].toString(), o["sample"].toString()});
            } else if (event == u"end" && !id.isEmpty()) {
                for (qsizetype i = runs.size() - 1; i >= 0; --i) {
                    if (runs[i].id == id) {
                        runs[i].end = o["wall"].toString();
                        runs[i].cause =
                            (runs[i].cause.isEmpty() ? QString() : runs[i].cause + u' ') +
                            o["cause"].toString();
                        break;
                    }
                }
            }
        }
    }
    out << "id\tstart\tend\tcause\tfile\tsample\n";
    for (const Run& r : runs) {
        QStringList fields;
        for (const QString& f : {r.id, r.start, r.end, r.cause, r.file, r.sample}) {
            fields << Shown(f);
        }
        out << fields.join(u'\t') << '\n';
    }
    return true;
}

#include "hub/CRecordExport.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <optional>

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

// The lines of the files, in order; false with *error at the first that cannot be read.
bool ReadLines(const QStringList& files, QList<QJsonObject>* lines, QString* error) {
    for (const QString& path : files) {
        const std::optional<QByteArray> bytes = CDayFiles::Read(path, error);
        if (!bytes) {
            return false;
        }
        for (const QByteArray& line : bytes->split('\n')) {
            if (const std::optional<QJsonObject> o = Parse(line)) {
                lines->append(*o);
            }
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

/*
 * Finds one run in a folder's day files and rebuilds its timeline from JSON lines. Read turns the
 * request into a day or the start of an id, FindHeader locates the run's header line, and from
 * there on the lines go through one Collector until the run's end line, damage, a stop by the
 * caller or the last of the day's files. The Collector works in absolute clock times and carries
 * the latest cycle and time over to lines that lack them. Finish must come after the last line,
 * since it settles the origin and makes the times relative.
 */
#include "view/CRecordReader.h"

#include <QDate>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "controls/TextValue.h"
#include "devices/uv/LampModels.h"
#include "devices/valves/ValveText.h"
#include "hub/CDayFiles.h"
#include "view/FlatJson.h"
#include "view/RunPlan.h"

namespace {

using Ns = CTimeline::Ns;
constexpr Ns kFirstStep = 100'000'000;

// The view borrows the bytes, so the QByteArray must outlive it and stay unchanged while the view
// is in use.
std::string_view ViewOf(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

// Text is tested for the shape first, so an id is not taken for a day. A text of that shape that
// is no calendar day, such as 2023-02-30, gives an invalid date too, and Read then seeks it as an
// id.
QDate DateOf(const QString& text) {
    static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return date.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
}

// The lamp whose command set has command as its shutter's open or close.
QString LampOf(std::string_view command) {
    for (const LampModels::Model& model : LampModels::All()) {
        const LampCommandSet* set = model.commands;
        if (set != nullptr && (command == set->shutterOpen || command == set->shutterClose)) {
            return QString::fromLatin1(model.shown).trimmed();
        }
    }
    // A command that no model knows still gets a shutter lane, named by the command itself.
    return QString::fromUtf8(command.data(), qsizetype(command.size()));
}

// "[10000000][...]...": the card's lines as a valves line's image gives them.
std::optional<std::uint32_t> ImageOfBrackets(std::string_view text) {
    // Four groups of a bracket, eight digits and a bracket make 40 characters; refusing other
    // lengths keeps the indexing below in range.
    if (text.size() != 40) {
        return std::nullopt;
    }
    std::uint32_t image = 0;
    for (int p = 0; p < 4; ++p) {
        if (text[p * 10] != '[' || text[p * 10 + 9] != ']') {
            return std::nullopt;
        }
        for (int b = 0; b < 8; ++b) {
            const char c = text[p * 10 + 1 + b];
            if (c != '0' && c != '1') {
                return std::nullopt;
            }
            // The leftmost digit of a group is the port's lowest bit: a 1 first in group 0 and a 1
            // second in group 1 give bits 0 and 9, 0x201.
            image |= std::uint32_t(c == '1') << (8 * p + b);
        }
    }
    return image;
}

// "01008000": two hex digits a port, port 0 first.
std::optional<std::uint32_t> ImageOfHex(std::string_view text) {
    if (text.size() != 8) {
        return std::nullopt;
    }
    std::uint32_t image = 0;
    for (int p = 0; p < 4; ++p) {
        unsigned byte = 0;
        for (int d = 0; d < 2; ++d) {
            const char c = text[p * 2 + d];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            byte = byte * 16 + unsigned(digit);
        }
        // Port 0 is the lowest byte, as in ImageOfBrackets, so "01008000" with 0x01 for port 0 and
        // 0x80 for port 2 gives 0x00800001.
        image |= std::uint32_t(byte) << (8 * p);
    }
    return image;
}

QString TextOfImage(std::uint32_t image) {
    ValveText::Image ports{};
    for (int p = 0; p < 4; ++p) {
        ports[p] = std::uint8_t(image >> (8 * p));
    }
    return ValveText::Format(ports);
}

// A day file's text. A compressed day whose end was lost (a disk fault, a copy cut short)
// still gives the lines before the damage, so the operator sees the run up to there;
// *cut says so, with where in *error.
std::optional<QByteArray> ReadUpToDamage(const QString& path, QString* error, bool* cut) {
    *cut = false;
    QByteArray before;
    if (std::optional<QByteArray> whole = CDayFiles::Read(path, error, &before)) {
        return whole;
    }
    if (before.isEmpty()) {
        return std::nullopt;
    }
    *cut = true;
    *error = QStringLiteral(
                 "%1: the compressed file is damaged after %2 bytes of its lines; the "
                 "run is shown up to there")
                 .arg(path)
                 .arg(before.size());
    return before;
}

// file is an index into the searched list, offset the header line's place in the uncompressed
// text, and id the full id even when a prefix was asked for.
struct Header {
    int file = -1;
    qsizetype offset = 0;
    QString id;
};

// The newest run header (of what, when given) in files, searched from the last.
std::optional<Header> FindHeader(const QStringList& files, const QString& id, QString* error) {
    // Searching for this text avoids parsing each line of a day. It needs the record to have no
    // space around the colon, and a hit counts once its line parses and its event agrees.
    static constexpr std::string_view kRun = "\"event\":\"run\"";
    const QByteArray wanted = id.toUtf8();
    for (qsizetype f = files.size() - 1; f >= 0; --f) {
        bool cut = false;
        const std::optional<QByteArray> bytes = ReadUpToDamage(files[f], error, &cut);
        // An unreadable file does not end the search. Its message can remain in *error, which Read
        // shows if no older file has the run.
        if (!bytes) {
            continue;
        }
        const std::string_view text = ViewOf(*bytes);
        std::optional<Header> found;
        for (std::size_t at = text.find(kRun); at != std::string_view::npos;
             at = text.find(kRun, at + 1)) {
            const std::size_t begin =
                text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
            std::size_t end = text.find('\n', at);
            end = end == std::string_view::npos ? text.size() : end;
            FlatJson::Object o;
            if (!o.Parse(text.substr(begin, end - begin)) || o.Plain("event") != "run") {
                continue;
            }
            const std::optional<std::string_view> run = o.Plain("run");
            if (!run || (!wanted.isEmpty() && !run->starts_with(ViewOf(wanted)))) {
                continue;
            }
            found = Header{int(f), qsizetype(begin),
                           QString::fromUtf8(run->data(), qsizetype(run->size()))};
            // With no id the scan runs on, so the last header in the file is the one kept.
            if (!wanted.isEmpty()) {
                break;
            }
        }
        if (found) {
            return found;
        }
    }
    return std::nullopt;
}

// Everything the run's lines say, in absolute CLOCK_MONOTONIC ns until the origin is known.
class Collector {
public:
    Collector(CTimeline& timeline, QString id) : t(timeline), id(std::move(id)) {
        // The parameter was moved from in the initialiser list, so the member has to be named
        // through this.
        idUtf8 = this->id.toUtf8();
        // Compact rows carry this key in place of the run's id: its first eight bytes.
        key = idUtf8.left(8);
    }

    void HeaderLine(const FlatJson::Object& o) {
        headerNs = o.Integer("mono_ns").value_or(0);
        if (const std::optional<std::int64_t> origin = o.Integer("origin_ns")) {
            originNs = *origin;
        }
        t.lamp = o.String("lamp").value_or(QString()).trimmed();
        t.intensity = o.String("intensity").value_or(QString()).trimmed();
        t.cycles = int(o.Integer("cycles").value_or(0));
        const QString valves = o.String("valves").value_or(QString());
        if (!valves.isEmpty()) {
            image = RunPlan::ValvesAfter(0, valves);
        }
        // Set even when the header names no valves, so that the series starts from a known state,
        // here the image's 0.
        t.valves.Set(headerNs, image);
        if (const std::optional<double> psi = o.Number("psi")) {
            t.setpoint.push_back({headerNs, *psi});
        }
        // The shutter starts out closed. Trimming the name here and in LampOf keeps padding from
        // splitting one lamp into two series.
        if (!t.lamp.isEmpty()) {
            t.ShutterOf(t.lamp).Set(headerNs, 0);
        }
        const QString file_ = o.String("file").value_or(QString());
        const QString sample = o.String("sample").value_or(QString());
        t.title = QStringLiteral("run %1%2%3")
                      .arg(id.left(8),
                           file_.isEmpty() ? QString()
                                           : QStringLiteral(", ") + QFileInfo(file_).fileName(),
                           sample.isEmpty() ? QString() : QStringLiteral(", sample ") + sample);
        last = headerNs;
    }

    // false once the run's end line is met.
    bool Line(const FlatJson::Object& o, std::uint32_t file, qint64 offset) {
        const std::optional<std::string_view> event = o.Plain("event");
        const std::optional<std::string_view> run = o.Plain("run");
        if (!run) {
            // A compact row line belongs to the latest header with its key.
            if (event == "row" && bound && o.Plain("key") == ViewOf(key)) {
                CompactRow(o, file, offset);
            }
            return true;
        }
        // Another run's line is passed over, but a header with the same key takes over the compact
        // rows that follow, so bound goes false and stays false. Lines with this run's full id are
        // still taken.
        if (*run != ViewOf(idUtf8)) {
            if (event == "run" && o.Plain("key") == ViewOf(key)) {
                bound = false;
            }
            return true;
        }
        const Ns at = o.Integer("mono_ns").value_or(last);
        last = std::max(last, at);
        if (event == "row") {
            FullRow(o, at, file, offset);
        } else if (event == "valves") {
            const std::optional<std::string_view> text = o.Plain("image");
            if (const std::optional<std::uint32_t> lines =
                    text ? ImageOfBrackets(*text) : std::nullopt) {
                image = *lines;
                t.valves.Set(at, image);
            }
        } else if (event == "shutter") {
            const std::string_view command = o.Plain("command").value_or("");
            t.ShutterOf(LampOf(command)).Set(at, o.Flag("open").value_or(false) ? 1 : 0);
        } else if (event == "setpoint") {
            if (const std::optional<double> psi = o.Number("psi")) {
                t.setpoint.push_back({at, *psi});
            }
        } else if (event == "reading") {
            const QString input = o.String("input").value_or(QString());
            if (!input.isEmpty()) {
                t.readings.push_back({at, TextValue::DecimalOf(input)});
            }
        } else if (event == "fault" || event == "guard") {
            QString text = o.String("fault").value_or(QStringLiteral("fault"));
            for (const char* detail : {"reason", "path", "action"}) {
                if (const std::optional<QString> d = o.String(detail); d && !d->isEmpty()) {
                    text += QStringLiteral(": ") + *d;
                }
            }
            t.faults.push_back({at, text, file, offset});
        } else if (event == "end") {
            // The mark for the end is left to Finish, which knows the time relative to the origin.
            endNs = at;
            endCause = o.String("cause").value_or(QString());
            return false;
        }
        return true;
    }

    // The times from the run's start, once every line is in.
    void Finish() {
        if (!originNs) {
            // The full form: the first row's slot came 100 ms after the start, unmoved.
            originNs = t.rows.empty() ? headerNs : t.rows.front().sched - kFirstStep;
        }
        const Ns o = *originNs;
        // What was set before the origin is moved to 0 and not dropped, because it holds as the
        // run starts. With the header at 5.0 s and the first slot at 5.3 s, the origin is 5.2 s
        // and the header's valves go from -0.2 s to 0.
        const auto shift = [o](CTimeline::Series& s) {
            for (CTimeline::Step& step : s.steps) {
                step.t = std::max<Ns>(step.t - o, 0);
            }
        };
        shift(t.mask);
        shift(t.valves);
        for (CTimeline::Shutter& s : t.shutters) {
            shift(s.open);
        }
        for (std::vector<CTimeline::Level>* levels : {&t.setpoint, &t.readings}) {
            for (CTimeline::Level& l : *levels) {
                l.t = std::max<Ns>(l.t - o, 0);
            }
        }
        for (CTimeline::Row& r : t.rows) {
            r.start -= o;
            r.sched -= o;
        }
        for (CTimeline::Mark& m : t.faults) {
            m.t -= o;
        }
        t.end = (endNs ? *endNs : last) - o;
        if (!t.rows.empty()) {
            t.end = std::max(t.end, t.rows.back().start);
        }
        // Added after the shift, as t.end is relative already. Offset -1 says that no record line
        // belongs to the mark, and CRunView knows it by the "end: " at its front.
        if (endNs) {
            t.faults.push_back({t.end, QStringLiteral("end: ") + endCause, 0, -1});
        }
    }

    bool Ended() const { return endNs.has_value(); }

private:
    // Both row forms end here. The row takes its cycle from the member, so callers must update
    // that first.
    void AddRow(Ns start, Ns sched, int row, const QString& kind, const QString& value,
                std::uint32_t file, qint64 offset) {
        CTimeline::Row r;
        r.start = start;
        r.sched = sched;
        r.row = row;
        r.cycle = cycle;
        r.kind = t.Text(kind);
        r.value = t.Text(value);
        r.file = file;
        r.offset = offset;
        t.rows.push_back(r);
        if (kind == u"MASK") {
            // 0 means no mask, so the text index is stored one higher and CRunView takes the 1 off
            // again.
            t.mask.Set(start, r.value + 1);
        }
    }

    void FullRow(const FlatJson::Object& o, Ns at, std::uint32_t file, qint64 offset) {
        cycle = int(o.Integer("cycle").value_or(cycle));
        const Ns sched = o.Integer("sched_ns").value_or(at);
        AddRow(at, sched, int(o.Integer("row").value_or(0)), o.String("kind").value_or(QString()),
               o.String("value").value_or(QString()), file, offset);
    }

    void CompactRow(const FlatJson::Object& o, std::uint32_t file, qint64 offset) {
        // A compact row's times count from the origin; without one the row cannot be placed and is
        // left out.
        if (!originNs) {
            return;
        }
        if (const std::optional<std::int64_t> c = o.Integer("cycle")) {
            cycle = int(*c);
        }
        // t is in ms and late in ns: with the origin at 5,000,000,000, a t of 250 and a late of
        // 12,000 give a slot at 5,250,000,000 and a start at 5,250,012,000.
        const Ns sched = *originNs + o.MsAsNs("t").value_or(0);
        const Ns start = sched + o.Integer("late").value_or(0);
        last = std::max(last, start);
        const int row = int(o.Integer("row").value_or(0));
        if (const std::optional<std::string_view> hex = o.Plain("valves")) {
            // Hex that cannot be read leaves the valve series alone, and the row is added below in
            // its general form.
            if (const std::optional<std::uint32_t> lines = ImageOfHex(*hex)) {
                image = *lines;
                // The row's own text, kept once for the many rows that write one image.
                QString value = o.String("value").value_or(QString());
                if (value.isEmpty()) {
                    auto known = imageTexts.constFind(image);
                    if (known == imageTexts.cend()) {
                        known = imageTexts.insert(image, TextOfImage(image));
                    }
                    value = *known;
                }
                AddRow(start, sched, row, QStringLiteral("VALVE"), value, file, offset);
                t.valves.Set(start, image);
                return;
            }
        }
        AddRow(start, sched, row, o.String("kind").value_or(QString()),
               o.String("value").value_or(QString()), file, offset);
    }

    CTimeline& t;
    QString id;
    QByteArray idUtf8;
    QByteArray key;
    bool bound = true;
    std::optional<Ns> originNs;
    std::optional<Ns> endNs;
    QString endCause;
    Ns headerNs = 0;
    Ns last = 0;
    int cycle = 0;
    std::uint32_t image = 0;
    QHash<std::uint32_t, QString> imageTexts;
};

}  // namespace

CRecordReader::Result CRecordReader::Read(const QString& folder, const QString& what,
                                          const Progress& progress) {
    Result result;
    const QDate day = DateOf(what);
    const CDayFiles days(folder);
    const QStringList all = days.Files(day);
    QString error;
    // A day is searched with an empty id, which accepts its newest run; other text is matched
    // against the start of the ids.
    const std::optional<Header> header = FindHeader(all, day.isValid() ? QString() : what, &error);
    if (!header) {
        // A read error is told before "no run", since the file that failed may be the one with the
        // run.
        result.message = !error.isEmpty() ? error
                         : what.isEmpty() ? QStringLiteral("no run in %1").arg(folder)
                         : day.isValid()  ? QStringLiteral("no run on %1 in %2").arg(what, folder)
                                          : QStringLiteral("no run %1 in %2").arg(what, folder);
        return result;
    }
    result.runId = header->id;
    // A run writes on in the day it started, into that day's numbered files.
    const QDate runDay = CDayFiles::DayOf(QFileInfo(all[header->file]).fileName());
    QStringList files = days.Files(runDay);
    // The run has no lines before its header, so the earlier files are left out. Rows hold an
    // index into this shortened list, which t.files keeps.
    files = files.mid(std::max<qsizetype>(files.indexOf(all[header->file]), 0));
    qint64 total = 0;
    for (const QString& f : files) {
        total += QFileInfo(f).size();
    }
    CTimeline& t = result.timeline;
    t.files = files;
    Collector collector(t, header->id);
    qint64 done = 0;
    bool ended = false;
    for (qsizetype f = 0; f < files.size() && !ended; ++f) {
        bool cut = false;
        const std::optional<QByteArray> bytes = ReadUpToDamage(files[f], &error, &cut);
        if (!bytes) {
            result.message = error;
            result.damaged = true;
            break;
        }
        const std::string_view text = ViewOf(*bytes);
        std::size_t at = f == 0 ? std::size_t(header->offset) : 0;
        // Line numbers for the operator, from 1, counted up to where the reading starts.
        qint64 lineNo = 1 + std::count(text.begin(), text.begin() + qsizetype(at), '\n');
        const qint64 fileSize = QFileInfo(files[f]).size();
        qint64 told = 0;
        FlatJson::Object o;
        for (; at < text.size() && !ended; ++lineNo) {
            std::size_t end = text.find('\n', at);
            // The last line may lack its newline while the bench is writing; it is still used if
            // it parses.
            const bool whole = end != std::string_view::npos;
            end = whole ? end : text.size();
            const std::string_view line = text.substr(at, end - at);
            if (!line.empty() && !o.Parse(line)) {
                result.damaged = true;
                result.message =
                    QStringLiteral("%1:%2: %3; the run is shown up to the line before")
                        .arg(files[f])
                        .arg(lineNo)
                        .arg(whole ? QStringLiteral("damaged line")
                                   : QStringLiteral("the file ends in the middle of a line"));
                break;
            }
            if (!line.empty()) {
                if (f == 0 && at == std::size_t(header->offset)) {
                    collector.HeaderLine(o);
                } else {
                    ended = !collector.Line(o, std::uint32_t(f), qint64(at));
                }
            }
            at = end + 1;
            // Progress by the file's own bytes: a compressed file's text is larger.
            const qint64 position =
                text.empty() ? 0 : qint64(double(at) / double(text.size()) * double(fileSize));
            if (progress && position - told > (1 << 20)) {
                told = position;
                // A stop returns before Finish, so ok stays false and the timeline's times are
                // still absolute.
                if (!progress(done + position, total)) {
                    result.message = QStringLiteral("reading stopped");
                    return result;
                }
            }
        }
        done += fileSize;
        // A cut after the run's end line does not matter to this run, and a message that names the
        // damaged line is kept over this more general one.
        if (cut && !result.damaged && !ended) {
            result.damaged = true;
            result.message = error;
        }
        // Later files are left unread, so that the timeline does not go on past a gap.
        if (result.damaged) {
            break;
        }
    }
    collector.Finish();
    if (!result.damaged && !collector.Ended()) {
        result.message = QStringLiteral(
                             "run %1 has no end line: the program stopped during it, "
                             "or the run is still going")
                             .arg(header->id.left(8));
    }
    if (progress) {
        progress(total, total);
    }
    // A run cut short by damage is ok too; damaged and message tell it from a whole one.
    result.ok = true;
    return result;
}

QString CRecordReader::LineAt(const QString& path, qint64 offset) {
    const std::optional<QByteArray> bytes = CDayFiles::Read(path);
    // offset counts in the uncompressed text, as the rows store it. The end mark's -1 is refused
    // here.
    if (!bytes || offset < 0 || offset >= bytes->size()) {
        return {};
    }
    const qsizetype end = bytes->indexOf('\n', offset);
    return QString::fromUtf8(bytes->mid(offset, end < 0 ? -1 : end - offset));
}

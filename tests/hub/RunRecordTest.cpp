#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/valves/ValveText.h"
#include "hub/CRecordExport.h"
#include "hub/CRunRecord.h"
#include "platform/CLogWriter.h"
#include "platform/MonotonicTime.h"
#include "tests/Heard.h"
#include "tests/OwnMounts.h"
#include "tests/Said.h"
#include "tests/ScopedEnv.h"

namespace {

// The day file's lines as written, without their newlines.
QList<QByteArray> RawLines(const QString& folder) {
    CLogWriter::FlushAll();
    QList<QByteArray> lines;
    const QDir dir(folder);
    for (const QString& day : dir.entryList({"*.jsonl"}, QDir::Files)) {
        QFile file(dir.filePath(day));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                lines << line;
            }
        }
    }
    return lines;
}

QList<QJsonObject> Lines(const QString& folder) {
    QList<QJsonObject> lines;
    for (const QByteArray& line : RawLines(folder)) {
        QJsonParseError error{};
        lines << QJsonDocument::fromJson(line, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
    }
    return lines;
}

// What an operator types into a cell, and what an instrument sends, comes back from the
// record exactly: quotes, backslashes, control characters, accents and characters beyond
// the basic plane in the row's text; every byte of a device's reply as one character.
TEST(RunRecord, TextsComeBackExactly) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QStringList values = {
        QStringLiteral("[10000000][00000000]"),         QStringLiteral("C:\\masks\\\"ring\".bmp"),
        QStringLiteral("tab\there\nand a bell \a"),     QStringLiteral("/masks/Großes Ö.bmp"),
        QStringLiteral("ascii first, then 😀 and more"), QString(),
    };
    // In UTF-8 the byte E9 opens a three-byte sequence, which 7F cannot continue, so decoding the
    // reply as UTF-8 would lose it.
    const QByteArray reply = "A +014.70 +002.00 \xE9\x7F\x01";
    {
        CRunRecord record;
        record.Begin(1, false);
        for (int i = 0; i < values.size(); ++i) {
            record.Row(i, 1, QStringLiteral("MASK"), values[i], {});
            record.RowDone();
        }
        record.PressureLine(false, reply);
        record.End(CRunRecord::RunEnd::Completed);
    }
    const QList<QJsonObject> lines = Lines(state.filePath("zelk-lite/runs"));
    QStringList rowValues;
    QString replyLine;
    for (const QJsonObject& o : lines) {
        if (o["event"] == "row") {
            rowValues << o["value"].toString();
        } else if (o["event"] == "reading") {
            replyLine = o["line"].toString();
        }
    }
    // Order and count must match too. In Qt a null QString equals an empty one, so the last value
    // may come back as either.
    EXPECT_EQ(rowValues, values);
    EXPECT_EQ(replyLine, QString::fromLatin1(reply));
}

// What a line says after its moment: for a row line, the line itself from "row" on; for
// another, its event and its fields after "wall".
QByteArray Gist(const QByteArray& line) {
    if (line.startsWith(R"({"event":"row",)")) {
        return line.mid(line.indexOf(R"("row":)"));
    }
    const qsizetype wall = line.indexOf(R"(,"wall":)");
    return line.left(line.indexOf(',') - 1).mid(10) + ' ' +
           line.mid(line.indexOf(',', wall + 1) + 1);
}

using Image = std::array<std::uint8_t, 4>;
const CTimerService::TimePoint kOrigin{std::chrono::seconds(5000)};

// A VALVE row's port writes are its line's image: the writes the card took as the row
// asked leave no line of their own; one the card refused, or whose lines read back
// otherwise, follows the row line in full. The row's text is left out where it is the
// image's own ("all off", "all on", the 40-character form), and kept where it is not.
TEST(RunRecord, AValveRowsWritesFoldIntoItsLine) {
    struct Write {
        int port;
        std::uint8_t lines;
        Image image;
        int code;
    };
    const Image on = {0x01, 0x00, 0x80, 0x00};
    const struct {
        const char* name;
        QString value;
        std::vector<Write> writes;
        QList<QByteArray> want;  // the gists after the header
    } cases[] = {
        {"four writes taken",
         "[10000000][00000000][00000001][00000000]",
         {{0, 0x01, {0x01, 0, 0, 0}, 0},
          {1, 0, {0x01, 0, 0, 0}, 0},
          {2, 0x80, on, 0},
          {3, 0, on, 0}},
         {R"("row":1,"cycle":1,"t":10,"late":L,"valves":"01008000"})"}},
        {"one refused",
         "[10000000][00000000][00000001][00000000]",
         {{0, 0x01, {0x01, 0, 0, 0}, 0},
          {1, 0, {0x01, 0, 0, 0}, 0},
          {2, 0x80, {0x01, 0, 0, 0}, -5},
          {3, 0, {0x01, 0, 0, 0}, 0}},
         {R"("row":1,"cycle":1,"t":10,"late":L,"valves":"01000000","value":"[10000000][00000000][00000001][00000000]"})",
          R"(valves "port":2,"lines":"00000001","image":"[10000000][00000000][00000000][00000000]","ok":false,"code":-5})"}},
        {"one read back otherwise",
         "all on",
         {{0, 0xFF, {0xFF, 0, 0, 0}, 0},
          {1, 0xFF, {0xFF, 0x0F, 0, 0}, 0},
          {2, 0xFF, {0xFF, 0x0F, 0xFF, 0}, 0},
          {3, 0xFF, {0xFF, 0x0F, 0xFF, 0xFF}, 0}},
         {R"("row":1,"cycle":1,"t":10,"late":L,"valves":"ff0fffff","value":"all on"})",
          R"(valves "port":1,"lines":"11111111","image":"[11111111][11110000][00000000][00000000]","ok":true})"}},
        {"all on",
         "all on",
         {{0, 0xFF, {0xFF, 0, 0, 0}, 0},
          {1, 0xFF, {0xFF, 0xFF, 0, 0}, 0},
          {2, 0xFF, {0xFF, 0xFF, 0xFF, 0}, 0},
          {3, 0xFF, {0xFF, 0xFF, 0xFF, 0xFF}, 0}},
         {R"("row":1,"cycle":1,"t":10,"late":L,"valves":"ffffffff"})"}},
        {"a short text",
         "[1]",
         {{0, 0x01, {0x01, 0, 0, 0}, 0}},
         {R"("row":1,"cycle":1,"t":10,"late":L,"valves":"01000000","value":"[1]"})"}},
        {"capitals",
         "ALL OFF",
         {{0, 0, {}, 0}, {1, 0, {}, 0}, {2, 0, {}, 0}, {3, 0, {}, 0}},
         {R"("row":1,"cycle":1,"t":10,"late":L,"valves":"00000000","value":"ALL OFF"})"}},
        {"the image's own all off",
         "all off",
         {{0, 0, {}, 0}, {1, 0, {}, 0}, {2, 0, {}, 0}, {3, 0, {}, 0}},
         {R"("row":1,"cycle":1,"t":10,"late":L,"valves":"00000000"})"}},
        // No write reached a card: the row's line has the image as last known, the
        // header's.
        {"no card",
         "all off",
         {},
         {R"("row":1,"cycle":1,"t":10,"late":L,"valves":"00008000","value":"all off"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir state;
        const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
        {
            CRunRecord record;
            CRunRecord::Header header;
            header.valves = QStringLiteral("[00000000][00000000][00000001][00000000]");
            record.Begin(1, false, header, kOrigin);
            record.Row(0, 1, QStringLiteral("VALVE"), c.value,
                       kOrigin + std::chrono::milliseconds(10));
            for (const Write& w : c.writes) {
                record.ValveWrite(w.port, w.lines, w.image, w.code);
            }
            record.RowDone();
            record.End(CRunRecord::RunEnd::Completed);
        }
        QList<QByteArray> gists;
        for (const QByteArray& line : RawLines(state.filePath("zelk-lite/runs"))) {
            QByteArray gist = Gist(line);
            // The step's lateness is the test's own clock against the made-up schedule.
            const qsizetype late = gist.indexOf(R"("late":)");
            if (late >= 0) {
                gist.replace(late + 7, gist.indexOf(',', late) - late - 7, "L");
            }
            gists << gist;
        }
        ASSERT_GE(gists.size(), 2);
        EXPECT_EQ(gists.mid(1, gists.size() - 2), c.want);
    }
}

// A row's times: t is its slot's scheduled start from the header's origin_ns, exact to the
// ns however the schedule moved, and late brings it to the moment the step began.
TEST(RunRecord, ARowsTimesCountFromTheRunsOriginExactly) {
    using std::chrono::nanoseconds;
    const struct {
        nanoseconds offset;
        const char* t;
    } schedule[] = {
        {nanoseconds(0), "0"},
        {nanoseconds(10'000'000), "10"},
        {nanoseconds(1'500'000), "1.5"},
        {nanoseconds(1), "0.000001"},
        {nanoseconds(12'345'678), "12.345678"},
        {nanoseconds(3'599'990'120'000), "3599990.12"},
        {nanoseconds(86'400'000'000'007), "86400000.000007"},
    };
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const CTimerService::TimePoint origin{nanoseconds(MonotonicTime::NowNs())};
    std::vector<std::pair<long long, long long>> stepWindows;
    {
        CRunRecord record;
        record.Begin(1, false, {}, origin);
        int row = 0;
        for (const auto& slot : schedule) {
            const long long before = MonotonicTime::NowNs();
            record.Row(row++, 1, QStringLiteral("UV"), QStringLiteral("ON"), origin + slot.offset);
            stepWindows.emplace_back(before, MonotonicTime::NowNs());
            record.RowDone();
        }
        record.End(CRunRecord::RunEnd::Completed);
    }
    QList<QByteArray> times;
    qsizetype step = 0;
    const long long originNs = nanoseconds(origin.time_since_epoch()).count();
    for (const QByteArray& line : RawLines(state.filePath("zelk-lite/runs"))) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o["event"] == "run") {
            EXPECT_EQ(o["origin_ns"].toInteger(), originNs);
        }
        if (o["event"] != "row") {
            continue;
        }
        const qsizetype at = line.indexOf(R"("t":)") + 4;
        times << line.mid(at, line.indexOf(',', at) - at);
        const long long started =
            originNs + nanoseconds(schedule[step].offset).count() + o["late"].toInteger();
        EXPECT_GE(started, stepWindows[std::size_t(step)].first);
        EXPECT_LE(started, stepWindows[std::size_t(step)].second);
        ++step;
    }
    QList<QByteArray> want;
    for (const auto& slot : schedule) {
        want << slot.t;
    }
    EXPECT_EQ(times, want);
}

// cycle is said at a run's first row and at the first row of each new cycle, not at a
// retry of a row that waits for its mask.
TEST(RunRecord, SaysTheCycleOnlyWhereItChanges) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    {
        CRunRecord record;
        record.Begin(3, false, {}, kOrigin);
        for (int cycle = 1; cycle <= 3; ++cycle) {
            for (int row = 0; row < 3; ++row) {
                const int tries = cycle == 2 && row == 0 ? 2 : 1;
                for (int t = 0; t < tries; ++t) {
                    record.Row(row, cycle, QStringLiteral("MASK"), QStringLiteral("/m/a.bmp"),
                               kOrigin);
                    if (tries > 1 && t == 0) {
                        record.MaskMissing(QStringLiteral("/m/a.bmp"));
                    }
                    record.RowDone();
                }
            }
        }
        record.End(CRunRecord::RunEnd::Completed);
    }
    QStringList rows;
    for (const QJsonObject& o : Lines(state.filePath("zelk-lite/runs"))) {
        if (o["event"] == "row") {
            rows << QString("%1%2")
                        .arg(o["row"].toInt())
                        .arg(o.contains("cycle") ? "/" + QString::number(o["cycle"].toInt()) : "");
        }
    }
    EXPECT_EQ(rows, (QStringList{"1/1", "2", "3", "1/2", "1", "2", "3", "1/3", "2", "3"}));
}

// Two programs' runs in one day file, their lines interleaved: each row line is bound to
// its own run by the key of its header, by jq's reader and by the export alike, which
// gives each row back with its run, its times, its cycle, its kind and its text.
TEST(RunRecord, EachRowIsItsOwnRunsByTheKeyOfItsHeader) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString folder = state.filePath("zelk-lite/runs");
    const auto origin = [](int run) { return kOrigin + std::chrono::seconds(run); };
    QString ids[2];
    {
        CRunRecord records[2];
        for (int r = 0; r < 2; ++r) {
            records[r].Begin(1, false, {}, origin(r));
            ids[r] = records[r].SessionId();
            CLogWriter::FlushAll();
        }
        for (int row = 0; row < 3; ++row) {
            for (int r = 0; r < 2; ++r) {
                const QString value = row == 1 ? ValveText::Format({std::uint8_t(r + 1), 0, 0, 0})
                                               : QStringLiteral("run %1 row %2").arg(r).arg(row);
                records[r].Row(row, 1, row == 1 ? QStringLiteral("VALVE") : QStringLiteral("UV"),
                               value, origin(r) + std::chrono::nanoseconds(row * 1'000'001));
                if (row == 1) {
                    const Image image = {std::uint8_t(r + 1), 0, 0, 0};
                    for (int p = 0; p < 4; ++p) {
                        records[r].ValveWrite(p, image[p], image, 0);
                    }
                }
                records[r].RowDone();
                CLogWriter::FlushAll();
            }
        }
        for (CRunRecord& record : records) {
            record.End(CRunRecord::RunEnd::Completed);
        }
    }
    ASSERT_NE(ids[0].left(8), ids[1].left(8));
    const QList<QByteArray> raw = RawLines(folder);
    ASSERT_EQ(raw.size(), 2 + 6 + 2);
    EXPECT_TRUE(raw[2].contains(ids[0].left(8).toLatin1()) &&
                raw[3].contains(ids[1].left(8).toLatin1()));
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        QString csv;
        QTextStream out(&csv);
        QString error;
        ASSERT_TRUE(CRecordExport(folder).Csv(ids[r], out, &error)) << qPrintable(error);
        out.flush();
        QStringList rows = csv.split("\r\n", Qt::SkipEmptyParts);
        const QStringList columns = rows.takeFirst().split(',');
        QStringList got;
        for (const QString& row : rows) {
            const QStringList f = row.split(',');
            ASSERT_EQ(f.size(), columns.size()) << qPrintable(row);
            const auto field = [&](const char* name) { return f[columns.indexOf(name)]; };
            EXPECT_EQ(field("run"), ids[r]);
            if (field("event") != "row") {
                continue;
            }
            EXPECT_TRUE(field("wall").isEmpty());
            const long long sched = std::chrono::nanoseconds(origin(r).time_since_epoch()).count() +
                                    field("row").toLongLong() * 1'000'001 - 1'000'001;
            EXPECT_EQ(field("sched_ns").toLongLong(), sched);
            EXPECT_EQ(field("mono_ns").toLongLong(), sched + field("late").toLongLong());
            got << QStringList{field("row"), field("cycle"), field("kind"), field("value")}.join(
                ' ');
        }
        EXPECT_EQ(got,
                  (QStringList{QString("1 1 UV run %1 row 0").arg(r),
                               "2 1 VALVE " + ValveText::Format({std::uint8_t(r + 1), 0, 0, 0}),
                               QString("3 1 UV run %1 row 2").arg(r)}));
    }
}

// The lines are heard as the file has them, in its order, on the writer's thread, not on
// the one that noted them; a listener taken away hears no more.
TEST(RunRecord, TheLinesAreHeardInTheFilesOrderOffTheNotingThread) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    std::mutex mutex;
    QList<QByteArray> heard;
    bool onThisThread = false;
    const std::thread::id noting = std::this_thread::get_id();
    {
        CRunRecord record;
        record.OnLine([&](const std::string& line) {
            const std::lock_guard lock(mutex);
            heard << QByteArray::fromStdString(line);
            onThisThread = onThisThread || std::this_thread::get_id() == noting;
        });
        record.Begin(1, false, {}, kOrigin);
        for (int row = 0; row < 50; ++row) {
            record.Row(row, 1, QStringLiteral("VALVE"), QStringLiteral("all off"), kOrigin);
            record.ValveWrite(0, 0, {}, row % 10 == 0 ? -5 : 0);
            record.Shutter("S1", true);
        }
        record.End(CRunRecord::RunEnd::Completed);
        CLogWriter::FlushAll();
        record.OnLine({});
        record.Begin(1, false, {}, kOrigin);
        record.End(CRunRecord::RunEnd::Completed);
    }
    const QList<QByteArray> lines = RawLines(state.filePath("zelk-lite/runs"));
    const std::lock_guard lock(mutex);
    EXPECT_FALSE(onThisThread);
    ASSERT_EQ(heard.size(), 1 + 50 * 2 + 5 + 1);
    EXPECT_EQ(heard, lines.mid(0, heard.size()));
    EXPECT_EQ(lines.size(), heard.size() + 2);
}

// A shutter command the lamp driver sent is noted as written, with whether it opens and
// why; one outside a run belongs to the manual session, whose id no run shares.
TEST(RunRecord, NotesEachShutterCommandInItsSession) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    {
        CRunRecord record;
        record.SetCause("MANUAL");
        record.Shutter("S1", true);
        record.SetCause(nullptr);
        record.Begin(1, false);
        record.SetCause("row");
        record.Shutter("mm", true);
        record.SetCause(nullptr);
        record.Shutter("S0", false);
        record.End(CRunRecord::RunEnd::Completed);
        record.SetCause("exit");
        record.Shutter("zz", false);
        record.Close();
    }
    QStringList shutter;
    QHash<QString, QString> kindOfSession;
    for (const QJsonObject& o : Lines(state.filePath("zelk-lite/runs"))) {
        const QString id = o["run"].toString();
        ASSERT_FALSE(QUuid::fromString(id).isNull()) << qPrintable(o["event"].toString());
        if (o["event"] == "run" || o["event"] == "manual") {
            EXPECT_FALSE(kindOfSession.contains(id));
            kindOfSession[id] = o["event"].toString();
        }
        ASSERT_TRUE(kindOfSession.contains(id)) << "a line before its session's header";
        if (o["event"] == "shutter") {
            shutter << QString("%1 %2 %3 %4")
                           .arg(kindOfSession[id], o["command"].toString(),
                                o["open"].toBool() ? "open" : "closed", o["cause"].toString());
        }
    }
    EXPECT_EQ(shutter, (QStringList{"manual S1 open MANUAL", "run mm open row",
                                    "run S0 closed AUTO's close", "manual zz closed exit"}));
}

// The header says what the sample got: the bench's settings, the sample and note given
// for this run only, and the hash of each mask; a mask whose file changed since is noted
// when a row shows it, once for each new hash.
TEST(RunRecord, TheHeaderSaysWhatTheSampleGot) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QByteArray first(64, 'a');
    const QByteArray second(64, 'b');
    {
        CRunRecord record;
        record.SetSample(QStringLiteral("wafer 7"), QStringLiteral("second coat, \"thin\""));
        CRunRecord::Header header;
        header.lamp = QStringLiteral("LC8");
        header.intensity = QStringLiteral("80");
        header.exposureMs = QStringLiteral("1500");
        header.valves = QStringLiteral("[10000000][00000000][00000000][00000000]");
        header.psi = 2.0;
        header.masks = {{QStringLiteral("/m/ring.bmp"), first}, {QStringLiteral("/m/new.bmp"), {}}};
        header.projector =
            CRunRecord::Header::Projector{QStringLiteral("HDMI-1"),
                                          QStringLiteral("Acme \"DLP\" 6500"),
                                          1920,
                                          1080,
                                          false,
                                          QStringLiteral("mirror=h turn=90 offset=3,-2")};
        record.Begin(3, false, header);
        for (const QByteArray& shown : {first, second, second, first, QByteArray()}) {
            record.MaskShown(QStringLiteral("/m/ring.bmp"), shown);
        }
        record.MaskShown(QStringLiteral("/m/new.bmp"), second);
        record.End(CRunRecord::RunEnd::Completed);
        record.Begin(1, false);
        record.End(CRunRecord::RunEnd::Completed);
    }
    const QList<QJsonObject> lines = Lines(state.filePath("zelk-lite/runs"));
    ASSERT_FALSE(lines.isEmpty());
    const QJsonObject head = lines.first();
    EXPECT_EQ(head["host"].toString(), QSysInfo::machineHostName());
    EXPECT_EQ(head["sample"].toString(), "wafer 7");
    EXPECT_EQ(head["note"].toString(), "second coat, \"thin\"");
    EXPECT_EQ(head["lamp"].toString(), "LC8");
    EXPECT_EQ(head["intensity"].toString(), "80");
    EXPECT_EQ(head["exposure_ms"].toString(), "1500");
    EXPECT_EQ(head["valves"].toString(), "[10000000][00000000][00000000][00000000]");
    EXPECT_EQ(head["psi"].toDouble(), 2.0);
    EXPECT_EQ(QJsonDocument(head["masks"].toArray()).toJson(QJsonDocument::Compact),
              R"([{"path":"/m/ring.bmp","sha256":")" + first +
                  R"("},{"path":"/m/new.bmp","sha256":null}])");
    EXPECT_EQ(QJsonDocument(head["projector"].toObject()).toJson(QJsonDocument::Compact),
              R"({"height":1080,"model":"Acme \"DLP\" 6500","name":"HDMI-1",)"
              R"("optics":"mirror=h turn=90 offset=3,-2","width":1920,"window":false})");
    EXPECT_FALSE(head.contains("projector_missing"));
    QStringList noted;
    for (const QJsonObject& o : lines) {
        if (o["event"] == "mask") {
            noted << o["path"].toString() + ' ' + o["sha256"].toString().left(1);
        }
    }
    EXPECT_EQ(noted, (QStringList{"/m/ring.bmp b", "/m/ring.bmp a", "/m/new.bmp b"}));
    const QJsonObject next = *std::find_if(
        lines.begin() + 1, lines.end(), [](const QJsonObject& o) { return o["event"] == "run"; });
    // No screen chosen: said so, not left out.
    EXPECT_TRUE(next["projector"].isNull());
    EXPECT_FALSE(next.contains("sample"));
    EXPECT_FALSE(next.contains("note"));
    EXPECT_NE(next["run"], head["run"]);
}

// Each setpoint sent is on the record with its command and its psi to four places; the
// status query and anything else the link carried out are not.
TEST(RunRecord, NotesEachSetpointSentWithItsPsi) {
    QTemporaryDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    {
        CRunRecord record;
        record.Begin(1, false);
        for (const char* sent : {"A4266", "a", "A-2133", "A1x", "A", "A0", "A64000", "A007"}) {
            record.PressureLine(true, sent);
        }
        record.End(CRunRecord::RunEnd::Completed);
    }
    CLogWriter::FlushAll();
    QStringList noted;
    const QDir dir(state.filePath("zelk-lite/runs"));
    for (const QString& day : dir.entryList({"*.jsonl"}, QDir::Files)) {
        QFile file(dir.filePath(day));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("{\"event\":\"setpoint\"")) {
                noted << QString::fromUtf8(line.mid(line.indexOf(",\"command\"")));
            }
        }
    }
    EXPECT_EQ(noted, (QStringList{
                         R"(,"command":"A4266","psi":1.9997})",
                         R"(,"command":"A-2133","psi":-0.9998})",
                         R"(,"command":"A0","psi":0.0000})",
                         R"(,"command":"A64000","psi":30.0000})",
                         R"(,"command":"A007","psi":0.0033})",
                     }));
}

// What the window was told, once the writer has done what was queued.
QStringList Messages(Heard& told) {
    CLogWriter::FlushAll();
    return told.Texts();
}

QString DayFile(const QString& state) {
    return state + "/zelk-lite/runs/" + QDate::currentDate().toString(Qt::ISODate) + ".jsonl";
}

void MakeRuns(const QString& state, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(state + "/zelk-lite/runs"));
    ASSERT_EQ(::chmod(QFile::encodeName(state + "/zelk-lite/runs").constData(), mode), 0);
}

// Two runs recorded in the state folder as it was left: what the window is told (once,
// with the system's own cause), what stderr warns of (once), and the runs folder's mode.
void TwoRuns(const QString& state, Heard& told) {
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state));
    CRunRecord record;
    record.SetFailureHandler(told.Sink());
    for (int run = 0; run < 2; ++run) {
        record.Begin(1, false);
        record.Shutter("S1", true);
        record.End(CRunRecord::RunEnd::Completed);
    }
    CLogWriter::FlushAll();
}

// The runs folder is the user's alone, and where the state folder will not take the
// record the window hears why in the system's words, once: before, a read-only or
// blocked state folder read "No such file or directory".
TEST(RunRecord, TheStateFolderAsItIsGivesItsOwnCause) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void(const QString& state)> make;
        const char* told;  // "" for nothing
        const char* warned;
    } cases[] = {
        {"a new state folder", [](const QString&) {}, "", ""},
        {"a runs folder open to everyone", [](const QString& state) { MakeRuns(state, 0777); }, "",
         "is open to other accounts (mode 777)"},
        {"a file where the state folder goes",
         [](const QString& state) { ASSERT_TRUE(QFile(state).open(QIODevice::WriteOnly)); },
         "(Not a directory)", ""},
        {"a day file linked elsewhere",
         [](const QString& state) {
             MakeRuns(state, 0700);
             ASSERT_TRUE(QFile(state + "/elsewhere").open(QIODevice::WriteOnly));
             ASSERT_TRUE(QFile::link(state + "/elsewhere", DayFile(state)));
         },
         "is a symbolic link", ""},
        {"a state folder the user may not write",
         [](const QString& state) {
             ASSERT_TRUE(QDir().mkpath(state));
             ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0500), 0);
         },
         "(Permission denied)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (root && std::string(c.told) == "(Permission denied)") {
            std::printf("root writes any folder: the row \"%s\" is left out\n", c.name);
            continue;
        }
        QTemporaryDir dir;
        const QString state = dir.filePath("state");
        c.make(state);
        const Said said;
        Heard told;
        TwoRuns(state, told);
        const QStringList messages = Messages(told);
        if (*c.told == 0) {
            EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join('\n'));
            struct stat runs {};
            ASSERT_EQ(::stat(QFile::encodeName(state + "/zelk-lite/runs").constData(), &runs), 0);
            EXPECT_EQ(runs.st_mode & 0777, *c.warned == 0 ? 0700u : 0777u);
            EXPECT_EQ(Lines(state + "/zelk-lite/runs").size(), 6);
        } else {
            ASSERT_EQ(messages.size(), 1) << qPrintable(messages.join('\n'));
            EXPECT_TRUE(messages[0].startsWith("The run record cannot be written"));
            EXPECT_TRUE(messages[0].contains(c.told)) << qPrintable(messages[0]);
        }
        EXPECT_EQ(Said::Count("open to other accounts"), *c.warned == 0 ? 0 : 1)
            << qPrintable(Said::Lines().join('\n'));
        if (*c.warned != 0) {
            EXPECT_EQ(Said::Count(c.warned), 1) << qPrintable(Said::Lines().join('\n'));
        }
        ::chmod(QFile::encodeName(state).constData(), 0700);
    }
}

// A state folder on a read-only filesystem, which root cannot write either: the window
// hears "Read-only file system".
TEST(RunRecordOnAReadOnlyDisk, SaysTheDiskIsReadOnly) {
    if (!OwnMounts::InChild()) {
        OwnMounts::RunInChild();
        return;
    }
    const OwnMounts::Tmpfs disk("size=64k");
    ASSERT_TRUE(disk.Mounted());
    ASSERT_TRUE(disk.MakeReadOnly());
    Heard told;
    TwoRuns(disk.FilePath("state"), told);
    const QStringList messages = Messages(told);
    ASSERT_EQ(messages.size(), 1) << qPrintable(messages.join('\n'));
    EXPECT_TRUE(messages[0].contains("(Read-only file system)")) << qPrintable(messages[0]);
}

// A write that fails in the middle of a run is told then, not when the run ends: the
// day file is a FIFO whose reader goes away.
TEST(RunRecord, AWriteFailureIsToldWhileTheRunGoesOn) {
    QTemporaryDir dir;
    const QString state = dir.filePath("state");
    ASSERT_TRUE(QDir().mkpath(state + "/zelk-lite/runs"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(DayFile(state)).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(DayFile(state)).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state));
    const Said said;
    CRunRecord record;
    Heard told;
    record.SetFailureHandler(told.Sink());
    record.Begin(1, false);
    EXPECT_TRUE(Messages(told).isEmpty()) << qPrintable(Messages(told).join('\n'));
    ::close(reader);
    record.Shutter("S1", true);
    const QStringList messages = Messages(told);
    EXPECT_TRUE(record.Active());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("Broken pipe")) << qPrintable(messages[0]);
    record.End(CRunRecord::RunEnd::Completed);
    EXPECT_EQ(Messages(told).size(), 1);
}

}  // namespace

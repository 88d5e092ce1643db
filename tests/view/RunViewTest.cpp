/*
 * Checks that sequence lists and run records become the right timelines, pictures, exposure sums
 * and exported files. A list goes through the planner, or record text through the reader, into a
 * timeline; the view draws it offscreen, and the tests scan pixel columns for changes between
 * light and dark and compare them with times put through the view's own scale. Expected times are
 * worked out by hand or parsed from the record lines by helpers here, so that a mistake in the
 * reader cannot confirm itself. Timelines count nanoseconds from the run's start, while record
 * lines mix milliseconds with absolute monotonic nanoseconds.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <QXmlStreamReader>
#include <map>

#include "hub/CDayFiles.h"
#include "hub/CRunRecord.h"
#include "platform/CBenchConfig.h"
#include "platform/CLogWriter.h"
#include "sequence/CActionList.h"
#include "sequence/SequenceFile.h"
#include "tests/ScopedEnv.h"
#include "tests/hub/LampBench.h"
#include "view/CRecordReader.h"
#include "view/CRunView.h"
#include "view/CRunViewWindow.h"
#include "view/Exposure.h"
#include "view/RunPlan.h"
#include "view/RunViewExport.h"

namespace {

using Ns = CTimeline::Ns;
// Timeline values are nanoseconds; multiplying by this lets the expectations be written in
// milliseconds.
constexpr Ns kMs = 1'000'000;
// One size for every drawn picture, so that a pixel column found in the image and the column XOf
// gives belong to the same scale.
const QSize kPicture(1000, 600);

// Cells not set here stay as the row's constructor leaves them. The time is passed as text because
// the list holds it so: "05" reaches the planner with its leading zero.
CActionList::Row MakeRow(const char* kind, const QString& name, const char* time, bool checked,
                         const QString& path = {}) {
    CActionList::Row row;
    row.cells[CActionList::ColAction] = QString::fromLatin1(kind);
    row.cells[CActionList::ColName] = name;
    row.cells[CActionList::ColTime] = QString::fromLatin1(time);
    row.cells[CActionList::ColD] = path;
    row.checked = checked;
    return row;
}

// The pixel columns where lane's line y (its middle by default) turns from light to dark
// and back: the run's colours are dark, the background and the plan under it light.
std::vector<int> Edges(const QImage& image, const CRunView::Lane& lane, int y = -1) {
    // The entries alternate, light to dark first and then dark to light, so entry 2i is the start
    // of dark stretch i and 2i + 1 is the column just after its end.
    std::vector<int> edges;
    if (y < 0) {
        y = lane.y + lane.height / 2;
    }
    // Counting from light means a lane that is already dark at the first column gives an edge
    // there. A lane still dark at the right border gives no closing edge, so the number of edges
    // comes out odd.
    bool on = false;
    for (int x = CRunView::kLabelWidth; x < image.width(); ++x) {
        // The limit, on a grey scale of 0 to 255, has to lie between the two groups of colours. A
        // run colour lighter than it would vanish from the tests, and a darker plan colour would
        // add edges that no recorded time explains.
        const bool dark = qGray(image.pixel(x, y)) < 200;
        if (dark != on) {
            edges.push_back(x);
            on = dark;
        }
    }
    return edges;
}

// ShowAll comes after the resize because the scale that fits the whole timeline depends on the
// width. The caller can use XOf on the view afterwards, as the view keeps the range it was painted
// with.
QImage Render(CRunView& view) {
    view.resize(kPicture);
    view.ShowAll();
    // A new QImage holds uninitialised pixels and is not filled here, so the background Edges
    // compares against has to come from Paint itself.
    QImage image(kPicture, QImage::Format_RGB32);
    QPainter painter(&image);
    view.Paint(painter, kPicture);
    return image;
}

// Each expected time as the view's scale places it, against the edges found, within one
// pixel.
void ExpectEdges(const CRunView& view, const QImage& image, const QString& label,
                 const std::vector<Ns>& times) {
    // The assertions below leave this helper and not the calling test, which goes on to its next
    // lane; the trace names the lane in each failure.
    SCOPED_TRACE(label.toStdString());
    const CRunView::Lane* lane = view.LaneOf(label);
    ASSERT_NE(lane, nullptr);
    const std::vector<int> edges = Edges(image, *lane);
    // The counts must agree before the loop indexes both lists by the same i. A spurious or
    // missing edge is therefore reported as a wrong count and not as a row of shifted times.
    ASSERT_EQ(edges.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double x = view.XOf(times[i]);
        EXPECT_NEAR(edges[i], x, 1.0) << "edge " << i << " at " << times[i] << " ns";
    }
}

// A list of every kind (as a file keeps them): a TIME under the bench's 10 ms, an unchecked row,
// two cycles.
CActionList::RowList HandMadeList() {
    return {MakeRow("MASK", "a.bmp", "50", true, QStringLiteral("/masks/a.bmp")),
            MakeRow("UV", "ON", "200", true),
            MakeRow("VALVE", "[10000000][00000000][00000001][00000000]", "30", true),
            MakeRow("VALVE", "all off", "05", true),
            MakeRow("UV", "OFF", "1000", false),
            MakeRow("UV", "OFF", "100", true),
            MakeRow("PRESS", "2.0", "50", true)};
}

TEST(RunPlan, LanesOfAHandMadeFileEdgeWhereTheRunnersRulesPutTheRows) {
    QTemporaryDir dir;
    const QString path = dir.filePath("list.log");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The list is written out and read back through the file, so the plan also depends on the file
    // format keeping the times, the check marks and the mask's path.
    file.write(SequenceFile::Write(HandMadeList()));
    file.close();
    CTimeline plan;
    QString error;
    ASSERT_TRUE(RunPlan::FromFile(path, 2, {}, &plan, &error)) << error.toStdString();

    // Worked out by hand: the first row 100 ms after the start, the 5 ms row taking 10,
    // the unchecked row none; a cycle is 440 ms.
    const std::vector<Ns> starts = {100, 150, 350, 380, 390, 490, 540, 590, 790, 820, 830, 930};
    // Six checked rows in two cycles make the twelve entries; the count is settled first because
    // the loop and rows[5] below index into the plan.
    ASSERT_EQ(plan.rows.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(plan.rows[i].start, starts[i] * kMs) << i;
    }
    EXPECT_EQ(plan.rows[5].row, 7);  // the unchecked row 5 is skipped, not renumbered
    // The last row starts at 930 ms and lasts 50; in other words 100 + 2 x 440 = 980.
    EXPECT_EQ(plan.end, 980 * kMs);
    // One PRESS row in each cycle, at 490 and 930 ms, gives a step each, although the value does
    // not change between them.
    ASSERT_EQ(plan.setpoint.size(), 2u);
    EXPECT_DOUBLE_EQ(plan.setpoint[0].v, 2.0);

    CRunView view;
    // The first argument is the recorded run, the second the plan. Without a run the plan itself
    // has to be drawn dark enough for Edges to find; beside a run, as in the reader's test below,
    // it must stay light.
    view.SetTimelines(nullptr, std::make_shared<const CTimeline>(plan));
    const QImage image = Render(view);
    ExpectEdges(view, image, "UV LC8", {150 * kMs, 390 * kMs, 590 * kMs, 830 * kMs});
    for (const char* valve : {"valve 0.0", "valve 2.7"}) {
        ExpectEdges(view, image, valve, {350 * kMs, 380 * kMs, 790 * kMs, 820 * kMs});
    }
    // Ports 1 and 3 never change: one lane each.
    EXPECT_NE(view.LaneOf("port 1"), nullptr);
    // Port 1 is all off throughout, so its lines share the lane "port 1" and have none of their
    // own. Ports 0 and 2 each have a line that changes, and that line gets a lane.
    EXPECT_EQ(view.LaneOf("valve 1.0"), nullptr);

    // The plan's exposure: row 2 opens the shutter for 240 ms in each cycle.
    const Exposure::Table table = Exposure::Of(plan, 5.0);
    // The table has a row per list row that opened the shutter, not per opening: the two cycles
    // are summed into one entry.
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].row, 2);
    EXPECT_EQ(table.rows[0].opens, 2);
    EXPECT_EQ(table.rows[0].open, 480 * kMs);
    // Open from 150 to 390 ms, twice, is 0.48 s; at 5.0 mW/cm² that makes 2.4 mJ/cm². The dose is
    // optional, since a run may have no known irradiance.
    EXPECT_NEAR(*table.rows[0].doseMjPerCm2, 2.4, 1e-9);
}

// A run as the bench records it, in the full form and the compact one, with another
// program's run interleaved in the day file.
struct RecordedRow {
    int row;
    const char* kind;
    // Null stands for a VALVE row whose compact line carries the image alone, so the reader has to
    // spell out the bracketed text itself. RecordText puts that text in for the full form.
    const char* value;
    const char* t;  // ms after the start, as the compact form writes it
    // Nanoseconds from the scheduled time to the actual start.
    Ns late;
    const char* hex;  // a VALVE row's image
};
const RecordedRow kRows[] = {
    {1, "MASK", "/masks/a.bmp", "100", 20'000, nullptr},
    {2, "UV", "ON", "150", 15'000, nullptr},
    {3, "VALVE", nullptr, "350", 800'000, "01008000"},
    {4, "VALVE", "all off", "380.8", 10'000, "00000000"},
    {5, "UV", "OFF", "390.8", 12'000, nullptr},
    {6, "PRESS", "2.0", "490.8", 9'000, nullptr},
};
// Far from zero, so that a monotonic time the reader forgot to make relative to the run's start
// cannot pass for a right one.
constexpr Ns kOrigin = 5'000'000'000'000;
// The shutter's command follows its row by 30 us, which tells the two times apart in the exact
// comparisons of open time.
constexpr Ns kShutterAfterRow = 30'000;
const char* kRunId = "5b1f0c52-3c1e-4bd8-9a7f-2f7c4e9d1a0b";
const char* kOtherId = "77aa0c52-0000-4bd8-9a7f-2f7c4e9d1a0b";

// Rounded and not cut off: a decimal such as 380.8 has no exact double, and truncating the product
// could lose a nanosecond that the exact comparisons would notice.
Ns MsText(const char* t) {
    return Ns(std::llround(QByteArray(t).toDouble() * 1e6));
}

// The returned text is a whole day file, one JSON object a line: both headers, then for each row
// its own lines with the other run's between them, and the end. By default the end comes at 541
// ms, just after the last row's 490.8 + 50.
QByteArray RecordText(bool compact, Ns endMs = 541) {
    QByteArray text;
    const auto line = [&](const QString& json) { text += json.toUtf8() + '\n'; };
    // The header is stamped 40 us after the origin. The full form gives no origin_ns, yet the test
    // expects the same times from both forms, so a reader that took this stamp for zero would be
    // 40,000 ns out on every row.
    const QString head = QStringLiteral("{\"event\":\"run\",\"run\":\"%1\",\"mono_ns\":%2,")
                             .arg(kRunId)
                             .arg(kOrigin + 40'000);
    line(head +
         (compact
              ? QStringLiteral("\"record\":2,\"key\":\"5b1f0c52\",\"origin_ns\":%1,").arg(kOrigin)
              : QString()) +
         QStringLiteral("\"cycles\":1,\"lamp\":\" LC8\",\"intensity\":\"2\","
                        "\"valves\":\"all off\",\"masks\":[{\"path\":\"/masks/a.bmp\"}]}"));
    // The other run's header stands second, which makes it the newest run of the day. Its lamp has
    // another name, so that a line credited to the wrong run would show as a lane "UV XCITE".
    line(QStringLiteral("{\"event\":\"run\",\"run\":\"%1\",\"mono_ns\":%2,\"record\":2,"
                        "\"key\":\"77aa0c52\",\"origin_ns\":%2,\"lamp\":\" XCITE\"}")
             .arg(kOtherId)
             .arg(kOrigin + 1000));
    for (const RecordedRow& r : kRows) {
        const Ns sched = kOrigin + MsText(r.t);
        const Ns start = sched + r.late;
        if (compact) {
            QString row =
                QStringLiteral("{\"event\":\"row\",\"key\":\"5b1f0c52\",\"row\":%1,").arg(r.row);
            // The compact form names the cycle in the first row alone; the reader has to carry it
            // over to the rows that follow.
            if (r.row == 1) {
                row += QStringLiteral("\"cycle\":1,");
            }
            row += QStringLiteral("\"t\":%1,\"late\":%2").arg(QLatin1String(r.t)).arg(r.late);
            // A compact VALVE row has no kind: the valves field marks it as one. The value is
            // added just where the text is not the plain pattern, as with "all off".
            if (r.hex != nullptr) {
                row += QStringLiteral(",\"valves\":\"%1\"").arg(QLatin1String(r.hex));
                if (r.value != nullptr) {
                    row += QStringLiteral(",\"value\":\"%1\"").arg(QLatin1String(r.value));
                }
            } else {
                row += QStringLiteral(",\"kind\":\"%1\",\"value\":\"%2\"")
                           .arg(QLatin1String(r.kind), QLatin1String(r.value));
            }
            line(row + u'}');
        } else {
            // The full form gives absolute times for both the start and the slot, and repeats the
            // cycle and kind in each row.
            line(QStringLiteral("{\"event\":\"row\",\"run\":\"%1\",\"mono_ns\":%2,\"row\":%3,"
                                "\"cycle\":1,\"kind\":\"%4\",\"value\":\"%5\",\"sched_ns\":%6}")
                     .arg(kRunId)
                     .arg(start)
                     .arg(r.row)
                     .arg(QLatin1String(r.kind),
                          QLatin1String(r.value != nullptr
                                            ? r.value
                                            : "[10000000][00000000][00000001][00000000]"))
                     .arg(sched));
            // In the full form the row does not carry the image, so the valve lanes are drawn from
            // this separate line, stamped with the row's own start. That is why both forms are
            // expected to give the same valve edges.
            if (r.hex != nullptr) {
                const bool on = QByteArray(r.hex) != "00000000";
                line(
                    QStringLiteral("{\"event\":\"valves\",\"run\":\"%1\",\"mono_ns\":%2,\"port\":0,"
                                   "\"lines\":\"00000000\",\"image\":\"%3\",\"ok\":true}")
                        .arg(kRunId)
                        .arg(start)
                        .arg(on ? "[10000000][00000000][00000001][00000000]"
                                : "[00000000][00000000][00000000][00000000]"));
            }
        }
        // The other program's rows between ours: a compact row of its key, a full valves
        // line of its id.
        line(QStringLiteral("{\"event\":\"row\",\"key\":\"77aa0c52\",\"row\":9,\"t\":%1,\"late\":0,"
                            "\"valves\":\"ffffffff\"}")
                 .arg(QLatin1String(r.t)));
        // An opening that belongs to the other run, one nanosecond after each of our rows. Were it
        // mixed in, it would open our shutter at row 1 and change both the edges and the exposure.
        line(QStringLiteral(
                 "{\"event\":\"shutter\",\"run\":\"%1\",\"mono_ns\":%2,\"command\":\"mm\","
                 "\"open\":true,\"cause\":\"row\"}")
                 .arg(kOtherId)
                 .arg(start + 1));
        if (r.kind == QByteArray("UV")) {
            const bool open = QByteArray(r.value) == "ON";
            line(QStringLiteral(
                     "{\"event\":\"shutter\",\"run\":\"%1\",\"mono_ns\":%2,\"command\":\"%3\","
                     "\"open\":%4,\"cause\":\"row\"}")
                     .arg(kRunId)
                     .arg(start + kShutterAfterRow)
                     .arg(open ? "S1" : "S0", open ? "true" : "false"));
        }
        if (r.kind == QByteArray("PRESS")) {
            line(QStringLiteral("{\"event\":\"setpoint\",\"run\":\"%1\",\"mono_ns\":%2,"
                                "\"command\":\"A4266\",\"psi\":2.0000}")
                     .arg(kRunId)
                     .arg(start + 20'000));
            line(QStringLiteral(
                     "{\"event\":\"reading\",\"run\":\"%1\",\"mono_ns\":%2,"
                     "\"line\":\"A +001.98 +002.00\",\"input\":\"001.98\",\"output\":\"002.00\"}")
                     .arg(kRunId)
                     .arg(start + 40 * kMs));
        }
    }
    line(QStringLiteral("{\"event\":\"end\",\"run\":\"%1\",\"mono_ns\":%2,\"cause\":\"completed\","
                        "\"rows\":6}")
             .arg(kRunId)
             .arg(kOrigin + endMs * kMs));
    return text;
}

// The file is named by its day, which is what lets a run be asked for as "2027-01-02". The file
// lives as long as the caller's temporary folder.
QString WriteDay(const QTemporaryDir& dir, const QByteArray& text) {
    const QString path = dir.filePath("2027-01-02.jsonl");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    // Read-only as far as the reader goes: it opens a file it may not write.
    ::chmod(QFile::encodeName(path).constData(), 0400);
    return path;
}

// Open time per row and per mask, straight from the file's shutter and row lines.
QMap<int, Ns> OpenTimePerRow(const QByteArray& text) {
    // The whole stretch is credited to the row that opened the shutter, whichever row closes it.
    // Here row 2 opens at 150.045 ms and row 5 closes at 390.842 ms, so the map is {2: 240,797,000
    // ns}. An openedAt below zero means shut; a repeated open or close then changes nothing.
    QMap<int, Ns> open;
    int row = 0;
    Ns openedAt = -1;
    int openedBy = 0;
    for (const QByteArray& line : text.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // Compact rows name the run by its key and the other lines by the full id, so both are
        // tried. The empty piece after the last newline parses to an empty object and fails both.
        const bool ours = o["run"].toString() == QLatin1String(kRunId) ||
                          o["key"].toString() == QLatin1String("5b1f0c52");
        if (!ours) {
            continue;
        }
        if (o["event"].toString() == u"row") {
            row = o["row"].toInt();
        } else if (o["event"].toString() == u"shutter" && o["open"].toBool() && openedAt < 0) {
            openedAt = o["mono_ns"].toVariant().toLongLong();
            openedBy = row;
        } else if (o["event"].toString() == u"shutter" && !o["open"].toBool() && openedAt >= 0) {
            open[openedBy] += o["mono_ns"].toVariant().toLongLong() - openedAt;
            openedAt = -1;
        }
    }
    return open;
}

TEST(RecordReader, BothFormsOfARunDrawTheirEdgesAtTheRecordsTimes) {
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "full");
        QTemporaryDir dir;
        const QByteArray text = RecordText(compact);
        const QString path = WriteDay(dir, text);
        const QByteArray before = QCryptographicHash::hash(text, QCryptographicHash::Sha256);
        const QDateTime modified = QFileInfo(path).lastModified();

        // The ways to name a run: its full id, its key, a day, and nothing at all. The last two
        // ask for the newest run they cover.
        for (const QString& what : {QString::fromLatin1(kRunId), QStringLiteral("5b1f0c52"),
                                    QStringLiteral("2027-01-02"), QString()}) {
            const CRecordReader::Result read = CRecordReader::Read(dir.path(), what);
            ASSERT_TRUE(read.ok) << read.message.toStdString();
            // The day's newest run is the other program's: only a named run is ours.
            if (what.isEmpty() || what.startsWith(u'2')) {
                EXPECT_EQ(read.runId, QLatin1String(kOtherId));
                continue;
            }
            EXPECT_EQ(read.runId, QLatin1String(kRunId));
            EXPECT_TRUE(read.message.isEmpty()) << read.message.toStdString();
            const CTimeline& t = read.timeline;
            ASSERT_EQ(t.rows.size(), std::size(kRows));
            for (std::size_t i = 0; i < std::size(kRows); ++i) {
                EXPECT_EQ(t.rows[i].sched, MsText(kRows[i].t)) << i;
                EXPECT_EQ(t.rows[i].Late(), kRows[i].late) << i;
            }
            // For the compact form this text is nowhere in the file: it has to be built from the
            // hex image 01008000.
            EXPECT_EQ(t.TextOf(t.rows[2].value),
                      QStringLiteral("[10000000][00000000][00000001][00000000]"));
            EXPECT_EQ(t.end, 541 * kMs);
            ASSERT_EQ(t.readings.size(), 1u);

            // Takes the index into kRows, which is one less than the row's number: start(1) is row
            // 2, the UV ON.
            const auto start = [](int i) { return MsText(kRows[i].t) + kRows[i].late; };
            CRunView view;
            RunPlan::Start from;
            // The plan is drawn along with the run. Its rows lie close to the recorded ones, so if
            // it were painted too dark the lanes below would show extra or shifted edges.
            view.SetTimelines(
                std::make_shared<const CTimeline>(t),
                std::make_shared<const CTimeline>(RunPlan::FromRows(HandMadeList(), 1, from)));
            const QImage image = Render(view);
            ExpectEdges(view, image, "UV LC8",
                        {start(1) + kShutterAfterRow, start(4) + kShutterAfterRow});
            for (const char* valve : {"valve 0.0", "valve 2.7"}) {
                ExpectEdges(view, image, valve, {start(2), start(3)});
            }
            EXPECT_EQ(view.LaneOf("UV XCITE"), nullptr);

            // The record's intensity is "2", which picks 5.0 from the setting. Row 2's 0.240797 s
            // then give about 1.204 mJ/cm².
            const Exposure::Table table = Exposure::Of(
                t, Exposure::IrradianceFor(QStringLiteral("1:2.5, 2:5.0"), t.intensity));
            const QMap<int, Ns> expected = OpenTimePerRow(text);
            ASSERT_EQ(table.rows.size(), std::size_t(expected.size()));
            for (const Exposure::Entry& e : table.rows) {
                EXPECT_EQ(e.open, expected.value(e.row)) << e.row;
                EXPECT_NEAR(*e.doseMjPerCm2, 5.0 * double(e.open) / 1e9, 1e-12);
            }
            ASSERT_EQ(table.masks.size(), 1u);
            EXPECT_EQ(table.masks[0].what, QStringLiteral("/masks/a.bmp"));
            // Row 1 showed the mask and row 2 opened the shutter; the mask gets the open time
            // although its own row opened nothing.
            EXPECT_EQ(table.masks[0].open, expected.value(2));
        }
        // The bytes and the modification time together show that reading four times has neither
        // rewritten nor touched the file.
        QFile again(path);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(QCryptographicHash::hash(again.readAll(), QCryptographicHash::Sha256), before);
        EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    }
}

// A run as the bench's own record writes it: every row, shutter command, valve write and
// setpoint the reader gives back at the times the file holds, read apart from the reader.
TEST(RecordReader, ReadsTheRunAsTheBenchsRecordWritesIt) {
    QTemporaryDir state;
    // main has already set this variable to a temporary folder, so there is a value to put back.
    const QByteArray before = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString folder = state.filePath("zelk-lite/runs");
    QString id;
    {
        CRunRecord record;
        CRunRecord::Header header;
        header.lamp = QStringLiteral("LC8");
        header.intensity = QStringLiteral("1");
        header.valves = QStringLiteral("all off");
        const CTimerService::TimePoint start = CTimerService::Clock::now();
        record.Begin(2, false, header, start);
        id = record.SessionId();
        const CTimeline plan = RunPlan::FromRows(HandMadeList(), 2);
        // The loop hands over each slot's planned time but does not wait for it, so the rows are
        // recorded long before their slots. The comparisons below therefore go by what the file
        // holds and not by the plan's times.
        for (const CTimeline::Row& r : plan.rows) {
            const QString kind = plan.TextOf(r.kind);
            const QString value = plan.TextOf(r.value);
            // The plan counts rows from 1 and the record takes them from 0; the file has to come
            // back with 1-based numbers, as the check for row 7 below shows.
            record.Row(r.row - 1, r.cycle, kind, value, start + std::chrono::nanoseconds(r.sched));
            record.SetCause("row");
            if (kind == u"UV") {
                record.Shutter(value == u"ON" ? "S1" : "S0", value == u"ON");
            } else if (kind == u"VALVE") {
                // The image starts from all lines off and holds port p in bits 8p to 8p + 7. The
                // loop reports the ports one by one, each with its own byte and the whole image
                // beside it.
                const std::uint32_t image = RunPlan::ValvesAfter(0, value);
                for (std::uint8_t port = 0; port < 4; ++port) {
                    record.ValveWrite(port, std::uint8_t(image >> (8 * port)),
                                      {std::uint8_t(image), std::uint8_t(image >> 8),
                                       std::uint8_t(image >> 16), std::uint8_t(image >> 24)},
                                      0);
                }
            } else if (kind == u"PRESS") {
                record.PressureLine(true, "A4266");
            }
            record.SetCause(nullptr);
            record.RowDone();
        }
        record.End(CRunRecord::RunEnd::Completed);
    }
    CLogWriter::FlushAll();
    // Put back before the first assertion, which could otherwise leave the test early with the
    // variable still pointing at a folder about to be deleted.
    qputenv("XDG_STATE_HOME", before);

    // The file's own times, from the first row's slot 100 ms after the run's start.
    const QStringList files = CDayFiles(folder).Files();
    ASSERT_EQ(files.size(), 1);
    QFile file(files[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<std::pair<Ns, Ns>> rows;  // start, scheduled
    std::vector<std::pair<Ns, bool>> shutter;
    std::vector<Ns> setpoints;
    // Filled by the run's header line; the shutter and setpoint branches read it unchecked and so
    // rely on the header standing first in the file.
    std::optional<Ns> origin;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const Ns mono = o["mono_ns"].toVariant().toLongLong();
        const QString event = o["event"].toString();
        if (event == u"run") {
            origin = o["origin_ns"].toVariant().toLongLong();
        } else if (event == u"row") {
            // Whole ms here: the plan's slots are.
            const Ns sched = qRound64(o["t"].toDouble() * 1e6);
            rows.emplace_back(sched + o["late"].toVariant().toLongLong(), sched);
        } else if (event == u"shutter") {
            shutter.emplace_back(mono - *origin, o["open"].toBool());
        } else if (event == u"setpoint") {
            setpoints.push_back(mono - *origin);
        }
    }
    const CRecordReader::Result read = CRecordReader::Read(folder, id);
    ASSERT_TRUE(read.ok) << read.message.toStdString();
    EXPECT_TRUE(read.message.isEmpty()) << read.message.toStdString();
    const CTimeline& t = read.timeline;
    ASSERT_EQ(t.rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(t.rows[i].start, rows[i].first) << i;
        EXPECT_EQ(t.rows[i].sched, rows[i].second) << i;
    }
    // Index 5 is the PRESS of the first cycle, still numbered 7 in spite of the unchecked row. A
    // cycle has six recorded rows, so index 7 is in the second.
    EXPECT_EQ(t.rows[5].row, 7);
    EXPECT_EQ(t.rows[7].cycle, 2);
    ASSERT_EQ(t.shutters.size(), 1u);
    EXPECT_EQ(t.shutters[0].lamp, QStringLiteral("LC8"));
    std::vector<std::pair<Ns, bool>> steps;
    for (const CTimeline::Step& s : t.shutters[0].open.steps) {
        // The state the header starts the lane with comes before the first command.
        if (!shutter.empty() && s.t >= shutter.front().first) {
            steps.emplace_back(s.t, s.v != 0);
        }
    }
    EXPECT_EQ(steps, shutter);
    ASSERT_EQ(t.setpoint.size(), setpoints.size());
    EXPECT_EQ(t.setpoint[0].t, setpoints[0]);
    // A mask of the lines that ever changed, at bit 8 x port + line: 0 for valve 0.0 and 8 x 2 + 7
    // = 23 for valve 2.7.
    EXPECT_EQ(t.valves.Changed(0), (1u << 0) | (1u << 23));
}

// The lines of one port's image, "[10000000]..." as a valves line writes it or "01008000" as a
// compact row does: bit 8 port + line.
std::uint32_t ImageOf(const QString& text) {
    // Both spellings of the test pattern give 0x00800001. In brackets, the digits at places 0 and
    // 23 are set; in hex, byte 0 is 01 and byte 2 is 80, shifted up by 16. The text must hold no
    // more than four ports, or the shifts would leave the 32 bits.
    std::uint32_t image = 0;
    if (text.startsWith(u'[')) {
        const QString digits = QString(text).remove(u'[').remove(u']');
        for (qsizetype i = 0; i < digits.size(); ++i) {
            image |= digits[i] == u'1' ? 1u << i : 0;
        }
        return image;
    }
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    for (qsizetype port = 0; port < bytes.size(); ++port) {
        image |= std::uint32_t(std::uint8_t(bytes[port])) << (8 * port);
    }
    return image;
}

// A short run of two cycles through the hub on the bench thread, a played lamp and the
// simulated card: the shutter, the two valve lines and the row marks are drawn where the
// record's own lines put them, read here apart from the reader.
TEST(RecordReader, ARunOnTheSimulatedBenchDrawsItsEdgesAtTheRecordsTimes) {
    QTemporaryDir home;
    // Declared after the folder, these are undone before it is removed, as locals are destroyed in
    // reverse order.
    const ScopedEnv homeFolder("HOME", QFile::encodeName(home.path()));
    const ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(home.filePath("state")));
    const ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    const QString folder = home.filePath("state/zelk-lite/runs");
    const char* twoLines = "[10000000][00000000][00000001][00000000]";
    {
        LampBench bench;
        // A cycle is 30 + 20 + 20 + 10 = 80 ms. With the first row at 100 ms, the second cycle's
        // last row is due at 250 ms, about half of the 500 ms shown further down.
        bench.rows.InsertRows(0, {Row("UV", "ON", "30"), Row("VALVE", twoLines, "20"),
                                  Row("VALVE", "all off", "20"), Row("UV", "OFF", "10")});
        bench.window.texts.SetText(ControlId::Cycles, QStringLiteral("2"));
        ASSERT_TRUE(bench.RunsToTheRecordsEnd(folder));
    }

    QString runId;
    Ns origin = 0;
    std::vector<Ns> rowStarts;
    std::vector<Ns> shutterEdges;
    bool open = false;
    std::map<int, std::vector<Ns>> valveEdges;  // by bit
    std::uint32_t lines = 0;
    // An edge is noted just where one of the two watched bits differs from the last image. The
    // same image given twice, by a row and by a valves line, thus counts once.
    const auto valvesAt = [&](Ns t, std::uint32_t next) {
        for (const int bit : {0, 23}) {
            if (((lines ^ next) >> bit) & 1) {
                valveEdges[bit].push_back(t);
            }
        }
        lines = next;
    };
    for (const QJsonObject& o : Records(folder)) {
        const QString event = o["event"].toString();
        if (event == u"run") {
            runId = o["run"].toString();
            origin = o["origin_ns"].toInteger();
        } else if (event == u"row") {
            // Row lines are taken before the check of the run's id because the compact form names
            // its run by key. That works since this folder holds the record of the one run made
            // above.
            const Ns start = qRound64(o["t"].toDouble() * 1e6) + o["late"].toInteger();
            rowStarts.push_back(start);
            if (o.contains("valves")) {
                valvesAt(start, ImageOf(o["valves"].toString()));
            }
        } else if (o["run"].toString() != runId) {
            continue;
        } else if (event == u"shutter" && o["open"].toBool() != open) {
            open = o["open"].toBool();
            shutterEdges.push_back(o["mono_ns"].toInteger() - origin);
        } else if (event == u"valves" && o.contains("image")) {
            valvesAt(o["mono_ns"].toInteger() - origin, ImageOf(o["image"].toString()));
        }
    }
    // Two cycles of four rows, each cycle with one opening and one closing of the shutter and one
    // on and one off of the valves. Both lines sit in one image, so their edges must be equal to
    // the nanosecond.
    ASSERT_EQ(rowStarts.size(), 8u);
    ASSERT_EQ(shutterEdges.size(), 4u);
    ASSERT_EQ(valveEdges[0].size(), 4u);
    EXPECT_EQ(valveEdges[0], valveEdges[23]);

    const CRecordReader::Result read = CRecordReader::Read(folder, runId);
    ASSERT_TRUE(read.ok) << read.message.toStdString();
    EXPECT_TRUE(read.message.isEmpty()) << read.message.toStdString();
    ASSERT_EQ(read.timeline.rows.size(), rowStarts.size());
    // A fixed stretch of time, not the run's own length: the run's first 500 ms.
    const Ns span = 500 * kMs;
    // A slow machine fails here with the reason named, instead of as missing edges later.
    ASSERT_LT(std::max(rowStarts.back(), shutterEdges.back()), span)
        << "the run ran later than the picture shows";

    CRunView view;
    view.SetTimelines(std::make_shared<const CTimeline>(read.timeline), nullptr);
    view.resize(kPicture);
    view.SetRange(0, span);
    // Unlike Render, this goes through the widget's own paint event. The size is checked next
    // because a grab at another device pixel ratio would be larger, and its columns would no
    // longer match XOf.
    const QImage picture = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), kPicture);
    // The lane is found by its kind and not by label, as the lamp's name comes from the bench and
    // is not fixed in this test.
    std::vector<const CRunView::Lane*> shutterLanes;
    for (const CRunView::Lane& lane : view.Lanes()) {
        if (lane.kind == CRunView::LaneKind::Shutter) {
            shutterLanes.push_back(&lane);
        }
    }
    ASSERT_EQ(shutterLanes.size(), 1u);
    ExpectEdges(view, picture, shutterLanes[0]->label, shutterEdges);
    ExpectEdges(view, picture, "valve 0.0", valveEdges[0]);
    ExpectEdges(view, picture, "valve 2.7", valveEdges[23]);

    // A row's mark is a tick one pixel wide at the lane's foot: it rises where the row starts.
    const CRunView::Lane* rowLane = view.LaneOf("Row");
    ASSERT_NE(rowLane, nullptr);
    // The scan runs near the lane's foot, where the ticks are. Each tick gives two edges and its
    // rise is the even entry. Two ticks that touched would merge and fail the count; the closest
    // slots here are 10 ms apart, from 170 to 180.
    const std::vector<int> ticks = Edges(picture, *rowLane, rowLane->y + rowLane->height - 2);
    ASSERT_EQ(ticks.size(), 2 * rowStarts.size());
    for (std::size_t i = 0; i < rowStarts.size(); ++i) {
        EXPECT_NEAR(ticks[2 * i], view.XOf(rowStarts[i]), 1.0) << "row " << i;
    }
}

// kept and then lost, gzip-compressed as a past day's file is, the file cut short just
// after kept's bytes, as a copy that did not finish cuts it.
QByteArray CompressedAndCut(const QByteArray& kept, const QByteArray& lost) {
    // Room for everything in one go, with some to spare for the gzip wrapper and the flush, since
    // each deflate below is called once and not in a loop.
    QByteArray out(int(compressBound(uLong(kept.size() + lost.size()))) + 64, '\0');
    z_stream z{};
    // Window bits of 15 plus 16 ask zlib for a gzip wrapper instead of its own.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(kept.constData()));
    z.avail_in = uInt(kept.size());
    // A full flush pushes out all of kept and ends on a byte boundary, so the bytes up to
    // total_out are enough to restore it completely. Without the flush, part of kept could still
    // sit in zlib's buffers and be lost with the cut.
    deflate(&z, Z_FULL_FLUSH);
    const qsizetype cut = qsizetype(z.total_out);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(lost.constData()));
    z.avail_in = uInt(lost.size());
    deflate(&z, Z_FINISH);
    deflateEnd(&z);
    // Drops lost's bytes and the gzip trailer with them, so a reader gets all of kept and then
    // finds no proper end.
    out.resize(cut);
    return out;
}

TEST(RecordReader, ADamagedOrCutOffRecordOpensUpToTheDamageAndSaysWhere) {
    struct Case {
        const char* name;
        QByteArray tail;  // what follows the run's first seven lines
        bool compressed;
        const char* says;  // after the file's name and the damaged line's number, or ": "
    };
    // Breaks off inside a number: taken as it stands, the row would be due at 35 ms instead of
    // 350.
    const QByteArray cutRow = "{\"event\":\"row\",\"key\":\"5b1f0c52\",\"row\":3,\"t\":35";
    const Case cases[] = {
        {"cut off in a line", cutRow, false, ":8: the file ends in the middle of a line"},
        {"a torn line between whole ones", "{\"event\":\"row\",\"ke\n{\"event\":\"end\"}\n", false,
         ":8: damaged line"},
        {"compressed, cut off in a line", cutRow, true,
         ":8: the file ends in the middle of a line"},
        {"compressed, its end lost", "", true, ": the compressed file is damaged after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QList<QByteArray> lines = RecordText(true).split('\n');
        QByteArray text;
        for (int i = 0; i < 7; ++i) {
            text += lines[i] + '\n';
        }
        text += c.tail;
        QByteArray rest;
        for (qsizetype i = 7; i < lines.size(); ++i) {
            rest += lines[i] + '\n';
        }
        QString path = WriteDay(dir, c.compressed ? CompressedAndCut(text, rest) : text);
        if (c.compressed) {
            const QString gz = path + QStringLiteral(".gz");
            // The bytes are compressed already; the rename gives the file the ending of a
            // compressed day. It works on the read-only file because renaming needs write
            // permission on the folder. The message has to begin with this new name.
            ASSERT_TRUE(QFile::rename(path, gz));
            path = gz;
        }
        CRunViewWindow window;
        QSignalSpy loaded(&window, &CRunViewWindow::loaded);
        // A second reading started before the first is done: only the second is heard.
        window.LoadRun(dir.path(), QString::fromLatin1(kRunId));
        window.LoadRun(dir.path(), QString::fromLatin1(kRunId));
        ASSERT_TRUE(loaded.wait(60'000));
        EXPECT_EQ(loaded.count(), 1);
        // A damaged record still counts as loaded: the flag is true and the message carries the
        // damage.
        EXPECT_TRUE(loaded.at(0).at(0).toBool());
        EXPECT_TRUE(window.Message().startsWith(path + QLatin1String(c.says)))
            << window.Message().toStdString();
        // The header, the other run's header, rows 1 and 2 with their lines: two rows.
        ASSERT_TRUE(window.Actual());
        EXPECT_EQ(window.Actual()->rows.size(), 2u);
        EXPECT_GT(window.ExposureTable().rowCount(), 0);
    }
}

// Runs the built program as a process of its own, so its folders and its platform are set in the
// environment passed to it and not in this one's.
TEST(RunView, ExportsPictureSvgAndStatesFromTheProgram) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("state/zelk-lite/runs"));
    QFile day(dir.filePath("state/zelk-lite/runs/2027-01-02.jsonl"));
    ASSERT_TRUE(day.open(QIODevice::WriteOnly));
    day.write(RecordText(true));
    day.close();
    QFile list(dir.filePath("list.log"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(SequenceFile::Write(HandMadeList()));
    list.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", dir.filePath("state"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(ZELK_RUNVIEW,
                  {list.fileName(), "--run", kRunId, "--png", dir.filePath("v.png"), "--svg",
                   dir.filePath("v.svg"), "--size", "800x500", "--csv", dir.filePath("v.csv")});
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    EXPECT_EQ(QImage(dir.filePath("v.png")).size(), QSize(800, 500));
    QFile svg(dir.filePath("v.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg);
    int elements = 0;
    // Reading to the end proves the SVG well-formed, since the reader stops with an error at the
    // first fault; the count rules out a picture that is valid but nearly empty.
    while (!xml.atEnd()) {
        elements += xml.readNext() == QXmlStreamReader::StartElement ? 1 : 0;
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_GT(elements, 20);

    QFile csv(dir.filePath("v.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    EXPECT_TRUE(rows[0].startsWith("time_ms,row,cycle,kind,value,mask,shutter LC8,valves"));
    // The lines end in CR LF, and splitting at the LF leaves the CR at the end of each piece.
    EXPECT_TRUE(rows[0].endsWith("\r"));
    // The valve row's text holds no comma; the shutter's opening is a row of its own.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const QByteArray& r) {
        // The shutter is open from row 2 at 150 ms to row 5 at 390.8 ms, and the valve pattern is
        // on from 350.8 to 380.8 ms, so some line must show both states side by side.
        return r.contains(",open,[10000000][00000000][00000001][00000000]");
    }));

    // A run that is not there is said, and nothing is written.
    program.start(ZELK_RUNVIEW, {"--run", "ffffffff", "--png", dir.filePath("none.png")});
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitCode(), 1);
    // The text is from the second start alone, and the id begins like neither of the day's two
    // runs.
    EXPECT_TRUE(program.readAllStandardError().contains("no run ffffffff"));
    EXPECT_FALSE(QFile::exists(dir.filePath("none.png")));
}

// The wheel zooms about the pointer, keeping the moment under it in place; the keys zoom
// about the middle, pan by an eighth and go to either end; the mask lane's tip says when
// the mask's file is not there.
TEST(RunView, ZoomsPansAndTellsOfTheMaskUnderThePointer) {
    CRunView view;
    view.SetTimelines(nullptr,
                      std::make_shared<const CTimeline>(RunPlan::FromRows(HandMadeList(), 2)));
    view.resize(kPicture);
    view.ShowAll();
    view.show();
    const double x = 600;
    // Taken before the wheel event, since the point of the check is that this moment stays under
    // the same pixel afterwards.
    const Ns under = view.TimeAt(x);
    const double wide = view.NsPerPixel();
    QWheelEvent wheel(QPointF(x, 100), view.mapToGlobal(QPointF(x, 100)), {}, {0, 240},
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    // An angle of 240 is two notches of 120, each scaling by 0.8, and 0.8 x 0.8 = 0.64 of the time
    // a pixel.
    EXPECT_NEAR(view.NsPerPixel(), wide * 0.64, wide * 1e-9);
    EXPECT_NEAR(double(view.TimeAt(x)), double(under), view.NsPerPixel());

    struct Step {
        Qt::Key key;
        double scale;  // of the ns a pixel
        double pan;    // of the lanes' width, in pixels' time, before the clamp
    };
    // The order matters. Plus comes first and leaves half of the new width free on either side, so
    // an eighth to the right and back meets no end of the range. Minus then returns to the range
    // before Plus, and the clamp never comes into play.
    const Step steps[] = {{Qt::Key_Plus, 0.5, 0},
                          {Qt::Key_Right, 1, 1.0 / 8},
                          {Qt::Key_Left, 1, -1.0 / 8},
                          {Qt::Key_Minus, 2, 0}};
    const double lanes = kPicture.width() - CRunView::kLabelWidth;
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.key));
        // Read anew before each key, so each step is judged by itself and errors do not add up
        // over the four.
        const double before = view.NsPerPixel();
        const Ns middle = view.TimeAt(CRunView::kLabelWidth + lanes / 2);
        QTest::keyClick(&view, s.key);
        EXPECT_NEAR(view.NsPerPixel(), before * s.scale, before * 1e-9);
        EXPECT_NEAR(double(view.TimeAt(CRunView::kLabelWidth + lanes / 2)),
                    double(middle) + s.pan * lanes * before, 2 * view.NsPerPixel());
    }
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(view.From(), 0);
    QTest::keyClick(&view, Qt::Key_End);
    // The plan ends at 980 ms, so the right border must lie beyond it.
    EXPECT_GT(view.TimeAt(kPicture.width()), 980 * kMs);

    view.ShowAll();
    const CRunView::Lane* mask = view.LaneOf("Mask");
    ASSERT_NE(mask, nullptr);
    // The mask's row runs from 100 to 150 ms, so 120 ms is well inside it. Its file does not
    // exist, which is what brings "missing" into the tip.
    const QPoint at(int(view.XOf(120 * kMs)), mask->y + mask->height / 2);
    QHelpEvent help(QEvent::ToolTip, at, view.mapToGlobal(at));
    QApplication::sendEvent(&view, &help);
    EXPECT_TRUE(QToolTip::text().contains("/masks/a.bmp")) << QToolTip::text().toStdString();
    EXPECT_TRUE(QToolTip::text().contains("missing")) << QToolTip::text().toStdString();

    // A mask that is there shows as its picture.
    QTemporaryDir dir;
    const QString bmp = dir.filePath("ring.bmp");
    QImage ring(64, 48, QImage::Format_Mono);
    ring.fill(1);
    ASSERT_TRUE(ring.save(bmp, "BMP"));
    view.SetTimelines(nullptr, std::make_shared<const CTimeline>(RunPlan::FromRows(
                                   {MakeRow("MASK", "ring.bmp", "500", true, bmp)}, 1)));
    view.ShowAll();
    // The single row runs from 100 to 600 ms. The height is the one worked out before
    // SetTimelines, which holds as long as the mask lane keeps its place for both lists.
    const QPoint on(int(view.XOf(300 * kMs)), at.y());
    QHelpEvent again(QEvent::ToolTip, on, view.mapToGlobal(on));
    QApplication::sendEvent(&view, &again);
    EXPECT_TRUE(QToolTip::text().contains("<img src=\"data:image/png;base64,"))
        << QToolTip::text().left(200).toStdString();
}

TEST(Exposure, IrradianceSettingsGiveTheLevelOfTheRunsIntensity) {
    struct Case {
        const char* setting;
        const char* intensity;
        std::optional<double> level;
    };
    // Spaces around entries and around the intensity do not matter. An intensity that is not
    // listed gives no level, and one bad entry spoils the whole setting: a level given twice, a
    // negative one or a stray "x" leaves no value even where "1:2.5" alone would have matched.
    const Case cases[] = {{"1:2.5, 2:5.0", "2", 5.0},   {"1:2.5,2:5", " 1 ", 2.5},
                          {"1:2.5", "3", std::nullopt}, {"1:2.5, 1:3", "1", std::nullopt},
                          {"1:-2", "1", std::nullopt},  {"1:2.5, x", "1", std::nullopt},
                          {"", "1", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(Exposure::IrradianceFor(QString::fromLatin1(c.setting),
                                          QString::fromLatin1(c.intensity)),
                  c.level);
    }
}

}  // namespace

// Has its own main because the environment must be in place before the QApplication, which picks
// its platform when it is constructed. The temporary folder is declared first and so outlives the
// application and the tests, and the records and settings go there instead of to the user's
// folders.
int main(int argc, char** argv) {
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(state.path()));
    // No display, ever: the pictures are drawn offscreen at a fixed size, also when the
    // test list is asked for at build time.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The timeline on the largest run a bench makes: one hour of 10 ms VALVE rows (360,000
// rows, each switching all of the card's 32 lines: 11.5 million line changes),
// in the compact record, in a day file beside another program's interleaved lines.
// Opening it is the whole read on the worker, from the file to the timeline the view
// draws; the frames are the view drawn into an image of the window's size while it pans
// across the hour zoomed out, at a minute and at a second, beside a plain QPainter fill
// of the same image as the reference (the least a frame can cost).
// Goals: open within 2 s (median); every frame within a screen's 16.7 ms (p99).
//
//   build/bench/run_view_bench [--scale F] [--cpus N] [--no-goals]
//   (scale 1: the whole hour, 3 opens, 200 frames a zoom)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <random>

#include "bench/BenchSupport.h"
#include "view/CRecordReader.h"
#include "view/CRunView.h"

namespace {

using BenchSupport::Ns;
using BenchSupport::Quantile;

// A day file as the bench writes the compact form: the header, a row line per 10 ms slot
// with its image in hex, the end; now and then another program's line between.
QByteArray OneHour(int rows) {
    QByteArray text;
    text.reserve(qsizetype(rows) * 90);
    const char* id = "5b1f0c52-3c1e-4bd8-9a7f-2f7c4e9d1a0b";
    const long long origin = 7'000'000'000'000;
    text += QByteArray("{\"event\":\"run\",\"run\":\"") + id +
            "\",\"mono_ns\":" + QByteArray::number(origin) +
            ",\"wall\":\"2027-01-02T08:00:00.000000Z\",\"record\":2," +
            "\"key\":\"5b1f0c52\",\"origin_ns\":" + QByteArray::number(origin) +
            ",\"cycles\":1,\"lamp\":\" LC8\",\"intensity\":\"1\",\"valves\":\"all off\"}\n";
    std::mt19937 random(7);
    char line[160];
    for (int r = 0; r < rows; ++r) {
        // Every line changes at every row: 32 changes a row, 11.5 million in the hour.
        const std::uint32_t image = r % 2 == 0 ? 0x5A5A5A5Au : 0xA5A5A5A5u;
        const long long t = 100 + 10LL * r;
        const int late = 20'000 + int(random() % 60'000);
        const int n =
            std::snprintf(line, sizeof line,
                          "{\"event\":\"row\",\"key\":\"5b1f0c52\",\"row\":%d,%s\"t\":%lld,"
                          "\"late\":%d,\"valves\":\"%02x%02x%02x%02x\"}\n",
                          r % 1000 + 1, r == 0 ? "\"cycle\":1," : "", t, late, image & 0xFF,
                          (image >> 8) & 0xFF, (image >> 16) & 0xFF, image >> 24);
        text.append(line, n);
        if (r % 5000 == 0) {
            text +=
                "{\"event\":\"action\",\"run\":\"77aa0c52-0000-4bd8-9a7f-2f7c4e9d1a0b\","
                "\"mono_ns\":1,\"action\":\"valve\",\"value\":\"1.2\"}\n";
        }
    }
    text += QByteArray("{\"event\":\"end\",\"run\":\"") + id +
            "\",\"mono_ns\":" + QByteArray::number(origin + (100 + 10LL * rows) * 1'000'000) +
            ",\"cause\":\"completed\",\"rows\":" + QByteArray::number(rows) + "}\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchSupport::Options options = BenchSupport::TakeOptions(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchSupport::Goals goals(options);

    const int rows = options.Count(360'000, 360'000);
    QTemporaryDir folder;
    QFile day(QDir(folder.path()).filePath(QStringLiteral("2027-01-02.jsonl")));
    const QByteArray text = OneHour(rows);
    if (!day.open(QIODevice::WriteOnly) || day.write(text) != text.size()) {
        goals.Fail(QStringLiteral("the record could not be written"));
        return goals.Finish();
    }
    day.close();
    std::printf("record: %d rows, %.1f MB\n", rows, double(text.size()) / 1e6);

    std::vector<double> opens;
    std::shared_ptr<const CTimeline> run;
    for (int i = 0; i < std::max(options.Count(3, 3), 1); ++i) {
        const Ns from = BenchSupport::MonotonicNs();
        CRecordReader::Result read = CRecordReader::Read(folder.path(), QString());
        opens.push_back(double(BenchSupport::MonotonicNs() - from) / 1e6);
        if (!read.ok || read.timeline.rows.size() != std::size_t(rows)) {
            goals.Fail(QStringLiteral("the record read back wrong: %1").arg(read.message));
            return goals.Finish();
        }
        run = std::make_shared<const CTimeline>(std::move(read.timeline));
    }
    std::size_t changes = 0;
    for (std::size_t s = 1; s < run->valves.steps.size(); ++s) {
        changes +=
            std::size_t(__builtin_popcount(run->valves.steps[s].v ^ run->valves.steps[s - 1].v));
    }
    std::printf("valve-line changes: %zu\n", changes);
    std::printf("open: median %.0f ms, max %.0f ms\n", Quantile(opens, 0.5), Quantile(opens, 1.0));
    goals.AtMost(QStringLiteral("open the hour (median)"), Quantile(opens, 0.5), 2000, "ms");

    const QSize size(1600, 900);
    CRunView view;
    view.SetTimelines(run, nullptr);
    view.resize(size);
    QImage image(size, QImage::Format_RGB32);
    const int frames = options.Count(200, 100);
    std::vector<double> reference;
    for (int f = 0; f < frames; ++f) {
        const Ns from = BenchSupport::MonotonicNs();
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(255, 255, 255, 255 - f % 2));
        p.end();
        reference.push_back(double(BenchSupport::MonotonicNs() - from) / 1e6);
    }
    std::printf("reference fill: median %.3f ms, p99 %.3f ms\n", Quantile(reference, 0.5),
                Quantile(reference, 0.99));
    const CTimeline::Ns hour = run->end;
    std::vector<double> all;
    for (const auto& [name, span] : {std::pair{"the whole hour", hour},
                                     {"a minute", 60'000'000'000LL},
                                     {"a second", 1'000'000'000LL}}) {
        std::vector<double> times;
        for (int f = 0; f < frames; ++f) {
            // Panning from the start to the end in even steps.
            const CTimeline::Ns left = span >= hour ? 0 : (hour - span) / frames * f;
            view.SetRange(left, left + span);
            const Ns from = BenchSupport::MonotonicNs();
            QPainter p(&image);
            view.Paint(p, size);
            p.end();
            times.push_back(double(BenchSupport::MonotonicNs() - from) / 1e6);
        }
        std::printf("frames, %s: median %.2f ms, p99 %.2f ms\n", name, Quantile(times, 0.5),
                    Quantile(times, 0.99));
        all.insert(all.end(), times.begin(), times.end());
    }
    const double p99 = Quantile(all, 0.99);
    goals.Judge(p99 <= 16.7, QStringLiteral("a frame while panning (p99)"),
                QString::asprintf("%.3g ms beside the plain fill's %.3g ms (at most 16.7 ms)", p99,
                                  Quantile(reference, 0.99)));
    return goals.Finish();
}

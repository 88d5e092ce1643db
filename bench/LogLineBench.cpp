// What a log line costs the bench thread: a port write of the simulated DAQ with its log
// line handed to the log writer's thread, against the same line written by write() on
// the calling thread as the simulated DAQ did before (the reference), in one run,
// alternating in blocks so that both meet the same machine; and a run record's valve
// line. Each to a regular file, and to a FIFO read as fast as a reader can ("cat").
// Prints the time of one call at median, p99 and p99.9, in microseconds.
// Goals, to each file: the port write with its line to the log writer within the
// reference's time at p99 and at p99.9 (handing the line over must cost the bench thread
// no more than writing it did), and the run record's valve line within 2x the reference's
// p99.
// And a run of 10 ms VALVE rows, each writing the card's four ports: the record's bytes
// a row, beside the 865 of the lines a row cost when each port write had a full line and
// each line its own time stamps (goal: at most 100), and the bench thread's time for a
// row's lines (Row, the four writes, RowDone) beside those full lines made on the bench
// thread as they were (goal: at p99, no more).
//
//   build/bench/log_line_bench [--scale F] [--cpus N] [--no-goals]
//   (200,000 samples a case at scale 1)
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "controls/JsonText.h"
#include "devices/valves/ValveText.h"
#include "hub/CDayFiles.h"
#include "hub/CRunRecord.h"
#include "platform/CLogWriter.h"
#include "platform/CSimulatedDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

using BenchSupport::Quantile;

void Print(const char* name, const std::vector<double>& us) {
    std::printf("  %-44s median %7.3f  p99 %7.3f  p99.9 %8.3f  (n=%zu)\n", name, Quantile(us, 0.5),
                Quantile(us, 0.99), Quantile(us, 0.999), us.size());
}

template <typename Call>
double TimeOne(Call&& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The simulated DAQ's line as it was formatted and written before the log writer.
void WriteReferenceLine(int fd, int port, std::uint8_t bits, const std::uint8_t (&ports)[4]) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    QByteArray line;
    line.reserve(128);
    line += "t_ns=";
    line += QByteArray::number(static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec);
    line += " dev=Sim1 port=" + QByteArray::number(port) + " lines=";
    for (int b = 0; b < 8; ++b) {
        line += (bits >> b) & 1 ? '1' : '0';
    }
    line += " image=";
    for (const std::uint8_t p : ports) {
        line += '[';
        for (int b = 0; b < 8; ++b) {
            line += (p >> b) & 1 ? '1' : '0';
        }
        line += ']';
    }
    line += '\n';
    [[maybe_unused]] const ssize_t n = ::write(fd, line.constData(), line.size());
}

void RunCase(const char* title, const QByteArray& path, int samples, BenchSupport::Goals& goals) {
    std::printf("%s\n", title);
    std::vector<double> reference;
    std::vector<double> queued;
    std::vector<double> record;
    reference.reserve(samples);
    queued.reserve(samples);
    record.reserve(samples);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    qputenv(CSimulatedDevice::kLogVariable, path);
    {
        CSimulatedDevice sim("Sim1");
        CRunRecord runs;
        runs.Begin(1, false);
        std::uint8_t ports[4] = {};
        constexpr int kBlock = 1000;
        for (int i = 0; i < samples; i += kBlock) {
            for (int k = 0; k < kBlock; ++k) {
                const int port = k % 4;
                const auto bits = static_cast<std::uint8_t>(i + k);
                ports[port] = bits;
                reference.push_back(TimeOne([&] { WriteReferenceLine(fd, port, bits, ports); }));
            }
            for (int k = 0; k < kBlock; ++k) {
                const auto bits = static_cast<std::uint8_t>(i + k);
                queued.push_back(TimeOne([&] { sim.WritePort(k % 4, bits); }));
            }
            const std::array<std::uint8_t, 4> image = {ports[0], ports[1], ports[2], ports[3]};
            for (int k = 0; k < kBlock; ++k) {
                record.push_back(TimeOne([&] { runs.ValveWrite(k % 4, ports[k % 4], image, 0); }));
            }
            // As on the bench, lines come at the pace of rows, not in one burst that
            // only measures a full queue.
            CLogWriter::FlushAll();
        }
        runs.End(CRunRecord::RunEnd::Completed);
    }
    ::close(fd);
    Print("write() on the bench thread (reference)", reference);
    Print("port write, line to the log writer", queued);
    Print("run record's valve line", record);
    for (const double q : {0.99, 0.999}) {
        goals.Ratio(QStringLiteral("%1 port write with its line to the log writer, p%2")
                        .arg(title)
                        .arg(q * 100),
                    Quantile(queued, q), Quantile(reference, q), 1.0, "us");
    }
    goals.Ratio(QStringLiteral("%1 run record's valve line, p99").arg(title),
                Quantile(record, 0.99), Quantile(reference, 0.99), 2.0, "us");
}

// The lines of a VALVE row as they were made on the bench thread before rows were
// compact: the row line and a full line for each port write, each with the run's id and
// its own monotonic and wall time stamps.
class FullLines {
public:
    explicit FullLines(CLogWriter& writer)
        : writer(writer), id(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()) {
        line.reserve(512);
    }
    void Row(int row, int cycle, const QString& value, long long scheduledNs) {
        Start("row", std::chrono::steady_clock::now(), std::chrono::system_clock::now());
        Number("row", row + 1);
        Number("cycle", cycle);
        line += R"(,"kind":"VALVE","value":")";
        for (const QChar c : value) {
            JsonText::AppendChar(line, static_cast<char>(c.unicode()));
        }
        line += '"';
        Number("sched_ns", scheduledNs);
        Finish();
    }
    void Write(int port, std::uint8_t lines, const std::array<std::uint8_t, 4>& image) {
        Start("valves", std::chrono::steady_clock::now(), std::chrono::system_clock::now());
        Number("port", port);
        line += R"(,"lines":")";
        Port(lines);
        line += R"(","image":")";
        for (const std::uint8_t p : image) {
            line += '[';
            Port(p);
            line += ']';
        }
        line += R"(","ok":true)";
        Finish();
    }
    std::size_t bytes = 0;

private:
    void Start(const char* event, std::chrono::steady_clock::time_point mono,
               std::chrono::system_clock::time_point wall) {
        line.clear();
        line += R"({"event":")";
        line += event;
        line += R"(","run":")";
        line += id;
        line += '"';
        Number("mono_ns", std::chrono::nanoseconds(mono.time_since_epoch()).count());
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
        const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char text[80];
        std::snprintf(text, sizeof text, R"(,"wall":"%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ")",
                      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                      utc.tm_sec, static_cast<long long>(us % 1000000));
        line += text;
    }
    void Number(const char* key, long long value) {
        line += ",\"";
        line += key;
        line += "\":";
        char digits[24];
        line.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
    }
    void Port(std::uint8_t bits) {
        for (int b = 0; b < 8; ++b) {
            line += (bits >> b) & 1 ? '1' : '0';
        }
    }
    void Finish() {
        line += "}\n";
        bytes += line.size();
        writer.Write(line);
    }

    CLogWriter& writer;
    const std::string id;
    std::string line;
};

// The image of row i: a few valves that change from row to row, as a list switching
// channels does.
std::array<std::uint8_t, 4> ImageOf(int i) {
    if (i < 0) {
        return {};
    }
    return {static_cast<std::uint8_t>(1u << (i % 8)), static_cast<std::uint8_t>(i / 8 % 3),
            static_cast<std::uint8_t>(i % 5 == 0 ? 0x80 : 0), 0};
}

// The tap's writes of row k: port by port, the image read back after each.
std::array<std::array<std::uint8_t, 4>, 4> TapOf(int k) {
    std::array<std::array<std::uint8_t, 4>, 4> seen{};
    std::array<std::uint8_t, 4> now = ImageOf(k - 1);
    for (int p = 0; p < 4; ++p) {
        now[p] = ImageOf(k)[p];
        seen[p] = now;
    }
    return seen;
}

void ValveRow(CRunRecord& record, int row, int cycle, CTimerService::TimePoint slot,
              const QString& text, const std::array<std::array<std::uint8_t, 4>, 4>& seen) {
    record.Row(row, cycle, QStringLiteral("VALVE"), text, slot);
    for (int p = 0; p < 4; ++p) {
        record.ValveWrite(p, seen[3][p], seen[p], 0);
    }
    record.RowDone();
}

// The row and valves lines of the day files under state, in bytes.
std::size_t RowBytes(const QString& state) {
    CLogWriter::FlushAll();
    std::size_t bytes = 0;
    const QDir runs(state + "/zelk-lite/runs");
    for (const QString& day : runs.entryList({"*.jsonl"}, QDir::Files)) {
        const QByteArray all = CDayFiles::Read(runs.filePath(day)).value_or(QByteArray());
        for (const QByteArray& line : all.split('\n')) {
            if (line.startsWith(R"({"event":"row")") || line.startsWith(R"({"event":"valves")")) {
                bytes += std::size_t(line.size()) + 1;
            }
        }
    }
    return bytes;
}

// Steps of an hour's run on the bench, for the bytes' run: each a little late, as the
// bench's are, on a 10 ms plan from the origin.
std::int64_t gPlannedNs = 0;
std::int64_t PlannedStep() {
    return gPlannedNs + 12345;
}

void RunValveRows(const QString& state, int rows, BenchSupport::Goals& goals) {
    std::printf("VALVE rows of 10 ms, regular file:\n");
    std::vector<double> before;
    std::vector<double> after;
    before.reserve(rows);
    after.reserve(rows);
    std::size_t fullBytes = 0;
    {
        CLogWriter oldFile("full lines", 1024 * 1024);
        oldFile.Open(QFile::encodeName(state + "/full.jsonl"));
        FullLines full(oldFile);
        // A record of its own: the cases before wrote their valve lines to the same day.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state + "/timed"));
        CRunRecord record;
        const CTimerService::TimePoint origin = CTimerService::Clock::now();
        record.Begin(1, false, {}, origin);
        constexpr int kBlock = 1000;
        for (int i = 0; i < rows; i += kBlock) {
            for (int k = i; k < std::min(rows, i + kBlock); ++k) {
                const std::array<std::uint8_t, 4> image = ImageOf(k);
                const QString text = ValveText::Format(image);
                const CTimerService::TimePoint slot = origin + std::chrono::milliseconds(10 * k);
                const auto seen = TapOf(k);
                before.push_back(TimeOne([&] {
                    full.Row(k, 1, text, std::chrono::nanoseconds(slot.time_since_epoch()).count());
                    for (int p = 0; p < 4; ++p) {
                        full.Write(p, image[p], seen[p]);
                    }
                }));
                after.push_back(TimeOne([&] { ValveRow(record, k, 1, slot, text, seen); }));
            }
            CLogWriter::FlushAll();
        }
        record.End(CRunRecord::RunEnd::Completed);
        fullBytes = full.bytes;
    }
    // An hour of a list of 3,000 rows of 10 ms: the bytes as a bench's record has them.
    constexpr int kListRows = 3000;
    constexpr int kHourRows = 360000;
    {
        qputenv("XDG_STATE_HOME", QFile::encodeName(state + "/hour"));
        CRunRecord record;
        record.SetStepClock(&PlannedStep);
        const CTimerService::TimePoint origin = CTimerService::Clock::now();
        record.Begin(kHourRows / kListRows, false, {}, origin);
        for (int k = 0; k < kHourRows; ++k) {
            const CTimerService::TimePoint slot = origin + std::chrono::milliseconds(10 * (k + 1));
            gPlannedNs = std::chrono::nanoseconds(slot.time_since_epoch()).count();
            ValveRow(record, k % kListRows, k / kListRows + 1, slot, ValveText::Format(ImageOf(k)),
                     TapOf(k));
            if (k % 2000 == 0) {
                CLogWriter::FlushAll();
            }
        }
        record.End(CRunRecord::RunEnd::Completed);
    }
    const double compact = double(RowBytes(state + "/hour")) / kHourRows;
    const double timed = double(RowBytes(state + "/timed")) / rows;
    const double was = double(fullBytes) / rows;
    std::printf(
        "  record bytes a VALVE row, an hour of a 3,000-row list: %.1f (full lines: %.1f; "
        "865 measured on the bench before; %.1f in the timed run, its steps far ahead of "
        "their plan)\n",
        compact, was, timed);
    Print("a row's full lines, made on the bench thread", before);
    Print("a row's compact line, values to the writer", after);
    goals.AtMost(QStringLiteral("record bytes a 10 ms VALVE row"), compact, 100, "bytes");
    goals.Ratio(QStringLiteral("bench thread's time for a VALVE row's record, p99"),
                Quantile(after, 0.99), Quantile(before, 0.99), 1.0, "us");
}

}  // namespace

int main(int argc, char** argv) {
    const BenchSupport::Options options = BenchSupport::TakeOptions(argc, argv);
    BenchSupport::Goals goals(options);
    QCoreApplication app(argc, argv);
    // In blocks of 1,000; a judged p99.9 wants 10,000 or more, so that it is not the maximum.
    const int samples = std::max(1000, options.Count(200000, 10000) / 1000 * 1000);
    QTemporaryDir dir;
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path()));
    RunCase("regular file:", QFile::encodeName(dir.filePath("daq.log")), samples, goals);

    const QByteArray fifo = QFile::encodeName(dir.filePath("daq.fifo"));
    ::mkfifo(fifo.constData(), 0600);
    std::atomic<bool> reading = true;
    std::thread reader([&] {
        const int fd = ::open(fifo.constData(), O_RDONLY);
        char buffer[65536];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
        reading = false;
    });
    RunCase("FIFO with a reader:", fifo, samples, goals);
    reader.join();
    RunValveRows(dir.path(), samples, goals);
    return goals.Finish();
}

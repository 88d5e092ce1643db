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
//
//   build/bench/log_line_bench [--scale F] [--cpus N] [--no-goals]
//   (200,000 samples a case at scale 1)
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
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
    return goals.Finish();
}

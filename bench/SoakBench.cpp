// A soak of the whole program: the real window (offscreen) runs a list that mixes MASK,
// UV, VALVE and PRESS rows of 10 to 100 ms, cycle after cycle, against zelk-sim's LC8 lamp
// and pressure controller and the simulated DAQ, while the operator's hand presses the
// window's buttons: list clicks and previews, mask edits and saves, pressure STATUS, UV
// READ, valve buttons, SAVE and Reload MASK. Every so often, and at the end, it prints
// what a slow leak or a stuck bench would show: memory, CPU, descriptors, threads, the
// longest stall of the window, and the slot errors of the rows as the devices saw them:
//   VALVE rows at the DAQ write (the simulated DAQ's log, CLOCK_MONOTONIC at the write);
//   UV and PRESS rows at zelk-sim's read, which adds the pseudo-terminal's latency.
// A row whose command never came shows as missed.
// A slot error is the time between two rows seen one after the other, minus the TIME of
// the rows from the first up to the second.
//
//   build/bench/soak_bench [--seconds N | --scale F] [--report-every S] [--keep FOLDER]
//                          [--no-goals]
// --keep leaves the simulator's and the DAQ's logs in FOLDER; --scale F soaks 60 F seconds.
//
// It fails (exit 1) when the run stops before the soak ends, when no row reached a
// device, or when the window shows a message other than the missing pedal port's; and
// when a goal is missed. CI runs it for a minute on a machine busy with other builds, so
// the goals leave room that only a fault uses up (a minute here: rss within 1.5 MB, VALVE
// p99 0.04 to 0.5 ms, UV and PRESS p99 1.5 ms idle and 22 ms busy, drift 2 to 4 ms):
//   - memory: the resident set grows at most 16 MB from the first stretch to the end,
//     and at most 16 MB more an hour (a leak of 14 KB a press fills a minute's share);
//     not judged under AddressSanitizer, whose quarantine holds freed memory;
//   - descriptors: they do not grow in both halves to 16 or more above the first stretch
//     (Qt's caches, the pools and the log writers open a few late);
//   - every row of a kind seen reaches its device, and no command comes that no row shows;
//   - |slot error| p99: VALVE rows at the DAQ write within 5 ms, half the shortest row;
//     UV and PRESS rows at zelk-sim within 50 ms, half the longest row, since the
//     simulator is an ordinary process behind a pseudo-terminal, as exposed to the
//     machine's load as any (p99 up to 22 ms seen on a machine busy with other builds): a
//     command that misses them came in another row's time;
//   - drift: within 10 ms and 0.1% of the span (70 ms in a minute), so that a schedule that
//     loses time at every cycle misses it, and a few late steps or a late read of the
//     last command at the simulator do not;
//   - VALVE drift within 1.2x that of a reference beside the soak, plus the 0.5 ms that the
//     last row may come late without moving anything: a clock_nanosleep loop on SCHED_FIFO
//     through the same rows' TIMEs, cycle after cycle, that keeps the runner's rule (a
//     wake more than 0.5 ms late moves the rest of its schedule), so that what the machine
//     held both of them up for is not charged to the program.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "app/CZELK_LiteDlg.h"
#include "bench/BenchSupport.h"
#include "controls/ControlId.h"
#include "devices/pressure/PressProtocol.h"
#include "hub/CBenchHub.h"
#include "sequence/CReportCtrl.h"
#include "ui/CPrompts.h"

namespace {

// The shortest soak whose drift is judged against the reference loop's.
constexpr int kDriftJudgedFromS = 600;

using BenchSupport::MonotonicNs;
using BenchSupport::Quantile;
using Clock = std::chrono::steady_clock;

// The operator: every chooser is answered from answers (or with fallback), and every
// message is noted and printed.
class SoakPrompts : public CPrompts {
public:
    void Message(const QString& text) override {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        messages.append(text);
    }
    // No question comes up while the soak runs; one that does is noted like a message.
    bool Ask(const QString& question) override {
        Message(question);
        return true;
    }
    QString ChooseOpenFile(const FileChoice&) override { return Answer(); }
    QString ChooseSaveFile(const FileChoice&) override { return Answer(); }

    QStringList answers;
    QString fallback;
    QStringList messages;

private:
    QString Answer() { return answers.isEmpty() ? fallback : answers.takeFirst(); }
};

// ----- What the kernel says about this process.

struct ProcessFigures {
    double rssMb = 0;
    double peakMb = 0;
    int descriptors = 0;
    int threads = 0;
    double cpuSeconds = 0;
};

double StatusMb(const QByteArray& status, const char* key) {
    const qsizetype at = status.indexOf(key);
    if (at < 0) {
        return 0;
    }
    const QByteArray line = status.mid(at + qstrlen(key)).split('\n').value(0);
    return line.simplified().split(' ').value(0).toDouble() / 1024.0;
}

ProcessFigures Sample() {
    ProcessFigures f;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray text = status.readAll();
        f.rssMb = StatusMb(text, "VmRSS:");
        f.peakMb = StatusMb(text, "VmHWM:");
    }
    f.descriptors = int(QDir(QStringLiteral("/proc/self/fd"))
                            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                            .size());
    f.threads = int(QDir(QStringLiteral("/proc/self/task"))
                        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                        .size());
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    f.cpuSeconds = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    return f;
}

// CPU seconds of each thread, by name (threads of one name added up).
std::map<QByteArray, double> ThreadCpu() {
    std::map<QByteArray, double> cpu;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open) {
            continue;
        }
        // After the name: state, then fields 4 on; utime and stime are fields 14 and 15.
        const QList<QByteArray> f = text.mid(close + 2).split(' ');
        if (f.size() > 12) {
            cpu[text.mid(open + 1, close - open - 1)] +=
                (f[11].toDouble() + f[12].toDouble()) / tick;
        }
    }
    return cpu;
}

// ----- The list the soak runs.

struct SoakRow {
    QString kind;
    QString value;
    int ms = 0;
    QByteArray key;  // what the device log shows for it; empty for MASK rows
};

// 32 rows: per eight, a MASK, a UV ON and a UV OFF, three VALVE rows of patterns of their
// own and two PRESS rows of setpoints of their own, with TIMEs spread over 10 to 100 ms.
QList<SoakRow> MakeRows(const QStringList& masks) {
    static const char* const pattern[] = {"MASK",  "UV", "VALVE", "PRESS",
                                          "VALVE", "UV", "PRESS", "VALVE"};
    QList<SoakRow> rows;
    quint32 seed = 12345;
    int valves = 0;
    int presses = 0;
    int uv = 0;
    for (int i = 0; i < 32; ++i) {
        seed = seed * 1664525u + 1013904223u;
        SoakRow row;
        row.kind = QString::fromLatin1(pattern[i % 8]);
        row.ms = 10 + int((seed >> 8) % 91);
        if (row.kind == u"MASK") {
            row.value = masks[(i / 8) % masks.size()];
        } else if (row.kind == u"UV") {
            row.value = uv++ % 2 == 0 ? QStringLiteral("ON") : QStringLiteral("OFF");
            row.key = row.value == u"ON" ? "S1" : "S0";
        } else if (row.kind == u"VALVE") {
            const int n = ++valves;
            for (int p = 0; p < 4; ++p) {
                QString bits;
                for (int b = 0; b < 8; ++b) {
                    bits += ((n * (p + 3) + b * 5) % 7) < 3 ? u'1' : u'0';
                }
                row.value += u'[' + bits + u']';
            }
            row.key = row.value.toLatin1();
        } else {
            const double psi = 0.5 + 0.25 * presses++;
            row.value = QString::number(psi, 'f', 2);
            row.key = PressProtocol::SetpointCommand(psi);
        }
        rows.append(row);
    }
    return rows;
}

QByteArray LogText(const QList<SoakRow>& rows) {
    QByteArray text = "ZELK LITE\r\n";
    for (const SoakRow& row : rows) {
        const QString value =
            row.kind == u"MASK" ? QString(row.value).replace(u'/', u'\\') : row.value;
        text +=
            row.kind.toUtf8() + '/' + value.toUtf8() + '/' + QByteArray::number(row.ms) + "/O\r\n";
    }
    return text;
}

// A full-HD one-bit mask of its own pattern.
bool WriteMask(const QString& path, int n) {
    QImage mask(1920, 1080, QImage::Format_Mono);
    mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x) {
            mask.setPixel(x, y, ((x / (8 + n)) + (y / (6 + n))) % 2);
        }
    }
    return mask.save(path, "BMP");
}

// ----- The rows as the devices saw them.

struct Seen {
    qint64 ns;
    QByteArray key;
};

QList<QByteArray> LinesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
}

// Each VALVE row writes its four ports one after the other, port 0 first; the image after
// the fourth is the row's text. A valve button writes one port and matches no row.
std::vector<Seen> ValveRowsSeen(const QString& daqLog, qint64 from, qint64 to) {
    std::vector<Seen> seen;
    struct Write {
        qint64 ns;
        int port;
        QByteArray image;
    };
    std::vector<Write> last;
    for (const QByteArray& line : LinesOf(daqLog)) {
        Write w{0, -1, {}};
        for (const QByteArray& field : line.split(' ')) {
            if (field.startsWith("t_ns=")) {
                w.ns = field.mid(5).toLongLong();
            } else if (field.startsWith("port=")) {
                w.port = field.mid(5).toInt();
            } else if (field.startsWith("image=")) {
                w.image = field.mid(6);
            }
        }
        if (w.port < 0) {
            continue;
        }
        last.push_back(w);
        if (last.size() > 4) {
            last.erase(last.begin());
        }
        if (last.size() == 4 && last[0].port == 0 && last[1].port == 1 && last[2].port == 2 &&
            last[3].port == 3 && last[0].ns >= from && last[0].ns <= to) {
            seen.push_back({last[0].ns, last[3].image});
            last.clear();
        }
    }
    return seen;
}

// The shutter or setpoint commands one of zelk-sim's instruments received, in order. Each
// instrument apart: a simulator held up reads its two terminals in either order.
std::vector<Seen> SimRowsSeen(const QString& simLog, const QByteArray& instrument, qint64 from,
                              qint64 to) {
    std::vector<Seen> seen;
    for (const QByteArray& line : LinesOf(simLog)) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() < 4 || f[1] != instrument || f[2] != "rx") {
            continue;
        }
        const QList<QByteArray> stamp = f[0].split('.');
        const qint64 ns = stamp.value(0).toLongLong() * 1'000'000'000 +
                          stamp.value(1).leftJustified(9, '0').left(9).toLongLong();
        const QByteArray& text = f[3];
        // A setpoint is the address and digits only; the lamp's "ATQ" is no PRESS row.
        const QByteArray count = text.mid(qstrlen(PressProtocol::kAddress));
        const bool setpoint =
            text.startsWith(PressProtocol::kAddress) && !count.isEmpty() &&
            std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
        const bool row = text == "S1" || text == "S0" || setpoint;
        if (row && ns >= from && ns <= to) {
            seen.push_back({ns, text});
        }
    }
    return seen;
}

struct SlotFigures {
    std::vector<double> errorsMs;
    double driftMs = 0;  // last seen minus first seen, minus the TIMEs between them
    double spanS = 0;
    int unmatched = 0;  // seen, but shown by no row
    int missed = 0;     // rows of the kinds seen that showed nothing
};

// Each seen command belongs to a row of its kinds that shows it, within a cycle after the
// row seen before: of those, the one whose schedule fits the time seen best. So a command
// that never came counts as a row missed, rather than shifting every later slot by a row.
SlotFigures Slots(const std::vector<Seen>& seen, const QList<SoakRow>& rows,
                  const QStringList& kinds) {
    SlotFigures f;
    const int n = int(rows.size());
    int at = -1;  // the row seen last
    qint64 atNs = 0;
    qint64 firstNs = 0;
    double scheduled = 0;
    for (const Seen& s : seen) {
        if (at < 0) {
            for (int r = 0; r < n && at < 0; ++r) {
                at = rows[r].key == s.key ? r : -1;
            }
            f.unmatched += at < 0;
            atNs = firstNs = s.ns;
            continue;
        }
        const double elapsedMs = (s.ns - atNs) / 1e6;
        int best = -1;
        double bestBetween = 0;
        double between = 0;
        for (int step = 1; step <= n; ++step) {
            const int r = (at + step) % n;
            between += rows[(r - 1 + n) % n].ms;
            if (rows[r].key == s.key &&
                (best < 0 || std::abs(elapsedMs - between) < std::abs(elapsedMs - bestBetween))) {
                best = r;
                bestBetween = between;
            }
        }
        if (best < 0) {
            ++f.unmatched;
            continue;
        }
        for (int r = (at + 1) % n; r != best; r = (r + 1) % n) {
            f.missed += kinds.contains(rows[r].kind);
        }
        f.errorsMs.push_back(elapsedMs - bestBetween);
        scheduled += bestBetween;
        at = best;
        atNs = s.ns;
    }
    if (at >= 0) {
        f.driftMs = (atNs - firstNs) / 1e6 - scheduled;
        f.spanS = (atNs - firstNs) / 1e9;
    }
    return f;
}

// The reference beside the soak: sleeps to each row's deadline through the rows' TIMEs,
// and when it wakes more than the runner's tolerance late, moves the rest of its schedule
// as the runner does. Its drift is what those moves add up to: the machine's holds alone.
struct ReferenceDrift {
    double driftMs = 0;
    int moves = 0;
    QString note;
};
void ReferenceLoop(const QList<SoakRow>& rows, const std::atomic<bool>& on, ReferenceDrift& out) {
    out.note = BenchSupport::SetFifo(50);
    constexpr BenchSupport::Ns kTolerance = 500'000;  // CSequenceRunner::kLateTolerance
    const BenchSupport::Ns first = MonotonicNs() + 1'000'000;
    BenchSupport::Ns slotStart = first;
    BenchSupport::Ns scheduled = 0;  // the TIMEs from the first wake to this one
    for (qsizetype r = 0; on.load(std::memory_order_relaxed) && !rows.isEmpty();
         r = (r + 1) % rows.size()) {
        const BenchSupport::Ns wake = BenchSupport::SleepUntil(slotStart);
        out.driftMs = double(wake - first - scheduled) / 1e6;
        if (wake - slotStart > kTolerance) {
            slotStart = wake;
            ++out.moves;
        }
        slotStart += BenchSupport::Ns(rows[r].ms) * 1'000'000;
        scheduled += BenchSupport::Ns(rows[r].ms) * 1'000'000;
    }
}

void PrintSlots(const char* name, const SlotFigures& f, double p99LimitMs,
                BenchSupport::Goals& goals) {
    std::vector<double> magnitude;
    for (const double e : f.errorsMs) {
        magnitude.push_back(std::abs(e));
    }
    std::printf(
        "slots %-26s n=%6zu  |error| median %7.3f  p99 %7.3f  p99.9 %7.3f  max %8.3f ms"
        "   drift %+.1f ms over %.0f s\n",
        name, f.errorsMs.size(), Quantile(magnitude, 0.5), Quantile(magnitude, 0.99),
        Quantile(magnitude, 0.999), Quantile(magnitude, 1.0), f.driftMs, f.spanS);
    if (f.unmatched > 0 || f.missed > 0) {
        std::printf("      %d commands seen that no row shows; %d rows that showed nothing\n",
                    f.unmatched, f.missed);
    }
    goals.Judge(
        f.unmatched == 0 && f.missed == 0,
        QStringLiteral("%1: every row seen, no command without its row").arg(name),
        QStringLiteral("%1 rows missed, %2 commands unmatched").arg(f.missed).arg(f.unmatched));
    goals.AtMost(QStringLiteral("%1: |slot error| p99").arg(name), Quantile(magnitude, 0.99),
                 p99LimitMs, "ms");
    goals.AtMost(QStringLiteral("%1: |drift| over %2 s").arg(name).arg(f.spanS, 0, 'f', 0),
                 std::abs(f.driftMs), 10 + 0.001 * f.spanS * 1000, "ms");
}

}  // namespace

int main(int argc, char** argv) {
    BenchSupport::HideDevices();
    BenchSupport::KeepStateAside();
    BenchSupport::Options options;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int seconds = 60;
    int reportEvery = 0;
    QString sim = QStringLiteral(ZELK_SIM);
    QString keep;  // a folder that keeps the logs after the soak
    for (int i = 1; i < argc; ++i) {
        const QByteArray option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--no-goals") {
            options.goals = false;
        } else if (value != nullptr && option == "--scale") {
            seconds = std::max(5, int(60 * std::atof(argv[++i])));
        } else if (value != nullptr && option == "--seconds") {
            seconds = std::max(5, std::atoi(argv[++i]));
        } else if (value != nullptr && option == "--report-every") {
            reportEvery = std::max(1, std::atoi(argv[++i]));
        } else if (value != nullptr && option == "--keep") {
            keep = QString::fromLocal8Bit(argv[++i]);
        } else if (value != nullptr && option == "--sim") {
            sim = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N | --scale F] [--report-every S] [--keep FOLDER] "
                         "[--sim ZELK-SIM] [--no-goals]\n",
                         argv[0]);
            return 2;
        }
    }
    BenchSupport::Goals goals(options);
    if (reportEvery == 0) {
        reportEvery = seconds > 300 ? 300 : 10;
    }

    QTemporaryDir scratch;
    if (!keep.isEmpty() && !QDir().mkpath(keep)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(keep));
        return 2;
    }
    const QDir dir(keep.isEmpty() ? scratch.path() : QDir(keep).absolutePath());
    QProcess simProcess;
    simProcess.setWorkingDirectory(dir.path());
    simProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simProcess.start(sim, {"--lc8", "lamp", "--pressure", "pressure", "--log", "sim.log"});
    const auto stopSim = qScopeGuard([&simProcess] {
        simProcess.terminate();
        simProcess.waitForFinished(5000);
    });
    const auto simReady = [&] {
        QFile log(dir.filePath("sim.log"));
        return QFileInfo(dir.filePath("lamp")).isSymLink() &&
               QFileInfo(dir.filePath("pressure")).isSymLink() && log.open(QIODevice::ReadOnly) &&
               log.readAll().contains("\tready\t");
    };
    for (QElapsedTimer waited; !simReady();) {
        if (!waited.isValid()) {
            waited.start();
        }
        if (waited.elapsed() > 10000 || simProcess.state() == QProcess::NotRunning) {
            std::fprintf(stderr, "zelk-sim does not serve its links (%s)\n", qPrintable(sim));
            return 1;
        }
        QThread::msleep(10);
    }

    // The simulated bench, and no other device of this machine (HideDevices).
    qputenv("ZELK_COM4", dir.filePath("lamp").toLocal8Bit());
    qputenv("ZELK_COM3", dir.filePath("pressure").toLocal8Bit());
    qputenv("ZELK_DAQ_SIM_LOG", dir.filePath("daq.log").toLocal8Bit());
    qputenv("ZELK_LPT1", dir.filePath("no-parport").toLocal8Bit());

    QApplication app(argc, argv);
    QStringList masks;
    for (int n = 0; n < 3; ++n) {
        masks.append(dir.filePath(QStringLiteral("mask%1.bmp").arg(n)));
        if (!WriteMask(masks.last(), n)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(masks.last()));
            return 1;
        }
    }
    const QList<SoakRow> rows = MakeRows(masks);
    double cycleMs = 0;
    for (const SoakRow& row : rows) {
        cycleMs += row.ms;
    }
    const QString logPath = dir.filePath("soak.log");
    {
        QFile log(logPath);
        if (!log.open(QIODevice::WriteOnly) || log.write(LogText(rows)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(logPath));
            return 1;
        }
    }

    auto dlg = std::make_unique<CZELK_LiteDlg>();
    auto owned = std::make_unique<SoakPrompts>();
    SoakPrompts* prompts = owned.get();
    prompts->fallback = dir.filePath("saved.log");
    dlg->SetPrompts(std::move(owned));
    dlg->OnInitDialog();
    dlg->show();
    // Past the start-up polls, and the pedal port's message.
    for (QElapsedTimer t; !t.isValid() || t.elapsed() < 1500;) {
        if (!t.isValid()) {
            t.start();
        }
        app.processEvents(QEventLoop::AllEvents, 20);
    }
    const int startMessages = int(prompts->messages.size());

    const auto button = [&](int id) { return qobject_cast<QAbstractButton*>(dlg->Control(id)); };
    const auto press = [&](int id) {
        if (QAbstractButton* b = button(id)) {
            b->click();
        }
    };
    const auto clickRow = [&](int row) {
        CReportCtrl* list = dlg->ListControl();
        const QRect cell = list->visualRect(list->model()->index(row, 1));
        if (cell.isValid()) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        }
    };

    prompts->answers = {logPath};
    press(ControlId::LoadLog);
    if (dlg->ActionList().RowCount() != rows.size()) {
        std::fprintf(stderr, "LOAD gave %d rows, not %lld\n", dlg->ActionList().RowCount(),
                     qlonglong(rows.size()));
        return 1;
    }
    dlg->Controls().SetText(ControlId::Cycles, QStringLiteral("1000000"));
    const qint64 runFrom = MonotonicNs();
    std::atomic<bool> referenceOn = true;
    ReferenceDrift reference;
    std::thread referenceThread(ReferenceLoop, std::cref(rows), std::cref(referenceOn),
                                std::ref(reference));
    press(ControlId::ActionRun);

    // The operator's hand: one press every 50 ms, round the panel.
    std::vector<int> maskRows;
    for (int r = 0; r < rows.size(); ++r) {
        if (rows[r].kind == u"MASK") {
            maskRows.push_back(r);
        }
    }
    int step = 0;
    int presses = 0;
    struct Press {
        const char* name;
        std::function<void()> act;
        std::vector<double> ms;
    };
    std::vector<Press> hand = {
        {"preview click", [&] { clickRow(maskRows[(step / 16) % maskRows.size()]); }, {}},
        {"Mirror", [&] { press(ControlId::Mirror); }, {}},
        {"Rotate CW", [&] { press(ControlId::RotateCw); }, {}},
        {"STATUS", [&] { press(ControlId::PressStatus); }, {}},
        {"Rotate 30",
         [&] {
             dlg->Controls().SetText(ControlId::RotateAngle, QStringLiteral("30"));
             press(ControlId::Rotate);
         },
         {}},
        {"valve", [&] { press(ControlId::kValveButtons[(step * 7) % 32]); }, {}},
        {"Rotate 30", [&] { press(ControlId::Rotate); }, {}},
        {"READ", [&] { press(ControlId::UvRead); }, {}},
        {"Rotate 30", [&] { press(ControlId::Rotate); }, {}},
        {"Rotate CCW", [&] { press(ControlId::RotateCcw); }, {}},
        {"Save", [&] { press(ControlId::SaveMask); }, {}},
        {"Reload MASK", [&] { press(ControlId::ReloadMask); }, {}},
        {"row click", [&] { clickRow((step / 16) % int(rows.size())); }, {}},
        {"SAVE", [&] { press(ControlId::SaveLog); }, {}},
        {"valve", [&] { press(ControlId::kValveButtons[(step * 7) % 32]); }, {}},
        {"list repaint", [&] { dlg->ListControl()->viewport()->repaint(); }, {}},
    };
    double longestPressMs = 0;
    double longestStallMs = 0;
    Clock::time_point lastTick = Clock::now();
    QTimer handTimer;
    handTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&handTimer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longestStallMs = std::max(
            longestStallMs, std::chrono::duration<double, std::milli>(now - lastTick).count() - 50);
        Press& next = hand[size_t(step) % hand.size()];
        QElapsedTimer t;
        t.start();
        next.act();
        ++step;
        ++presses;
        next.ms.push_back(t.nsecsElapsed() / 1e6);
        longestPressMs = std::max(longestPressMs, next.ms.back());
        lastTick = Clock::now();
    });
    handTimer.start(50);

    // Figures after a first stretch, once the caches, pools and pictures have their size.
    const int warmS = std::min(10, seconds / 6);
    ProcessFigures base;
    ProcessFigures middle;  // halfway through
    std::map<QByteArray, double> baseThreads;
    QElapsedTimer soak;
    soak.start();
    bool stoppedEarly = false;
    qint64 nextReport = warmS;
    std::printf("soak: %lld rows of %.0f ms a cycle, %d s; figures from %d s on\n%s\n",
                qlonglong(rows.size()), cycleMs, seconds, warmS,
                qPrintable(dlg->Hub().Thread().SchedulingNote()));
    std::fflush(stdout);
    // The monitor: the figures every so often, and the end of the soak. A loop of the
    // soak's own: the application's quit would ask the window to close first.
    QEventLoop soakLoop;
    QTimer monitor;
    QObject::connect(&monitor, &QTimer::timeout, [&] {
        if (!dlg->Hub().IsRunActive()) {
            stoppedEarly = true;
            soakLoop.quit();
            return;
        }
        if (soak.elapsed() >= nextReport * 1000) {
            const ProcessFigures now = Sample();
            if (nextReport == warmS) {
                base = now;
                baseThreads = ThreadCpu();
            }
            std::printf(
                "t=%5lld s  rss %7.1f MB  peak %7.1f MB  fds %3d  threads %3d  cpu %6.1f s"
                "  presses %7d  %s  longest press %.1f ms\n",
                nextReport, now.rssMb, now.peakMb, now.descriptors, now.threads, now.cpuSeconds,
                presses, qPrintable(dlg->Controls().Text(ControlId::Cycle)), longestPressMs);
            std::fflush(stdout);
            nextReport += nextReport == warmS ? reportEvery - warmS % reportEvery : reportEvery;
        }
        if (middle.descriptors == 0 && soak.elapsed() >= qint64(seconds) * 500) {
            middle = Sample();
        }
        if (soak.elapsed() >= qint64(seconds) * 1000) {
            soakLoop.quit();
        }
    });
    monitor.start(100);
    soakLoop.exec();
    monitor.stop();
    handTimer.stop();
    const qint64 runTo = MonotonicNs();
    referenceOn = false;
    referenceThread.join();
    const double elapsedS = soak.elapsed() / 1000.0;
    const ProcessFigures end = Sample();
    const std::map<QByteArray, double> endThreads = ThreadCpu();
    if (dlg->Hub().IsRunActive()) {
        press(ControlId::ActionRun);
    }
    const QString cycle = dlg->Controls().Text(ControlId::Cycle);
    const int messages = int(prompts->messages.size()) - startMessages;
    dlg.reset();

    const double span = std::max(1.0, elapsedS - warmS);
    std::printf("\nsoak of %.0f s, %d presses; cycles %s\n", elapsedS, presses, qPrintable(cycle));
    std::printf(
        "memory: rss %.1f MB at %d s, %.1f MB at the end (%+.1f MB, %+.1f MB an hour);"
        " peak %.1f MB\n",
        base.rssMb, warmS, end.rssMb, end.rssMb - base.rssMb,
        (end.rssMb - base.rssMb) / span * 3600, end.peakMb);
    std::printf("cpu: %.1f%% of one core from %d s on;",
                (end.cpuSeconds - base.cpuSeconds) / span * 100, warmS);
    for (const auto& [name, cpu] : endThreads) {
        const auto b = baseThreads.find(name);
        const double used = cpu - (b == baseThreads.end() ? 0 : b->second);
        if (used / span > 0.001) {
            std::printf(" %s %.1f%%", name.constData(), used / span * 100);
        }
    }
    std::printf("\ndescriptors: %d at %d s, %d halfway, %d at the end; threads: %d, %d, %d\n",
                base.descriptors, warmS, middle.descriptors, end.descriptors, base.threads,
                middle.threads, end.threads);
    std::printf("window: longest press %.1f ms, longest stall beyond the 50 ms tick %.1f ms\n",
                longestPressMs, longestStallMs);
    // Each kind of press: median, p99 and max, the slowest kind first.
    std::map<QByteArray, std::vector<double>> byKind;
    for (const Press& p : hand) {
        byKind[p.name].insert(byKind[p.name].end(), p.ms.begin(), p.ms.end());
    }
    std::vector<std::pair<double, QByteArray>> slowest;
    for (const auto& [name, ms] : byKind) {
        slowest.emplace_back(Quantile(ms, 1.0), name);
    }
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("presses (ms, median / p99 / max):");
    for (const auto& [max, name] : slowest) {
        const std::vector<double>& ms = byKind[name];
        std::printf("  %s %.1f/%.1f/%.1f", name.constData(), Quantile(ms, 0.5), Quantile(ms, 0.99),
                    max);
    }
    std::printf("\n");
    const SlotFigures valves =
        Slots(ValveRowsSeen(dir.filePath("daq.log"), runFrom, runTo), rows, {"VALVE"});
    const SlotFigures lamp =
        Slots(SimRowsSeen(dir.filePath("sim.log"), "lc8", runFrom, runTo), rows, {"UV"});
    const SlotFigures pressure =
        Slots(SimRowsSeen(dir.filePath("sim.log"), "pressure", runFrom, runTo), rows, {"PRESS"});
    PrintSlots("VALVE, at the DAQ write", valves, 5, goals);
    std::printf("reference loop (%s): drift %+.3f ms, its schedule moved %d times\n",
                qPrintable(reference.note), reference.driftMs, reference.moves);
    // A drift is the sum of the few holds of a run: over a minute two or three decide it,
    // on either side, and the figure says nothing of the program. Judged from ten minutes.
    const QString beside = QStringLiteral(
                               "VALVE, at the DAQ write: |drift| beside the "
                               "reference's %1 ms (1.2x it and the last row's 0.5 ms)")
                               .arg(reference.driftMs, 0, 'f', 3);
    const double driftLimit = 1.2 * std::abs(reference.driftMs) + 0.5;
    if (seconds >= kDriftJudgedFromS) {
        goals.AtMost(beside, std::abs(valves.driftMs), driftLimit, "ms");
    } else {
        std::printf("      %s: %.3g ms (at most %.3g; judged from %d s on)\n", qPrintable(beside),
                    std::abs(valves.driftMs), driftLimit, kDriftJudgedFromS);
    }
    PrintSlots("UV, at zelk-sim", lamp, 50, goals);
    PrintSlots("PRESS, at zelk-sim", pressure, 50, goals);
    std::printf("messages after start-up: %d\n", messages);

    if (stoppedEarly) {
        goals.Fail(QStringLiteral("the run stopped before the soak ended"));
    }
    if (valves.errorsMs.empty() || lamp.errorsMs.empty() || pressure.errorsMs.empty()) {
        goals.Fail(QStringLiteral("rows did not reach the devices"));
    }
    if (messages > 0) {
        goals.Fail(QStringLiteral("the window showed messages"));
    }
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps what is freed aside for a while, up to hundreds of MB: the
    // resident set says nothing of leaks here, and LeakSanitizer looks for them at exit.
    std::printf("memory: not judged under AddressSanitizer\n");
#else
    goals.AtMost(QStringLiteral("memory: resident set growth from %1 s to the end").arg(warmS),
                 end.rssMb - base.rssMb, 16 + 16 * span / 3600, "MB");
#endif
    // Qt's caches and pools, the thread pool and the log writers open a few descriptors
    // when they are first needed, which may be after the first stretch (a handful, seen
    // up to 4 in a 20 s run); a leak grows with the hundreds of presses, in both halves.
    goals.Judge(!(end.descriptors > middle.descriptors && middle.descriptors > base.descriptors &&
                  end.descriptors >= base.descriptors + 16),
                QStringLiteral("descriptors do not pile up"),
                QStringLiteral("%1 at %2 s, %3 halfway, %4 at the end")
                    .arg(base.descriptors)
                    .arg(warmS)
                    .arg(middle.descriptors)
                    .arg(end.descriptors));
    return goals.Finish();
}

// LOAD, SAVE and "Clr" through the real window (offscreen) on sequences of 1,000, 10,000
// and 100,000 rows, the most LOAD takes, that name 2,048 distinct mask files, and on the
// widest file LOAD takes: 16 MB of rows whose fields are 4,096 characters long. Each
// operation runs until the window has taken the change in and painted the rows it shows;
// the freeze is the longest the window thread went without turning its event loop
// meanwhile (the gaps of a 1 ms timer), "done" the whole time. The memory is the process's resident
// set after each load, after each clear, and after the allocator has given back what it
// kept for the next load (malloc_trim): a leak shows in the last.
//
// Beside each LOAD, in the same run, a plain reader of the same file: its bytes read and
// each line split at "/" into the same rows, and nothing else. LOAD's CPU (every thread of
// the process, from the press to the rows painted) is judged against that reader's.
// Goals, on the 100,000-row file: LOAD done within 100 ms (median), its CPU within 1.2x the
// plain reader's (median against median); on every file: no freeze over 200 ms, and SAVE
// gives back the very file LOAD read. No serial port, foot switch or card of the machine
// is opened (BenchSupport::HideDevices).
//
//   build/bench/sequence_file_bench [--scale F] [--cpus N] [--no-goals]
//   (10 runs each at scale 1, after a first load that reads the masks)
#include <malloc.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>

#include "app/CZELK_LiteDlg.h"
#include "bench/BenchSupport.h"
#include "controls/ControlId.h"
#include "masks/CDMDManager.h"
#include "sequence/CActionList.h"
#include "sequence/CReportCtrl.h"
#include "sequence/SequenceFile.h"
#include "ui/CPrompts.h"

namespace {

using BenchSupport::Quantile;

class AnswerPrompts : public CPrompts {
public:
    void Message(const QString& text) override {
        std::printf("message: %s\n", qPrintable(text));
        ++messages;
    }
    QString ChooseOpenFile(const FileChoice&) override { return path; }
    QString ChooseSaveFile(const FileChoice&) override { return path; }
    QString path;
    int messages = 0;
};

double RssMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).simplified().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return 0;
}

// rows entries: per five, three MASK rows over the masks in turn, a UV and a PRESS row.
QByteArray SequenceOf(int rows, const QStringList& masks) {
    QByteArray text = "ZELK LITE\r\n";
    text.reserve(rows * 64);
    int maskRow = 0;
    for (int i = 0; i < rows; ++i) {
        switch (i % 5) {
            case 3:
                text += "UV/ON/250/O\r\n";
                break;
            case 4:
                text += "PRESS/2.00/100/X\r\n";
                break;
            default:
                text += "MASK/" + masks[maskRow++ % masks.size()].toUtf8().replace('/', '\\') +
                        "/100/O\r\n";
        }
    }
    return text;
}

// As many VALVE rows with a NAME of kMaxFieldChars characters as the size limit lets in.
QByteArray WidestSequence() {
    const QByteArray entry =
        "VALVE/" + QByteArray(SequenceFile::kMaxFieldChars, 'v') + "/100/O\r\n";
    QByteArray text = "ZELK LITE\r\n";
    while (text.size() + entry.size() <= SequenceFile::kMaxFileBytes) {
        text += entry;
    }
    return text;
}

// The plain reader: the file's bytes, each line after the header split at "/" into its
// kind, value, TIME and mark, a MASK row's value taken as its path. The rows LOAD makes of
// the files measured here, with none of its checks, limits or mask store.
CActionList::RowList PlainRead(const QString& path) {
    using Col = CActionList::Column;
    CActionList::RowList rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return rows;
    }
    const QByteArray bytes = file.readAll();
    QByteArrayView rest(bytes);
    rest = rest.sliced(rest.indexOf('\n') + 1);
    while (!rest.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        std::array<QByteArrayView, 4> fields;
        for (QByteArrayView& field : fields) {
            const qsizetype slash = line.indexOf('/');
            field = slash < 0 ? line : line.first(slash);
            line = slash < 0 ? QByteArrayView() : line.sliced(slash + 1);
        }
        CActionList::Row row;
        row.cells[Col::ColNo] = QString::number(rows.size() + 1);
        row.cells[Col::ColAction] = QString::fromLocal8Bit(fields[0]);
        if (row.cells[Col::ColAction] == u"MASK") {
            row.cells[Col::ColD] = QString::fromLocal8Bit(fields[1]).replace(u'\\', u'/');
            row.cells[Col::ColName] =
                row.cells[Col::ColD].sliced(row.cells[Col::ColD].lastIndexOf(u'/') + 1);
        } else {
            row.cells[Col::ColName] = QString::fromLocal8Bit(fields[1]);
        }
        row.cells[Col::ColTime] = QString::fromLocal8Bit(fields[2]);
        row.checked = fields[3] == "O";
        rows.append(std::move(row));
    }
    return rows;
}

bool SameRows(const CActionList::RowList& loaded, const CActionList::RowList& plain) {
    return loaded.size() == plain.size() &&
           std::equal(loaded.begin(), loaded.end(), plain.begin(),
                      [](const CActionList::Row& a, const CActionList::Row& b) {
                          return a.checked == b.checked && a.cells == b.cells;
                      });
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const BenchSupport::Options options = BenchSupport::TakeOptions(argc, argv);
    BenchSupport::Goals goals(options);
    const int runs = options.Count(10, 5);
    QApplication app(argc, argv);
    constexpr int kMasks = 2048;

    QTemporaryDir dir;
    QDir(dir.path()).mkdir("masks");
    // Small one-bit masks: the store reads each one's header once, at the first load.
    QStringList masks;
    QImage mask(64, 48, QImage::Format_Mono);
    mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mask.fill(0);
    for (int i = 0; i < kMasks; ++i) {
        masks.append(dir.filePath(QString("masks/mask %1.bmp").arg(i)));
        if (!mask.save(masks.last(), "BMP")) {
            goals.Fail(QStringLiteral("cannot write ") + masks.last());
            return goals.Finish();
        }
    }

    // A pedal port that is not there: its message comes once at start-up, and the figures
    // start after it.
    qputenv("ZELK_LPT1", QFile::encodeName(dir.filePath("no-parport")));
    CZELK_LiteDlg dlg;
    auto owned = std::make_unique<AnswerPrompts>();
    AnswerPrompts* prompts = owned.get();
    dlg.SetPrompts(std::move(owned));
    dlg.OnInitDialog();
    dlg.show();
    while (prompts->messages == 0) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
    }
    prompts->messages = 0;  // the missing pedal port's

    const auto press = [&dlg](int id) { qobject_cast<QAbstractButton*>(dlg.Control(id))->click(); };
    // How long the operation took, to the window having painted the rows it shows and
    // taken in every other change; and the longest the window thread went without turning
    // its event loop meanwhile (a 1 ms timer's gaps), the freeze the operator sees. LOAD
    // and SAVE wait for their file in an event loop that still paints.
    struct Timed {
        double doneMs;
        double freezeMs;
        double cpuMs;  // every thread's
    };
    const auto timed = [&](int id) {
        const BenchSupport::Ns cpuBefore = BenchSupport::ProcessCpuNs();
        QElapsedTimer t;
        t.start();
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = t.nsecsElapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
        ticks.start(1);
        press(id);
        dlg.ListControl()->viewport()->repaint();
        app.processEvents();
        const qint64 end = t.nsecsElapsed();
        longestGap = std::max(longestGap, end - lastTick);
        return Timed{end / 1e6, longestGap / 1e6,
                     double(BenchSupport::ProcessCpuNs() - cpuBefore) / 1e6};
    };
    struct Plain {
        double doneMs;
        double cpuMs;
        CActionList::RowList rows;
    };
    const auto plain = [](const QString& path) {
        const BenchSupport::Ns cpuBefore = BenchSupport::ProcessCpuNs();
        QElapsedTimer t;
        t.start();
        CActionList::RowList rows = PlainRead(path);
        const double doneMs = double(t.nsecsElapsed()) / 1e6;
        return Plain{doneMs, double(BenchSupport::ProcessCpuNs() - cpuBefore) / 1e6,
                     std::move(rows)};
    };

    std::printf(
        "%d runs each; the window's longest freeze in ms (median, max), the median time to done"
        " and CPU (every thread) in ms, LOAD's beside the plain reader's; resident memory in"
        " MB\n",
        runs);
    std::printf("%-22s %9s %15s %15s %15s %9s %9s %9s %9s %9s %9s %9s %9s %s\n", "file", "1st load",
                "load freeze", "save freeze", "clear freeze", "load done", "plain", "load cpu",
                "plain", "save done", "rss load", "rss clr", "rss trim", "saved = loaded");
    std::printf("%-22s %9s %9.1f MB\n", "window open", "", RssMb());
    double longest = 0;
    struct Medians {
        double loadDone, plainDone, loadCpu, plainCpu;
    };
    const auto measure = [&](const char* name, const QByteArray& text, int rows, Medians* out) {
        const QString logPath = dir.filePath("sequence.log");
        const QString savedPath = dir.filePath("saved.log");
        if (!Write(logPath, text)) {
            goals.Fail(QStringLiteral("cannot write ") + logPath);
            return false;
        }
        std::vector<double> loads, saves, clears, loadsDone, savesDone;
        std::vector<double> plainsDone, loadsCpu, plainsCpu;
        double firstLoad = 0;
        double rssLoaded = 0;
        double rssCleared = 0;
        double rssTrimmed = 0;
        bool same = true;
        for (int run = 0; run <= runs; ++run) {
            // The plain reader first, so that each meets the file in the page cache.
            const Plain read = plain(logPath);
            prompts->path = logPath;
            const Timed load = timed(ControlId::LoadLog);
            if (dlg.ActionList().RowCount() != rows || prompts->messages != 0) {
                goals.Fail(QStringLiteral("%1: LOAD gave %2 rows, not %3, and %4 messages")
                               .arg(name)
                               .arg(dlg.ActionList().RowCount())
                               .arg(rows)
                               .arg(prompts->messages));
                return false;
            }
            if (!SameRows(dlg.ActionList().Rows(), read.rows)) {
                goals.Fail(
                    QStringLiteral("%1: LOAD's rows differ from the plain reader's").arg(name));
                return false;
            }
            rssLoaded = RssMb();
            prompts->path = savedPath;
            const Timed save = timed(ControlId::SaveLog);
            const Timed clear = timed(ControlId::RowsClear);
            rssCleared = RssMb();
            // What the allocator keeps for the next load, as against what is still held.
            malloc_trim(0);
            rssTrimmed = RssMb();
            QFile saved(savedPath);
            same = same && saved.open(QIODevice::ReadOnly) && saved.readAll() == text;
            longest = std::max({longest, load.freezeMs, save.freezeMs, clear.freezeMs});
            if (run == 0) {
                firstLoad = load.freezeMs;  // registers the masks, reading each header once
                continue;
            }
            loads.push_back(load.freezeMs);
            saves.push_back(save.freezeMs);
            clears.push_back(clear.freezeMs);
            loadsDone.push_back(load.doneMs);
            savesDone.push_back(save.doneMs);
            plainsDone.push_back(read.doneMs);
            loadsCpu.push_back(load.cpuMs);
            plainsCpu.push_back(read.cpuMs);
        }
        const auto pair = [](const std::vector<double>& v) {
            return QString::asprintf("%7.1f %7.1f", Quantile(v, 0.5), Quantile(v, 1.0));
        };
        const Medians medians{Quantile(loadsDone, 0.5), Quantile(plainsDone, 0.5),
                              Quantile(loadsCpu, 0.5), Quantile(plainsCpu, 0.5)};
        std::printf(
            "%-22s %9.1f %15s %15s %15s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %s\n", name,
            firstLoad, qPrintable(pair(loads)), qPrintable(pair(saves)), qPrintable(pair(clears)),
            medians.loadDone, medians.plainDone, medians.loadCpu, medians.plainCpu,
            Quantile(savesDone, 0.5), rssLoaded, rssCleared, rssTrimmed, same ? "yes" : "NO");
        std::fflush(stdout);
        if (!same) {
            goals.Fail(QStringLiteral("%1: SAVE did not give back the file LOAD read").arg(name));
        }
        if (out != nullptr) {
            *out = medians;
        }
        return true;
    };
    Medians most{};
    for (const int rows : {1000, 10000, SequenceFile::kMaxRows}) {
        if (!measure(qPrintable(QString("%1 rows").arg(rows)), SequenceOf(rows, masks), rows,
                     rows == SequenceFile::kMaxRows ? &most : nullptr)) {
            return goals.Finish();
        }
    }
    const QByteArray widest = WidestSequence();
    const int widestRows = int(widest.count('\n')) - 1;
    if (!measure(qPrintable(QString("%1 rows of 4,096").arg(widestRows)), widest, widestRows,
                 nullptr)) {
        return goals.Finish();
    }
    std::printf("masks in the store: %d\n\n", dlg.Masks().Count());
    goals.AtMost(QStringLiteral("LOAD of 100,000 rows to done, median"), most.loadDone, 100, "ms");
    goals.Ratio(QStringLiteral("LOAD of 100,000 rows, CPU against the plain reader's, medians"),
                most.loadCpu, most.plainCpu, 1.2, "ms");
    goals.AtMost(QStringLiteral("the window's longest freeze, every file"), longest, 200, "ms");
    return goals.Finish();
}

// LOAD, SAVE and "Clr" through the real window (offscreen) on sequences of 1,000, 10,000
// and 100,000 rows, the most LOAD takes, that name 2,048 distinct mask files, and on the
// widest file LOAD takes: 16 MB of rows whose fields are 4,096 characters long. Each
// operation runs until the window has taken the change in and painted the rows it shows;
// the freeze is the longest the window thread went without turning its event loop
// meanwhile (the gaps of a 1 ms timer), "done" the whole time. The memory is the process's resident
// set after each load, after each clear, and after the allocator has given back what it
// kept for the next load (malloc_trim): a leak shows in the last.
//
//   build/bench/sequence_file_bench [--scale F] [--cpus N]     (5 runs each at scale 1)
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
#include <cstdio>

#include "app/CZELK_LiteDlg.h"
#include "bench/BenchSupport.h"
#include "controls/ControlId.h"
#include "masks/CDMDManager.h"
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

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int runs = std::max(1, int(5 * BenchSupport::TakeOptions(argc, argv).scale));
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
            std::printf("cannot write %s\n", qPrintable(masks.last()));
            return 1;
        }
    }

    // No pedal port, whatever the machine has: its message comes once at start-up, and the
    // figures start after it.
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
    };
    const auto timed = [&](int id) {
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
        return Timed{end / 1e6, longestGap / 1e6};
    };

    std::printf(
        "%d runs each; the window's longest freeze in ms (median, max), the median time to done"
        " in ms, resident memory in MB\n",
        runs);
    std::printf("%-22s %9s %15s %15s %15s %9s %9s %9s %9s %9s %s\n", "file", "1st load",
                "load freeze", "save freeze", "clear freeze", "load done", "save done", "rss load",
                "rss clr", "rss trim", "saved = loaded");
    std::printf("%-22s %9s %9.1f MB\n", "window open", "", RssMb());
    bool allSame = true;
    double longest = 0;
    const auto measure = [&](const char* name, const QByteArray& text, int rows) {
        const QString logPath = dir.filePath("sequence.log");
        const QString savedPath = dir.filePath("saved.log");
        if (!Write(logPath, text)) {
            std::printf("cannot write %s\n", qPrintable(logPath));
            return false;
        }
        std::vector<double> loads, saves, clears, loadsDone, savesDone;
        double firstLoad = 0;
        double rssLoaded = 0;
        double rssCleared = 0;
        double rssTrimmed = 0;
        bool same = true;
        for (int run = 0; run <= runs; ++run) {
            prompts->path = logPath;
            const Timed load = timed(ControlId::LoadLog);
            if (dlg.ActionList().RowCount() != rows || prompts->messages != 0) {
                std::printf("unexpected: %d rows, %d messages\n", dlg.ActionList().RowCount(),
                            prompts->messages);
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
        }
        const auto pair = [](const std::vector<double>& v) {
            return QString::asprintf("%7.1f %7.1f", Quantile(v, 0.5), Quantile(v, 1.0));
        };
        std::printf("%-22s %9.1f %15s %15s %15s %9.1f %9.1f %9.1f %9.1f %9.1f %s\n", name,
                    firstLoad, qPrintable(pair(loads)), qPrintable(pair(saves)),
                    qPrintable(pair(clears)), Quantile(loadsDone, 0.5), Quantile(savesDone, 0.5),
                    rssLoaded, rssCleared, rssTrimmed, same ? "yes" : "NO");
        std::fflush(stdout);
        allSame = allSame && same;
        return true;
    };
    for (const int rows : {1000, 10000, SequenceFile::kMaxRows}) {
        if (!measure(qPrintable(QString("%1 rows").arg(rows)), SequenceOf(rows, masks), rows)) {
            return 1;
        }
    }
    const QByteArray widest = WidestSequence();
    const int widestRows = int(widest.count('\n')) - 1;
    if (!measure(qPrintable(QString("%1 rows of 4,096").arg(widestRows)), widest, widestRows)) {
        return 1;
    }
    std::printf("masks in the store: %d; longest freeze: %.1f ms (target: at most 200)\n",
                dlg.Masks().Count(), longest);
    return allSame ? 0 : 1;
}

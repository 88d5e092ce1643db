// LOAD and SAVE of a 10,000-row sequence naming 2,048 distinct mask files, through the
// real window (offscreen): the reader, the mask store, the list model and a repaint of
// the shown rows, and the writer through the save file.
#include <sys/resource.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "masks/CDMDManager.h"
#include "sequence/CReportCtrl.h"
#include "ui/CPrompts.h"

namespace {

class AnswerPrompts : public CPrompts {
public:
    void Message(const QString& text) override { std::printf("message: %s\n", qPrintable(text)); }
    QString ChooseOpenFile(const FileChoice&) override { return path; }
    QString ChooseSaveFile(const FileChoice&) override { return path; }
    QString path;
};

long PeakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double Median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    constexpr int kRows = 10000;
    constexpr int kMasks = 2048;
    constexpr int kRuns = 11;

    QTemporaryDir dir;
    QDir(dir.path()).mkdir("masks");
    QByteArray text = "ZELK LITE\r\n";
    int maskRow = 0;
    for (int i = 0; i < kRows; ++i) {
        switch (i % 5) {
            case 3:
                text += "UV/ON/250/O\r\n";
                break;
            case 4:
                text += "PRESS/2.00/100/X\r\n";
                break;
            default: {
                const QString mask =
                    dir.filePath(QString("masks/mask %1.bmp").arg(maskRow++ % kMasks));
                if (maskRow <= kMasks) {
                    QFile f(mask);
                    f.open(QIODevice::WriteOnly);
                    f.write("BM");
                }
                text += "MASK/" + mask.toUtf8().replace('/', '\\') + "/100/O\r\n";
            }
        }
    }
    const QString logPath = dir.filePath("long.log");
    QFile log(logPath);
    log.open(QIODevice::WriteOnly);
    log.write(text);
    log.close();

    CZELK_LiteDlg dlg;
    auto owned = std::make_unique<AnswerPrompts>();
    AnswerPrompts* prompts = owned.get();
    dlg.SetPrompts(std::move(owned));
    dlg.OnInitDialog();
    dlg.show();
    app.processEvents();
    const long baseKb = PeakKb();

    const auto press = [&dlg](int id) { qobject_cast<QAbstractButton*>(dlg.Control(id))->click(); };
    const auto timed = [&](auto&& step) {
        QElapsedTimer t;
        t.start();
        step();
        // Until the window has taken the change in and painted the visible rows.
        app.processEvents();
        dlg.ListControl()->viewport()->repaint();
        return t.nsecsElapsed() / 1e6;
    };

    QList<double> loads, saves, clears;
    double firstLoad = 0;
    for (int run = 0; run <= kRuns; ++run) {
        prompts->path = logPath;
        const double load = timed([&] { press(ControlId::LoadLog); });
        if (dlg.ActionList().RowCount() != kRows || dlg.Masks().Count() != kMasks) {
            std::printf("unexpected: %d rows, %d masks\n", dlg.ActionList().RowCount(),
                        dlg.Masks().Count());
            return 1;
        }
        prompts->path = dir.filePath("saved.log");
        const double save = timed([&] { press(ControlId::SaveLog); });
        const double clear = timed([&] { press(ControlId::RowsClear); });
        if (run == 0) {
            firstLoad = load;  // registers the 2,048 masks, opening each file once
            continue;
        }
        loads.append(load);
        saves.append(save);
        clears.append(clear);
    }
    QFile saved(dir.filePath("saved.log"));
    saved.open(QIODevice::ReadOnly);
    const bool same = saved.readAll() == text;

    std::printf("%d rows, %d distinct mask files, %d runs\n", kRows, kMasks, kRuns);
    std::printf("first load (registers the masks): %8.2f ms\n", firstLoad);
    std::printf("load, median:                     %8.2f ms\n", Median(loads));
    std::printf("save, median:                     %8.2f ms\n", Median(saves));
    std::printf("clear, median:                    %8.2f ms\n", Median(clears));
    std::printf("saved file equals the loaded one: %s\n", same ? "yes" : "NO");
    std::printf("peak memory: %.1f MB before, %.1f MB after (+%.1f MB)\n", baseKb / 1024.0,
                PeakKb() / 1024.0, (PeakKb() - baseKb) / 1024.0);
    return same ? 0 : 1;
}

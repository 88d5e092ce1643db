// Renders the real main window offscreen to a PNG, so that anyone can look at it without
// a display, and so that the operator's guide shows the window as it is:
//   zelk-screenshot [--settle MS] [ACTION]... [--crop X,Y,W,H] OUT.png
// The actions run in the order given, after the window settled, as the operator would do
// them: LOAD a sequence file, type into a field, press a button, click a row of the
// action list, wait while the bench works.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPixmap>
#include <QTextStream>
#include <functional>

#include "app/CZELK_LiteDlg.h"
#include "controls/ControlId.h"
#include "devices/valves/CValveSet.h"
#include "serial/CComPortDlg.h"
#include "serial/CComPortUI.h"
#include "ui/CPrompts.h"

namespace {

constexpr auto kUsage =
    "usage: zelk-screenshot [--settle MS] [ACTION]... [--crop X,Y,W,H] OUT.png\n"
    "       zelk-screenshot --dialog ports|valves OUT.png\n"
    "Renders the main window to OUT.png, MS ms (default 200) after it opens, then again\n"
    "after the actions, each in the order given:\n"
    "  --load FILE      LOAD, with FILE chosen in the file chooser\n"
    "  --set ID=TEXT    the text of control ID (a field)\n"
    "  --click ID       press control ID (a button or a check box)\n"
    "  --row N          click row N (from 0) of the action list, as for a mask's preview\n"
    "  --wait MS        let the bench work for MS ms\n"
    "--crop takes only that part of the window, in pixels. --dialog renders the port\n"
    "settings or the Valve Setting dialog instead.\n";

// Nobody is there to close a message box, so messages (a missing parallel port) go to
// stderr instead and the picture shows the window as it is; the file chooser answers
// with the file the actions name.
class CStderrPrompts : public CPrompts {
public:
    void Message(const QString& text) override { QTextStream(stderr) << text.trimmed() << "\n"; }
    QString ChooseOpenFile(const FileChoice&) override { return openFile; }
    QString ChooseSaveFile(const FileChoice&) override { return {}; }
    QString openFile;
};

void Settle(int ms) {
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void ClickRow(QWidget* list, int row) {
    auto* view = qobject_cast<QAbstractItemView*>(list);
    if (view == nullptr || row < 0 || row >= view->model()->rowCount()) {
        QTextStream(stderr) << "no row " << row << " in the action list\n";
        return;
    }
    const QPointF at = view->visualRect(view->model()->index(row, 1)).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
}

int Save(const QPixmap& picture, const QString& out) {
    if (!picture.save(out)) {
        QTextStream(stderr) << "cannot write " << out << "\n";
        return 1;
    }
    QTextStream(stdout) << out << ": " << picture.width() << " x " << picture.height() << " px\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // --settle MS lets the bench talk to its instruments first (the lamp's first poll
    // comes 800 ms after start-up), so the picture shows the panels as the operator
    // sees them a moment later.
    int settleMs = 200;
    QString out;
    QString dialogName;
    QRect crop;
    auto prompts = std::make_unique<CStderrPrompts>();
    CStderrPrompts* chooser = prompts.get();
    std::vector<std::function<void(CZELK_LiteDlg&)>> actions;
    bool ok = true;
    for (int i = 1; i < args.size() && ok; ++i) {
        const QString& a = args[i];
        const bool valued = i + 1 < args.size();
        const QString value = valued ? args[i + 1] : QString();
        if (a == u"--help" || a == u"-h") {
            QTextStream(stdout) << kUsage;
            return 0;
        }
        if (a == u"--settle" && valued) {
            settleMs = value.toInt(&ok);
        } else if (a == u"--load" && valued) {
            actions.push_back([chooser, value](CZELK_LiteDlg& d) {
                chooser->openFile = value;
                qobject_cast<QAbstractButton*>(d.Control(ControlId::LoadLog))->click();
            });
        } else if (a == u"--set" && valued && value.contains(u'=')) {
            const int id = value.section(u'=', 0, 0).toInt(&ok);
            actions.push_back([id, text = value.section(u'=', 1)](CZELK_LiteDlg& d) {
                d.Controls().SetText(id, text);
            });
        } else if (a == u"--click" && valued) {
            actions.push_back([id = value.toInt(&ok)](CZELK_LiteDlg& d) {
                if (auto* button = qobject_cast<QAbstractButton*>(d.Control(id))) {
                    button->click();
                }
            });
        } else if (a == u"--row" && valued) {
            actions.push_back([row = value.toInt(&ok)](CZELK_LiteDlg& d) {
                ClickRow(d.Control(ControlId::ActionList), row);
            });
        } else if (a == u"--wait" && valued) {
            actions.push_back([ms = value.toInt(&ok)](CZELK_LiteDlg&) { Settle(ms); });
        } else if (a == u"--crop" && valued) {
            const QStringList n = value.split(u',');
            ok = n.size() == 4;
            if (ok) {
                crop = QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
            }
        } else if (a == u"--dialog" && valued) {
            dialogName = value;
            ok = value == u"ports" || value == u"valves";
        } else if (!a.startsWith(u'-') && out.isEmpty()) {
            out = a;
            continue;
        } else {
            ok = false;
        }
        ++i;
    }
    if (!ok || out.isEmpty() || settleMs < 0) {
        QTextStream(stderr) << kUsage;
        return 2;
    }

    if (dialogName == u"ports") {
        CComPortUI settings;
        CComPortDlg dialog(settings);
        dialog.show();
        Settle(50);
        return Save(dialog.grab(), out);
    }
    if (dialogName == u"valves") {
        CValveSet dialog;
        dialog.show();
        Settle(50);
        return Save(dialog.grab(), out);
    }

    CZELK_LiteDlg dialog;
    dialog.SetPrompts(std::move(prompts));
    dialog.OnInitDialog();
    dialog.show();
    // Let the bench thread's start-up steps reach the panels before the picture is taken.
    Settle(settleMs);
    if (!actions.empty()) {
        for (const auto& action : actions) {
            action(dialog);
            QApplication::processEvents();
        }
        Settle(settleMs);
    }
    // The whole page, also where the screen is smaller than the window and it scrolls.
    QWidget* page = dialog.Page();
    return Save(crop.isNull() ? page->grab() : page->grab(crop), out);
}

// Renders the real main window offscreen to a PNG, so that anyone can look at it without
// a display: zelk-screenshot out.png
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTextStream>

#include "app/CZELK_LiteDlg.h"
#include "ui/CPrompts.h"

namespace {

// Nobody is there to close a message box, so start-up messages (a missing parallel port)
// go to stderr instead and the picture shows the window as it opens.
class CStderrPrompts : public CPrompts {
public:
    void Message(const QString& text) override { QTextStream(stderr) << text.trimmed() << "\n"; }
    QString ChooseOpenFile(const FileChoice&) override { return {}; }
    QString ChooseSaveFile(const FileChoice&) override { return {}; }
};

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
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--settle" && i + 1 < args.size()) {
            settleMs = args[++i].toInt();
        } else if (!args[i].startsWith(u'-') && out.isEmpty()) {
            out = args[i];
        } else {
            out.clear();
            break;
        }
    }
    if (out.isEmpty() || settleMs < 0) {
        QTextStream(stderr) << "usage: zelk-screenshot [--settle MS] OUT.png\n"
                               "Renders the main window to OUT.png, MS ms (default 200) after "
                               "it opens.\n";
        return 2;
    }
    CZELK_LiteDlg dialog;
    dialog.SetPrompts(std::make_unique<CStderrPrompts>());
    dialog.OnInitDialog();
    dialog.show();
    // Let the bench thread's start-up steps reach the panels before the picture is taken.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < settleMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const QPixmap picture = dialog.grab();
    if (!picture.save(out)) {
        QTextStream(stderr) << "cannot write " << out << "\n";
        return 1;
    }
    QTextStream(stdout) << out << ": " << picture.width() << " x " << picture.height() << " px\n";
    return 0;
}

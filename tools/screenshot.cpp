// Renders the real main window offscreen to a PNG, so that anyone can look at it without
// a display: zelk-screenshot out.png
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTextStream>

#include "app/CPrompts.h"
#include "app/CZELK_LiteDlg.h"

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
    if (args.size() != 2 || args[1].startsWith(u'-')) {
        QTextStream(stderr) << "usage: zelk-screenshot OUT.png\n"
                               "Renders the main window, as it opens, to OUT.png.\n";
        return 2;
    }
    CZELK_LiteDlg dialog;
    dialog.SetPrompts(std::make_unique<CStderrPrompts>());
    dialog.OnInitDialog();
    dialog.show();
    // Let the bench thread's start-up steps reach the panels before the picture is taken.
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const QPixmap picture = dialog.grab();
    if (!picture.save(args[1])) {
        QTextStream(stderr) << "cannot write " << args[1] << "\n";
        return 1;
    }
    QTextStream(stdout) << args[1] << ": " << picture.width() << " x " << picture.height()
                        << " px\n";
    return 0;
}

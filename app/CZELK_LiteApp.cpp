#include "app/CZELK_LiteApp.h"

#include <csignal>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include "app/CZELK_LiteDlg.h"
#include "platform/CSignalWatcher.h"

CZELK_LiteApp::CZELK_LiteApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("ZELK_Lite"));
}

bool CZELK_LiteApp::InitInstance() {
    // Hosting of ActiveX controls and three-dimensional control drawing belong to the
    // old platform; Qt draws its controls itself and the DMD slot is a plain widget.

    // Watched before any device opens: a shutdown, Ctrl-C or a closed terminal then takes
    // the window's own teardown, and the shutter closes before the lamp's port does.
    CSignalWatcher watcher({SIGTERM, SIGINT, SIGHUP});
    if (!watcher.Error().isEmpty()) {
        qWarning("signals not watched (%s): a kill ends the program without closing the shutter",
                 qPrintable(watcher.Error()));
    }
    {
        CZELK_LiteDlg dialog;
        connect(&watcher, &CSignalWatcher::caught, &dialog, [this, &dialog](int signalNumber) {
            if (!dialog.Closing()) {
                exitCode = 128 + signalNumber;
            }
            dialog.Quit();
        });
#if QT_CONFIG(sessionmanager)
        // A logout does not wait for answers; the session may end the process right after.
        connect(this, &QGuiApplication::commitDataRequest, &dialog,
                [&dialog](QSessionManager&) { dialog.Quit(); });
#endif
        if (!dialog.OnInitDialog()) {
            exitCode = 1;
        } else if (!dialog.Closing()) {
            dialog.exec();
        }
    }
    return false;
}

#include "app/CZELK_LiteApp.h"

#include <csignal>

#include <QEvent>
#include <QList>
#include <QTextStream>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/CCommandLine.h"
#include "app/CZELK_LiteDlg.h"
#include "hub/CBenchHub.h"
#include "platform/CBenchConfig.h"
#include "platform/CSignalWatcher.h"

namespace {

// What Qt says while the platform plugin starts, kept back: a display that is named but
// cannot be reached ends in a fatal message and an abort, which becomes one line and
// status 1 instead. When the start succeeds, the messages go out as they would have.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
QList<HeldMessage> held;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        held.append({type, QByteArray(context.category), text});
        return;
    }
    // The first word of the platform layer says why ("could not connect to display :1").
    QString why = text.section(u'\n', 0, 0);
    for (const HeldMessage& m : held) {
        if (m.category.startsWith("qt.qpa")) {
            why = m.text;
            break;
        }
    }
    QTextStream(stderr) << "zelk-lite: cannot open the window's display: " << why << "\n";
    std::_Exit(1);
}

// The window whose teardown has yet to run, for the ways out that pass its event loop by:
// Qt's own exit() and the session's end. Set from the window's start to its close.
std::atomic<CZELK_LiteDlg*> openWindow{nullptr};
QtMessageHandler chainedHandler = nullptr;

// Run by exit() on the thread that called it, while the bench thread still runs: the xcb
// plugin ends the program with exit(1) when the X connection breaks (the display server
// restarts, a remote display drops), and any library may do the same.
void QuitUnderExit() {
    if (CZELK_LiteDlg* window = openWindow.exchange(nullptr)) {
        window->QuitUnderExit();
    }
}

// The xcb plugin says this just before its exit(1): the teardown then runs before exit()
// starts taking the program's statics down, which the handler above cannot be sure of.
void WatchMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    chainedHandler(type, context, text);
    if (type == QtWarningMsg && text.startsWith(u"The X11 connection broke") &&
        QThread::currentThread() == qApp->thread()) {
        QuitUnderExit();
    }
}

}  // namespace

CZELK_LiteApp::CZELK_LiteApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("ZELK_Lite"));
    setApplicationVersion(QStringLiteral(ZELK_VERSION));
    // The desktop entry and the icon theme know the program by this name.
    setDesktopFileName(QStringLiteral(ZELK_APP_ID));
}

bool CZELK_LiteApp::InitInstance(const FirstRun& first) {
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
        openWindow = &dialog;
        if (!dialog.OnInitDialog()) {
            exitCode = 1;
        } else if (!dialog.Closing()) {
            if (!first.sample.isEmpty() || !first.note.isEmpty()) {
                dialog.Hub().Post([first](CBenchHub& h) { h.SetSample(first.sample, first.note); });
            }
            // exit() runs the handler registered last first, and only after destroying
            // every static made since: so once more after the bench's start-up, whose
            // serial links make theirs at the first open. Once each for the process.
            static const bool atExit = std::atexit(QuitUnderExit) == 0;
            if (!atExit) {
                qWarning(
                    "no teardown registered for exit(): a lost display ends the program "
                    "without closing the shutter");
            }
            static bool atExitAfterStart = false;
            if (!std::exchange(atExitAfterStart, true)) {
                dialog.Hub().Post([](CBenchHub&) { std::atexit(QuitUnderExit); });
            }
            dialog.exec();
        }
        openWindow = nullptr;
    }
    return false;
}

bool CZELK_LiteApp::event(QEvent* event) {
    // The session manager's "die", which follows the save of every shutdown and of no
    // checkpoint, comes as this event; Qt would then close the window as the close box
    // does, and the closing question would wait for an operator who is logging out.
    if (event->type() == QEvent::Quit) {
        if (CZELK_LiteDlg* window = openWindow.load()) {
            window->Quit();
        }
    }
    return QApplication::event(event);
}

QString CZELK_LiteApp::DisplayProblem(const QString& named, const QString& display) {
    const bool x11 = !display.isEmpty() || !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const QString platform = named.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : named;
    if (platform.isEmpty()) {
        if (x11 || wayland) {
            return {};
        }
        return QStringLiteral(
            "no display (DISPLAY and WAYLAND_DISPLAY are not set): start it from the desktop, "
            "under xvfb-run, or with QT_QPA_PLATFORM=offscreen");
    }
    // Qt tries the platforms of the list in turn; one that needs no display (offscreen,
    // vnc, eglfs) always starts.
    for (const QString& entry : platform.split(u';')) {
        const QString name = entry.section(u':', 0, 0);
        if (name == u"xcb" ? x11 : name.startsWith(u"wayland") ? wayland : true) {
            return {};
        }
    }
    return QStringLiteral("no display for %1%2 (%3 is not set)")
        .arg(named.isEmpty() ? QStringLiteral("QT_QPA_PLATFORM=") : QStringLiteral("-platform "),
             platform,
             platform.startsWith(u"wayland") ? QStringLiteral("WAYLAND_DISPLAY")
                                             : QStringLiteral("DISPLAY"));
}

int CZELK_LiteApp::Run(int& argc, char** argv, const FirstRun& first) {
    // Before any thread: the wiring goes into the environment, where every part reads it.
    CBenchConfig::Load();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (const QString problem =
            DisplayProblem(CCommandLine::QtOptionValue(arguments, QStringLiteral("platform")),
                           CCommandLine::QtOptionValue(arguments, QStringLiteral("display")));
        !problem.isEmpty()) {
        QTextStream(stderr) << "zelk-lite: " << problem << "\n";
        return 1;
    }
    const QtMessageHandler earlier = qInstallMessageHandler(HoldMessage);
    std::optional<CZELK_LiteApp> app;
    app.emplace(argc, argv);
    // Qt hands back its own default handler where none was installed.
    chainedHandler = earlier;
    qInstallMessageHandler(earlier != nullptr ? WatchMessage : nullptr);
    for (const HeldMessage& m : held) {
        qt_message_output(m.type, QMessageLogContext(nullptr, 0, nullptr, m.category.constData()),
                          m.text);
    }
    held.clear();
    app->InitInstance(first);
    return app->ExitCode();
}

// zelk-sim: the bench's serial instruments, simulated on pseudo-terminals, so that ZELK
// Lite runs and is tested without a bench. See --help.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <memory>
#include <vector>

#include "tools/sim/CSimLc8.h"
#include "tools/sim/CSimLog.h"
#include "tools/sim/CSimPort.h"
#include "tools/sim/CSimPressure.h"
#include "tools/sim/CSimXcite.h"

namespace {

// Carries signals into the event loop: OnSignal writes to [1], and the notifier in main reads from
// [0].
int signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls, logging and allocation are not allowed; write() is. The
// signal number travels as one byte and main acts on it later.
void OnSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

constexpr auto kDescription =
    "Serves the bench's serial instruments on pseudo-terminals. Each instrument appears at\n"
    "the path given (a symlink to its terminal, replaced if it is a symlink already), so\n"
    "that ZELK Lite opens it through ZELK_COMn=PATH. The lamp answers the LC8 or the XCITE\n"
    "command set, the pressure controller its setpoint and status commands.\n"
    "\n"
    "Every command received and every reply written is logged, one line each:\n"
    "  <CLOCK_MONOTONIC seconds> TAB <device> TAB <event> TAB <text>\n"
    "with the events rx, tx, plug, unplug and drop, and the text escaped (\\r \\n \\t \\\\\n"
    "\\xNN).\n"
    "\n"
    "Signals: SIGUSR1 unplugs every instrument (its terminal closes and its path goes, as\n"
    "when an adapter is pulled), SIGUSR2 plugs them back on new terminals, SIGTERM and\n"
    "SIGINT remove the paths and end the simulator.\n"
    "\n"
    "Example:\n"
    "  zelk-sim --lc8 run/lamp --pressure run/pressure --log run/sim.log";

}  // namespace

// Builds the ports from the options, installs the signal handling, plugs the ports in and runs the
// event loop until a signal ends it. Exit status is 2 for bad usage, 1 when the log, the pipe or a
// port cannot be set up.
int main(int argc, char** argv) {
    // The simulator goes when whatever started it goes (a test that aborted, a shell that
    // was killed), instead of living on with its terminals and its output open.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelk-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    const QCommandLineOption lc8(QStringLiteral("lc8"), "An LC8 lamp at PATH.", "PATH");
    const QCommandLineOption xcite(QStringLiteral("xcite"), "An XCITE lamp at PATH.", "PATH");
    const QCommandLineOption pressure(QStringLiteral("pressure"),
                                      "The pressure controller at PATH.", "PATH");
    const QCommandLineOption logFile(QStringLiteral("log"),
                                     "Log to FILE (appended) instead of standard output.", "FILE");
    const QCommandLineOption lampDelay(QStringLiteral("lamp-delay-ms"),
                                       "A lamp's reply delay, in ms (default 20).", "MS", "20");
    const QCommandLineOption pressureDelay(
        QStringLiteral("pressure-delay-ms"),
        "The pressure controller's reply delay, in ms (default 15).", "MS", "15");
    const QCommandLineOption warmUp(QStringLiteral("warm-up-ms"),
                                    "LC8: from lamp on to stable, in ms (default 2000).", "MS",
                                    "2000");
    const QCommandLineOption settle(
        QStringLiteral("settle-ms"),
        "Pressure: time constant of the reading's approach, in ms (default 800).", "MS", "800");
    const QCommandLineOption errorEvery(
        QStringLiteral("xcite-error-every"),
        "XCITE: an error line before every N-th command's reply; 0 never (default 10).", "N", "10");
    const QCommandLineOption crlf(QStringLiteral("crlf"), "End replies with CR LF instead of CR.");
    parser.addOptions({lc8, xcite, pressure, logFile, lampDelay, pressureDelay, warmUp, settle,
                       errorEvery, crlf});
    // Ends the process itself on --help or an unknown option.
    parser.process(app);

    QTextStream err(stderr);
    // Gives the option's value or its default; anything but a whole number from 0 up ends the
    // process with status 2. It runs only where a value is used, so --warm-up-ms is not checked
    // without --lc8.
    const auto number = [&](const QCommandLineOption& option) {
        bool ok = false;
        const qint64 value = parser.value(option).toLongLong(&ok);
        if (!ok || value < 0) {
            err << "zelk-sim: --" << option.names().first() << " needs a whole number >= 0\n";
            std::exit(2);
        }
        return value;
    };
    if (!parser.isSet(lc8) && !parser.isSet(xcite) && !parser.isSet(pressure)) {
        err << "zelk-sim: nothing to serve; give --lc8, --xcite or --pressure (see --help)\n";
        return 2;
    }

    std::FILE* out = stdout;
    if (parser.isSet(logFile)) {
        // Append mode keeps the lines of earlier runs.
        out = std::fopen(QFile::encodeName(parser.value(logFile)).constData(), "a");
        if (out == nullptr) {
            err << "zelk-sim: cannot write " << parser.value(logFile) << "\n";
            return 1;
        }
    }
    // Declared before ports, so that it is destroyed after them: each port logs its unplug from
    // its destructor.
    CSimLog log(out);

    // Options are in milliseconds and the classes count in nanoseconds: 20 becomes 20'000'000.
    const qint64 ms = 1'000'000;
    // Shared by both kinds of lamp; the pressure controller has its own delay.
    CSimPort::Options lampOptions{number(lampDelay) * ms, parser.isSet(crlf)};
    CSimPort::Options pressureOptions{number(pressureDelay) * ms, parser.isSet(crlf)};
    std::vector<std::unique_ptr<CSimPort>> ports;
    // The instruments can be served together, each on its own port. The order here is the order in
    // which they are plugged in and unplugged.
    if (parser.isSet(lc8)) {
        ports.push_back(std::make_unique<CSimPort>(std::make_unique<CSimLc8>(number(warmUp) * ms),
                                                   parser.value(lc8), lampOptions, log));
    }
    if (parser.isSet(xcite)) {
        ports.push_back(std::make_unique<CSimPort>(
            std::make_unique<CSimXcite>(static_cast<int>(number(errorEvery))), parser.value(xcite),
            lampOptions, log));
    }
    if (parser.isSet(pressure)) {
        // At least 1 ms, since the reading's decay divides by this time constant: --settle-ms 0
        // acts as 1.
        ports.push_back(std::make_unique<CSimPort>(
            std::make_unique<CSimPressure>(std::max<qint64>(1, number(settle)) * ms),
            parser.value(pressure), pressureOptions, log));
    }

    // Has to exist before the handlers are installed, as OnSignal writes to it.
    if (::pipe(signalPipe) != 0) {
        return 1;
    }
    // Installed before any port is plugged in, so that a signal during start-up waits in the pipe
    // until the event loop runs, instead of killing the process and leaving links behind. SIGHUP
    // ends the simulator just as SIGTERM does.
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        ::sigaction(s, &action, nullptr);
    }
    // Delivers the signal as an ordinary event, so Unplug and Plug never interrupt a port in the
    // middle of a read or write.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte = 0;
        // Takes one signal per activation. The notifier fires again while bytes remain, so signals
        // are handled in the order they were written.
        if (::read(signalPipe[0], &byte, 1) != 1) {
            return;
        }
        if (byte == SIGUSR1) {
            for (auto& p : ports) {
                // Does nothing for a port already unplugged, so a repeated SIGUSR1 is harmless.
                p->Unplug();
            }
        } else if (byte == SIGUSR2) {
            for (auto& p : ports) {
                QString why;
                // True at once for a port still plugged in. A failure is only reported here: the
                // other ports are still tried and the simulator runs on, unlike at start-up.
                if (!p->Plug(&why)) {
                    err << "zelk-sim: " << why << "\n";
                    // The stream buffers its text and lives until main returns, so the message
                    // would otherwise stay unseen.
                    err.flush();
                }
            }
        } else {
            // SIGTERM, SIGINT and SIGHUP end up here; exec() returns and the ports are unplugged
            // below.
            QCoreApplication::quit();
        }
    });

    for (auto& p : ports) {
        QString why;
        // The first failure ends the simulator; the ports already plugged in remove their links as
        // the vector is destroyed.
        if (!p->Plug(&why)) {
            err << "zelk-sim: " << why << "\n";
            return 1;
        }
    }
    // Written once all the links exist, so a test that waits for this line can open every path.
    log.Write(CSimLog::NowNs(), "sim", "ready", {});
    const int code = QCoreApplication::exec();
    ports.clear();  // unplugs: the paths go with the simulator
    return code;
}

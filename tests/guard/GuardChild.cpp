// A program with a lamp and a shutter guard that ends as the test asks: it starts the
// guard, hands it the lamp's terminal, says what it believes of the two command sets'
// shutters, then dies, crashes or says goodbye. A process of its own, so that the test
// process lives on to see what the guard did.
//   guard_child GUARD LAMP RECORD ENDING MODEL BELIEF0 BELIEF1 [DEVICE IMAGE]
// BELIEF: u, o or c. ENDING: exit, kill, segv, abort, overflow, goodbye, backlog (the lamp
// stops reading with a full queue of old bytes, then exit), signals (the guard gets SIGINT,
// SIGHUP, SIGPIPE and SIGTERM, then exit), lampclosed (the lamp's port closed, then exit).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "guard/CShutterGuard.h"

namespace {

CShutterGuard::Belief BeliefOf(const char* text) {
    switch (text[0]) {
        case 'o':
            return CShutterGuard::Belief::Open;
        case 'c':
            return CShutterGuard::Belief::Closed;
        default:
            return CShutterGuard::Belief::Unknown;
    }
}

// Deeper than any stack: each frame stays because the call is not the last thing it does.
volatile int gDepthLimit = 1 << 30;
int Recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth >= gDepthLimit) {
        return frame[0];
    }
    return Recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 8 && argc != 10) {
        std::fprintf(stderr, "guard_child: wrong arguments\n");
        return 2;
    }
    const std::string ending = argv[4];
    // A test's crash leaves no core file behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    const int lamp = ::open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw{};
    ::tcgetattr(lamp, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(lamp, TCSANOW, &raw);

    CShutterGuard guard;
    CShutterGuard::Setup setup;
    setup.program = QString::fromLocal8Bit(argv[1]);
    setup.closeCommands = {"S0\r", "zz\r"};
    setup.modelInUse = 0;
    setup.recordFolder = QString::fromLocal8Bit(argv[3]);
    setup.valvesOffAtExit = argc == 10;
    if (!guard.Start(setup)) {
        std::fprintf(stderr, "guard_child: %s\n", qPrintable(guard.Error()));
        return 3;
    }
    guard.Session(QStringLiteral("the child's run"));
    guard.LampOpened(lamp);
    guard.ModelInUse(std::atoi(argv[5]));
    guard.Shutter(0, BeliefOf(argv[6]));
    guard.Shutter(1, BeliefOf(argv[7]));
    if (argc == 10) {
        guard.Valves(QString::fromLocal8Bit(argv[8]),
                     static_cast<std::uint32_t>(std::strtoul(argv[9], nullptr, 0)));
    }
    if (ending == "lampclosed") {
        guard.LampClosed();
    }
    long backlog = 0;
    if (ending == "backlog") {
        const std::string old(1024, 'x');
        for (ssize_t n = 0; (n = ::write(lamp, old.data(), old.size())) > 0;) {
            backlog += n;
        }
    }
    std::printf("guard %lld\nbacklog %ld\n", static_cast<long long>(guard.ProcessId()), backlog);
    std::fflush(stdout);

    if (ending == "signals") {
        // A session's end and a terminal's Ctrl-C as the guard meets them beside the program.
        for (const int number : {SIGINT, SIGHUP, SIGPIPE, SIGTERM}) {
            ::kill(static_cast<pid_t>(guard.ProcessId()), number);
        }
    } else if (ending == "kill") {
        ::raise(SIGKILL);
    } else if (ending == "segv") {
        ::raise(SIGSEGV);
    } else if (ending == "abort") {
        std::abort();
    } else if (ending == "overflow") {
        return Recurse(0);
    } else if (ending == "goodbye") {
        guard.Goodbye();
    }
    ::_exit(1);
}

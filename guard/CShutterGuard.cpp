#include "guard/CShutterGuard.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "guard/GuardProtocol.h"

extern char** environ;

namespace {

using GuardProtocol::Kind;
using GuardProtocol::Message;

static_assert(int(CShutterGuard::Belief::Unknown) == int(GuardProtocol::Belief::Unknown) &&
              int(CShutterGuard::Belief::Open) == int(GuardProtocol::Belief::Open) &&
              int(CShutterGuard::Belief::Closed) == int(GuardProtocol::Belief::Closed));

// What the crash handlers send, made ahead on the bench thread: a handler may not
// allocate or take a lock. Two copies, so that a handler always reads a whole one while
// the next is being made.
struct Prepared {
    char close[GuardProtocol::kMaxSets * GuardProtocol::kMaxCommand];
    std::size_t closeSize;
    char note[8];
    std::size_t noteSize;
};
Prepared gPrepared[2];
std::atomic<int> gCurrent{0};
std::atomic<int> gLampFd{-1};
std::atomic<int> gSocket{-1};
std::atomic<bool> gFired{false};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gPrevious[std::size(kCrashSignals)];

// Async-signal-safe only: the process is broken, and the one thing left to do is the
// close, before the signal ends it as it would have (core dump and exit status included).
void OnCrash(int number) {
    const int savedErrno = errno;
    if (!gFired.exchange(true)) {
        const Prepared& p = gPrepared[gCurrent.load(std::memory_order_acquire)];
        const int lamp = gLampFd.load(std::memory_order_acquire);
        if (lamp >= 0 && p.closeSize > 0) {
            // A lamp that stopped reading gets the close next, not after its backlog.
            ::tcflush(lamp, TCOFLUSH);
            const ssize_t n = ::write(lamp, p.close, p.closeSize);
            const int sock = gSocket.load(std::memory_order_acquire);
            // Only a whole close spares the guard its own: a part of one closes nothing.
            if (n == static_cast<ssize_t>(p.closeSize) && sock >= 0) {
                ::send(sock, p.note, p.noteSize, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        }
    }
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] == number) {
            struct sigaction before = gPrevious[i];
            if (before.sa_handler == SIG_IGN) {
                before.sa_handler = SIG_DFL;
            }
            ::sigaction(number, &before, nullptr);
        }
    }
    // Blocked until the handler returns; then the earlier action takes it. A fault in an
    // instruction comes back at once when the instruction runs again.
    ::raise(number);
    errno = savedErrno;
}

void InstallCrashHandlers() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnCrash;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        ::sigaction(kCrashSignals[i], &action, &gPrevious[i]);
    }
}

void Prepare(const Message& setup, const std::vector<GuardProtocol::Belief>& beliefs,
             int modelInUse) {
    const GuardProtocol::Close close =
        GuardProtocol::CloseFor(setup.closeCommands, beliefs, modelInUse);
    Message note;
    note.kind = Kind::Closed;
    note.closedSets = close.sets;
    const std::string noteBytes = GuardProtocol::Encode(note);
    const int next = 1 - gCurrent.load(std::memory_order_relaxed);
    Prepared& p = gPrepared[next];
    p.closeSize = std::min(close.bytes.size(), sizeof p.close);
    std::memcpy(p.close, close.bytes.data(), p.closeSize);
    p.noteSize = std::min(noteBytes.size(), sizeof p.note);
    std::memcpy(p.note, noteBytes.data(), p.noteSize);
    gCurrent.store(next, std::memory_order_release);
}

QString SystemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// The alternate stack of one thread, given back when the thread ends.
struct AltStack {
    AltStack() : memory(new char[kSize]) {
        stack_t s{};
        s.ss_sp = memory.get();
        s.ss_size = kSize;
        ::sigaltstack(&s, nullptr);
    }
    ~AltStack() {
        stack_t s{};
        s.ss_flags = SS_DISABLE;
        ::sigaltstack(&s, nullptr);
    }
    static constexpr std::size_t kSize = 64 * 1024;
    std::unique_ptr<char[]> memory;
};

}  // namespace

struct CShutterGuard::State {
    int sock = -1;
    pid_t pid = 0;
    std::unique_ptr<QSocketNotifier> hangUp;
    std::unique_ptr<QSocketNotifier> room;
    QString error;
    std::function<void(const QString&)> onLost;
    bool goodbye = false;

    Message setup;
    std::vector<GuardProtocol::Belief> beliefs;
    int modelInUse = 0;
    std::string device;
    std::uint32_t image = 0;

    // What a full socket held back: only the latest of each kind counts.
    bool setupOwed = false;
    bool lampOwed = false;
    int lampDuplicate = -1;  // with lampOwed: the descriptor to pass, -1 for LampClosed
    bool stateOwed = false;
    bool valvesOwed = false;
    bool goodbyeOwed = false;

    // False when the socket is full; a guard that is gone is heard through hangUp.
    bool Send(const Message& m, int fd = -1) {
        const std::string bytes = GuardProtocol::Encode(m);
        iovec io{const_cast<char*>(bytes.data()), bytes.size()};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (fd >= 0) {
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&header);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        return ::sendmsg(sock, &header, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0 || errno != EAGAIN;
    }

    void Flush() {
        if (sock < 0) {
            return;
        }
        bool ok = true;
        if (setupOwed && (ok = Send(setup))) {
            setupOwed = false;
        }
        if (ok && lampOwed) {
            Message m;
            m.kind = lampDuplicate >= 0 ? Kind::LampOpened : Kind::LampClosed;
            if ((ok = Send(m, lampDuplicate))) {
                lampOwed = false;
                DropDuplicate();
            }
        }
        if (ok && stateOwed) {
            Message m;
            m.kind = Kind::State;
            m.modelInUse = modelInUse;
            m.beliefs = beliefs;
            if ((ok = Send(m))) {
                stateOwed = false;
            }
        }
        if (ok && valvesOwed) {
            Message m;
            m.kind = Kind::Valves;
            m.device = device;
            m.image = image;
            if ((ok = Send(m))) {
                valvesOwed = false;
            }
        }
        if (ok && goodbyeOwed) {
            Message m;
            m.kind = Kind::Goodbye;
            if ((ok = Send(m))) {
                goodbyeOwed = false;
            }
        }
        if (room) {
            room->setEnabled(!ok);
        }
    }

    void DropDuplicate() {
        if (lampDuplicate >= 0) {
            ::close(lampDuplicate);
        }
        lampDuplicate = -1;
    }

    void StateChanged() {
        stateOwed = true;
        Prepare(setup, beliefs, modelInUse);
        Flush();
    }

    void Close() {
        hangUp.reset();
        room.reset();
        if (sock >= 0) {
            gSocket.store(-1);
            ::close(sock);
        }
        sock = -1;
        DropDuplicate();
    }

    void HungUp() {
        char byte = 0;
        const ssize_t n = ::recv(sock, &byte, 1, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EAGAIN)) {
            return;
        }
        Close();
        // The guard closed its end by ending: its status is there at once.
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) {
            if (WIFSIGNALED(status)) {
                error = QStringLiteral("zelk-guard was killed by signal %1").arg(WTERMSIG(status));
            } else {
                error = QStringLiteral("zelk-guard ended (status %1)").arg(WEXITSTATUS(status));
            }
        } else {
            error = QStringLiteral("zelk-guard ended");
        }
        pid = 0;
        if (!goodbye && onLost) {
            onLost(error);
        }
    }
};

CShutterGuard::CShutterGuard() : state(std::make_unique<State>()) {}

CShutterGuard::~CShutterGuard() {
    // Without a goodbye the guard takes this for the program's end and closes what is
    // believed open: an object that goes while the lamp may be lit leaves it closed.
    const pid_t pid = state->pid;
    state->Close();
    if (pid > 0) {
        ::waitpid(pid, nullptr, WNOHANG);
    }
}

QString CShutterGuard::Program() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zelk-guard");
}

bool CShutterGuard::Start(const Setup& setup) {
    if (Running()) {
        return true;
    }
    const QString program = setup.program.isEmpty() ? Program() : setup.program;
    Message& m = state->setup;
    m = Message{};
    m.kind = Kind::Setup;
    for (const QByteArray& close : setup.closeCommands) {
        m.closeCommands.push_back(close.left(GuardProtocol::kMaxCommand).toStdString());
        if (m.closeCommands.size() == GuardProtocol::kMaxSets) {
            break;
        }
    }
    m.modelInUse = std::clamp(setup.modelInUse, 0, int(GuardProtocol::kMaxSets) - 1);
    m.valvesOffAtExit = setup.valvesOffAtExit;
    m.recordFolder = QFile::encodeName(setup.recordFolder).toStdString();
    if (GuardProtocol::Encode(m).size() > GuardProtocol::kMaxMessage) {
        qWarning(
            "shutter guard: the record folder's name is too long; the guard's lines are "
            "not recorded");
        m.recordFolder.clear();
    }
    state->modelInUse = m.modelInUse;
    state->beliefs.assign(m.closeCommands.size(), GuardProtocol::Belief::Unknown);

    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        state->error =
            QStringLiteral("cannot start %1: socketpair: %2").arg(program, SystemError(errno));
        return false;
    }
    // The descriptor the guard finds its socket at is taken by dup2 in the child; one that
    // is already that number would keep its close-on-exec flag.
    if (ends[1] == GuardProtocol::kSocketFd) {
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, GuardProtocol::kSocketFd + 1);
        ::close(ends[1]);
        ends[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], GuardProtocol::kSocketFd);
    // Its stdin and stdout are none of its business: a reader of the program's output
    // sees its end when the program ends, not when the guard does.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Held back until the guard has said how it takes them: a Ctrl-C or a hang-up in the
    // moment it starts must not end it.
    sigset_t held;
    sigemptyset(&held);
    for (const int number : {SIGINT, SIGHUP, SIGPIPE, SIGTERM}) {
        sigaddset(&held, number);
    }
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &held);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#endif
    posix_spawnattr_setflags(&attributes, flags);
    const QByteArray path = QFile::encodeName(program);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        state->error = QStringLiteral("cannot start %1: %2").arg(program, SystemError(failed));
        return false;
    }
    state->pid = pid;
    state->sock = ends[0];
    state->error.clear();
    state->goodbye = false;
    state->hangUp = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
    QObject::connect(state->hangUp.get(), &QSocketNotifier::activated,
                     [s = state.get()] { s->HungUp(); });
    state->room = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Write);
    state->room->setEnabled(false);
    QObject::connect(state->room.get(), &QSocketNotifier::activated,
                     [s = state.get()] { s->Flush(); });
    gSocket.store(ends[0], std::memory_order_release);
    state->setupOwed = true;
    ProtectThisThread();
    InstallCrashHandlers();
    state->StateChanged();
    return true;
}

bool CShutterGuard::Running() const {
    return state->sock >= 0;
}

qint64 CShutterGuard::ProcessId() const {
    return Running() ? state->pid : 0;
}

QString CShutterGuard::Error() const {
    return state->error;
}

void CShutterGuard::OnLost(std::function<void(const QString& why)> handler) {
    state->onLost = std::move(handler);
}

void CShutterGuard::LampOpened(int fd) {
    gLampFd.store(fd, std::memory_order_release);
    if (!Running()) {
        return;
    }
    state->DropDuplicate();
    state->lampDuplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    state->lampOwed = state->lampDuplicate >= 0;
    state->Flush();
}

void CShutterGuard::LampClosed() {
    gLampFd.store(-1, std::memory_order_release);
    if (!Running()) {
        return;
    }
    state->DropDuplicate();
    state->lampOwed = true;
    state->Flush();
}

void CShutterGuard::ModelInUse(int set) {
    if (set < 0 || set >= int(GuardProtocol::kMaxSets)) {
        return;
    }
    state->modelInUse = set;
    state->StateChanged();
}

void CShutterGuard::Shutter(int set, Belief belief) {
    if (set < 0 || set >= int(GuardProtocol::kMaxSets)) {
        return;
    }
    if (state->beliefs.size() <= std::size_t(set)) {
        state->beliefs.resize(set + 1, GuardProtocol::Belief::Unknown);
    }
    state->beliefs[set] = static_cast<GuardProtocol::Belief>(belief);
    state->StateChanged();
}

void CShutterGuard::Valves(const QString& device, std::uint32_t image) {
    if (!state->setup.valvesOffAtExit) {
        return;
    }
    state->device = device.toUtf8().left(255).toStdString();
    state->image = image;
    state->valvesOwed = true;
    state->Flush();
}

void CShutterGuard::Goodbye() {
    state->goodbye = true;
    state->goodbyeOwed = true;
    state->Flush();
}

void CShutterGuard::ProtectThisThread() {
    static thread_local AltStack stack;
    (void)stack;
}

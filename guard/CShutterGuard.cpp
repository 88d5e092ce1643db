#include "guard/CShutterGuard.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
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
#include <new>
#include <string>

#include "guard/GuardProtocol.h"

extern char** environ;

namespace {

using GuardProtocol::Kind;
using GuardProtocol::Message;

static_assert(int(CShutterGuard::Belief::Unknown) == int(GuardProtocol::Belief::Unknown) &&
              int(CShutterGuard::Belief::Open) == int(GuardProtocol::Belief::Open) &&
              int(CShutterGuard::Belief::Closed) == int(GuardProtocol::Belief::Closed));

// The beliefs, in the page the guard maps too; a page of this process alone when there is
// no guard, so that the crash handlers still know what to close.
GuardProtocol::SharedBeliefs gLocalBeliefs;
std::atomic<GuardProtocol::SharedBeliefs*> gShared{&gLocalBeliefs};
// Each set's close, as the handlers write it: filled once, before they are installed.
char gCloses[GuardProtocol::kMaxSets][GuardProtocol::kMaxCommand];
std::size_t gCloseSizes[GuardProtocol::kMaxSets];
std::atomic<std::size_t> gSetCount{0};
std::atomic<int> gLampFd{-1};
std::atomic<bool> gFired{false};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gPrevious[std::size(kCrashSignals)];

// Async-signal-safe only: the process is broken, and the one thing left to do is the
// close, before the signal ends it as it would have (core dump and exit status included).
void OnCrash(int number) {
    const int savedErrno = errno;
    GuardProtocol::SharedBeliefs* shared = gShared.load(std::memory_order_acquire);
    const int lamp = gLampFd.load(std::memory_order_acquire);
    if (!gFired.exchange(true) && lamp >= 0) {
        // The choice the guard would make (GuardProtocol::CloseFor), without allocating.
        char bytes[GuardProtocol::kMaxSets * GuardProtocol::kMaxCommand];
        std::size_t size = 0;
        std::uint32_t sets = 0;
        const std::size_t count = gSetCount.load(std::memory_order_acquire);
        const int inUse = shared->modelInUse.load(std::memory_order_acquire);
        for (std::size_t set = 0; set < count; ++set) {
            const auto belief =
                GuardProtocol::Belief(shared->beliefs[set].load(std::memory_order_acquire));
            if (belief == GuardProtocol::Belief::Open ||
                (belief == GuardProtocol::Belief::Unknown && int(set) == inUse)) {
                std::memcpy(bytes + size, gCloses[set], gCloseSizes[set]);
                size += gCloseSizes[set];
                sets |= std::uint32_t{1} << set;
            }
        }
        if (size > 0) {
            // A lamp that stopped reading gets the close next, not after its backlog.
            ::tcflush(lamp, TCOFLUSH);
            const ssize_t n = ::write(lamp, bytes, size);
            // Only a whole close spares the guard its own: a part of one closes nothing.
            if (n == static_cast<ssize_t>(size)) {
                shared->crashClosed.fetch_or(sets, std::memory_order_release);
                for (std::size_t set = 0; set < count; ++set) {
                    if ((sets >> set) & 1) {
                        shared->beliefs[set].store(std::uint8_t(GuardProtocol::Belief::Closed),
                                                   std::memory_order_release);
                    }
                }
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
    int page = -1;  // the beliefs' page, kept for a guard started again
    pid_t pid = 0;
    std::unique_ptr<QSocketNotifier> hangUp;
    std::unique_ptr<QSocketNotifier> room;
    QString error;
    std::function<void(const QString&)> onLost;
    bool goodbye = false;

    Message setup;
    std::string device;
    QString deviceName;  // what device was made of, so a write's tell converts nothing
    std::uint32_t image = 0;

    // What a full socket held back: only the latest of each kind counts.
    bool setupOwed = false;
    bool lampOwed = false;
    int lampDuplicate = -1;  // with lampOwed: the descriptor to pass, -1 for LampClosed
    bool valvesOwed = false;
    std::string session;
    bool sessionOwed = false;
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
        if (ok && valvesOwed) {
            Message m;
            m.kind = Kind::Valves;
            m.device = device;
            m.image = image;
            if ((ok = Send(m))) {
                valvesOwed = false;
            }
        }
        if (ok && sessionOwed) {
            Message m;
            m.kind = Kind::Session;
            m.session = session;
            if ((ok = Send(m))) {
                sessionOwed = false;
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

    // The page of beliefs, shared with the guard: its descriptor for the spawn, or -1 when
    // there is none (the beliefs then stay in this process, for the crash handlers).
    int MapBeliefs() {
        if (page >= 0) {
            return page;
        }
        int fd = ::memfd_create("zelk-guard beliefs", MFD_CLOEXEC);
        // Above the numbers the spawn puts the socket and the page at, so that neither
        // overwrites the other on its way there.
        if (fd >= 0 && fd <= GuardProtocol::kBeliefsFd) {
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, GuardProtocol::kBeliefsFd + 1);
            ::close(fd);
            fd = moved;
        }
        if (fd < 0 || ::ftruncate(fd, sizeof(GuardProtocol::SharedBeliefs)) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return -1;
        }
        void* mapped = ::mmap(nullptr, sizeof(GuardProtocol::SharedBeliefs), PROT_READ | PROT_WRITE,
                              MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            ::close(fd);
            return -1;
        }
        // A fresh page reads as zeros: the set in use 0, every shutter Unknown, as at start.
        gShared.store(new (mapped) GuardProtocol::SharedBeliefs, std::memory_order_release);
        page = fd;
        return page;
    }

    void DropDuplicate() {
        if (lampDuplicate >= 0) {
            ::close(lampDuplicate);
        }
        lampDuplicate = -1;
    }

    void Close() {
        hangUp.reset();
        room.reset();
        if (sock >= 0) {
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
    // The crash handlers' table, and the beliefs they and the guard read, before either can
    // run: a crash handler needs no guard.
    if (!gFired.load() && gSetCount.load() == 0) {
        for (std::size_t set = 0; set < m.closeCommands.size(); ++set) {
            gCloseSizes[set] = m.closeCommands[set].size();
            std::memcpy(gCloses[set], m.closeCommands[set].data(), gCloseSizes[set]);
        }
        gSetCount.store(m.closeCommands.size(), std::memory_order_release);
    }
    const int page = state->MapBeliefs();
    gShared.load()->modelInUse.store(std::uint8_t(m.modelInUse), std::memory_order_release);
    ProtectThisThread();
    InstallCrashHandlers();

    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        state->error =
            QStringLiteral("cannot start %1: socketpair: %2").arg(program, SystemError(errno));
        return false;
    }
    // The descriptor the guard finds its socket at is taken by dup2 in the child; one that
    // is already that number would keep its close-on-exec flag.
    // The same for the page, which must not sit on the socket's number either.
    for (int* fd : {&ends[1]}) {
        if (*fd <= GuardProtocol::kBeliefsFd) {
            const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, GuardProtocol::kBeliefsFd + 1);
            ::close(*fd);
            *fd = moved;
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], GuardProtocol::kSocketFd);
    if (page >= 0) {
        posix_spawn_file_actions_adddup2(&actions, page, GuardProtocol::kBeliefsFd);
    }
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
    state->setupOwed = true;
    // A guard started again hears which run it guards.
    state->sessionOwed = !state->session.empty();
    state->Flush();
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
    gShared.load()->modelInUse.store(std::uint8_t(set), std::memory_order_release);
}

void CShutterGuard::Shutter(int set, Belief belief) {
    if (set < 0 || set >= int(GuardProtocol::kMaxSets)) {
        return;
    }
    gShared.load()->beliefs[set].store(std::uint8_t(belief), std::memory_order_release);
}

void CShutterGuard::Valves(const QString& device, std::uint32_t image) {
    if (!state->setup.valvesOffAtExit) {
        return;
    }
    // Each port write tells the guard; the card's name changes only at RUN.
    if (device != state->deviceName) {
        state->deviceName = device;
        state->device = device.toUtf8().left(255).toStdString();
    }
    state->image = image;
    state->valvesOwed = true;
    state->Flush();
}

void CShutterGuard::Session(const QString& id) {
    state->session = id.toUtf8().left(GuardProtocol::kMaxSession).toStdString();
    state->sessionOwed = true;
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

// zelk-guard: started by zelk-lite, it holds its own descriptor of the lamp's tty and the
// program's beliefs about the shutters, and when the program ends without saying goodbye
// (kill -9, a crash, the out-of-memory killer) it sends the close of every shutter still
// believed open, writes the valves off when the bench asks for that, and says so on
// stderr and in the run record.
#include <comedilib.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "controls/JsonText.h"
#include "guard/GuardProtocol.h"

namespace {

using GuardProtocol::Belief;
using GuardProtocol::Kind;
using GuardProtocol::Message;

// A lamp that stopped reading must not hold the guard: the program's own teardown waits
// as long for its last command.
constexpr long long kDrainLimitNs = 500'000'000;
// After SIGTERM (a session ending) the program usually follows within a moment with its
// goodbye; a program that does not is treated as gone.
constexpr long long kTermGraceNs = 2'000'000'000;

long long MonoNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// UTC with microseconds, as the run record writes it: 2024-05-02T09:15:04.123456Z.
std::string Wall() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  now.tv_nsec / 1000);
    return text;
}

// A command as the operator reads it: without its terminator.
std::string Shown(std::string command) {
    while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) {
        command.pop_back();
    }
    return command;
}

// The record's and the simulated card's log files: never a symlink planted at the last
// component, never a device, and a FIFO whose reader is gone refuses at once.
int OpenLog(const std::string& path) {
    const int fd = ::open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "zelk-guard: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        std::fprintf(stderr, "zelk-guard: %s is not a regular file or a FIFO\n", path.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

// One line in one write: a reader never sees half of it, or the guard's line cut into
// the program's.
void AppendLine(const std::string& path, const std::string& line) {
    const int fd = OpenLog(path);
    if (fd < 0) {
        return;
    }
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n != static_cast<ssize_t>(line.size())) {
        std::fprintf(stderr, "zelk-guard: cannot write to %s: %s\n", path.c_str(),
                     n < 0 ? std::strerror(errno) : "written in part");
    }
    ::close(fd);
}

void MakeFolders(const std::string& folder) {
    for (std::size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            ::mkdir(folder.substr(0, i).c_str(), 0755);
        }
    }
}

// The simulated card's name as its log writes it: everything but letters, digits and
// "-._~" percent-encoded.
std::string PercentEncoded(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

std::string Bits(std::uint8_t bits) {
    std::string out;
    for (int b = 0; b < 8; ++b) {
        out += (bits >> b) & 1 ? '1' : '0';
    }
    return out;
}

// "DevN" is comedi's /dev/comedi(N-1); anything else is no comedi card.
std::string ComediPath(const std::string& device) {
    if (device.size() < 4 || device.compare(0, 3, "Dev") != 0 || device.size() > 6) {
        return {};
    }
    int n = 0;
    for (std::size_t i = 3; i < device.size(); ++i) {
        if (device[i] < '0' || device[i] > '9') {
            return {};
        }
        n = n * 10 + (device[i] - '0');
    }
    if (n < 1 || n > 256) {
        return {};
    }
    return "/dev/comedi" + std::to_string(n - 1);
}

class Guard {
public:
    // Reads what the socket holds; false once the program has hung up or said goodbye.
    bool Read(int sock) {
        for (;;) {
            char buffer[GuardProtocol::kMaxMessage + 1];
            iovec io{buffer, sizeof buffer};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
            msghdr header{};
            header.msg_iov = &io;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(sock, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                return true;
            }
            if (n <= 0) {
                return false;
            }
            int passed = -1;
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (std::size_t i = 0; i < count; ++i) {
                        int fd = -1;
                        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                        if (passed < 0) {
                            passed = fd;
                        } else {
                            ::close(fd);
                        }
                    }
                }
            }
            const auto message =
                (header.msg_flags & MSG_TRUNC) == 0
                    ? GuardProtocol::Decode(std::string_view(buffer, static_cast<std::size_t>(n)))
                    : std::nullopt;
            if (!message || message->kind != Kind::LampOpened) {
                if (passed >= 0) {
                    ::close(passed);
                }
            }
            if (message && !Take(*message, passed)) {
                return false;
            }
        }
    }

    // The page the program writes its beliefs to, when it gave one.
    void MapBeliefs() {
        struct stat st {};
        if (::fstat(GuardProtocol::kBeliefsFd, &st) != 0 ||
            st.st_size < off_t(sizeof(GuardProtocol::SharedBeliefs))) {
            return;
        }
        void* mapped = ::mmap(nullptr, sizeof(GuardProtocol::SharedBeliefs), PROT_READ, MAP_SHARED,
                              GuardProtocol::kBeliefsFd, 0);
        if (mapped != MAP_FAILED) {
            shared = static_cast<const GuardProtocol::SharedBeliefs*>(mapped);
        }
    }

    // The program is gone without its goodbye.
    void Act() {
        if (shared != nullptr) {
            // What the program last believed, a crash handler's closes included.
            modelInUse = shared->modelInUse.load(std::memory_order_acquire);
            beliefs.assign(setup.closeCommands.size(), Belief::Unknown);
            for (std::size_t set = 0; set < beliefs.size(); ++set) {
                beliefs[set] = Belief(shared->beliefs[set].load(std::memory_order_acquire));
            }
        }
        const GuardProtocol::Close close =
            GuardProtocol::CloseFor(setup.closeCommands, beliefs, modelInUse);
        std::string problem;
        bool sent = false;
        if (!close.bytes.empty()) {
            problem = lamp < 0 ? "the lamp's port was not open" : SendToLamp(close.bytes);
            sent = problem.empty();
        }
        const bool valvesOff = setup.valvesOffAtExit && !device.empty() && ValvesOff();
        // What a crash handler sent before the program died: on record too.
        std::vector<std::string> crashSent;
        const std::uint32_t crashSets =
            shared != nullptr ? shared->crashClosed.load(std::memory_order_acquire) : 0;
        for (std::size_t set = 0; set < setup.closeCommands.size(); ++set) {
            if ((crashSets >> set) & 1) {
                crashSent.push_back(Shown(setup.closeCommands[set]));
            }
        }
        if (close.bytes.empty() && !valvesOff && crashSent.empty()) {
            return;
        }
        const std::string wall = Wall();
        const long long mono = MonoNs();
        std::string commands;
        for (const std::string& c : close.commands) {
            commands += (commands.empty() ? "" : " ") + Shown(c);
        }
        std::string crashCommands;
        for (const std::string& c : crashSent) {
            crashCommands += (crashCommands.empty() ? "" : " ") + c;
        }
        std::string said;
        if (close.bytes.empty() && !crashSent.empty()) {
            said = "zelk-guard: the program crashed; its crash handler sent " + crashCommands;
        } else if (close.bytes.empty()) {
            said = "zelk-guard: the program ended abnormally with the shutter closed";
        } else if (sent) {
            said = "zelk-guard: the program ended without closing the shutter; the guard sent " +
                   commands;
        } else {
            said =
                "zelk-guard: the program ended without closing the shutter; the guard could "
                "not send " +
                commands + " (" + problem + ")";
        }
        if (valvesOff) {
            said += "; the valves on " + PercentEncoded(device) + " were written off";
        }
        std::fprintf(stderr, "%s at %s\n", said.c_str(), wall.c_str());
        if (setup.recordFolder.empty()) {
            return;
        }
        std::string line = "{\"event\":\"guard\",\"mono_ns\":" + std::to_string(mono) +
                           ",\"wall\":\"" + wall + "\",\"fault\":";
        JsonText::AppendLatin1(
            line, !close.bytes.empty() ? "the program ended without closing the shutter"
                  : !crashSent.empty() ? "the program crashed; its crash handler closed "
                                         "the shutter"
                                       : "the program ended abnormally");
        line += ",\"sent\":[";
        for (std::size_t i = 0; sent && i < close.commands.size(); ++i) {
            line += i ? "," : "";
            JsonText::AppendLatin1(line, Shown(close.commands[i]));
        }
        line += ']';
        if (!crashSent.empty()) {
            line += ",\"crash_sent\":[";
            for (std::size_t i = 0; i < crashSent.size(); ++i) {
                line += i ? "," : "";
                JsonText::AppendLatin1(line, crashSent[i]);
            }
            line += ']';
        }
        if (!problem.empty()) {
            line += ",\"error\":";
            JsonText::AppendLatin1(line, problem);
        }
        if (valvesOff) {
            line += ",\"valves_off\":";
            JsonText::AppendLatin1(line, device);
        }
        if (!session.empty()) {
            line += ",\"run\":";
            JsonText::AppendLatin1(line, session);
        }
        line += "}\n";
        tm local{};
        const time_t seconds = time(nullptr);
        localtime_r(&seconds, &local);
        char day[64];
        std::snprintf(day, sizeof day, "/%04d-%02d-%02d.jsonl", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday);
        MakeFolders(setup.recordFolder);
        AppendLine(setup.recordFolder + day, line);
    }

private:
    bool Take(const Message& m, int passed) {
        switch (m.kind) {
            case Kind::Setup:
                setup = m;
                modelInUse = m.modelInUse;
                break;
            case Kind::State:
                modelInUse = m.modelInUse;
                beliefs = m.beliefs;
                break;
            case Kind::LampOpened:
                DropLamp();
                lamp = passed;
                break;
            case Kind::LampClosed:
                DropLamp();
                break;
            case Kind::Valves:
                device = m.device;
                image = m.image;
                break;
            case Kind::Session:
                session = m.session;
                break;
            case Kind::Closed:
                beliefs.resize(std::max(beliefs.size(), setup.closeCommands.size()),
                               Belief::Unknown);
                for (std::size_t s = 0; s < beliefs.size() && s < GuardProtocol::kMaxSets; ++s) {
                    if ((m.closedSets >> s) & 1) {
                        beliefs[s] = Belief::Closed;
                    }
                }
                break;
            case Kind::Goodbye:
                said = true;
                return false;
        }
        return true;
    }

    void DropLamp() {
        if (lamp >= 0) {
            ::close(lamp);
        }
        lamp = -1;
    }

    // "" when the bytes went out, else why not.
    std::string SendToLamp(const std::string& bytes) {
        // The lamp may have stopped reading with a queue of old commands before it: the
        // close must be the next thing it reads.
        ::tcflush(lamp, TCOFLUSH);
        const long long deadline = MonoNs() + kDrainLimitNs;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(lamp, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return std::strerror(errno);
            }
            const long long left = deadline - MonoNs();
            if (left <= 0) {
                return "the lamp's port took no more bytes";
            }
            pollfd p{lamp, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left / 1'000'000) + 1);
        }
        // Closing the descriptor (the guard's exit) may throw away what the port has not
        // sent yet.
        int queued = 0;
        while (::ioctl(lamp, TIOCOUTQ, &queued) == 0 && queued > 0 && MonoNs() < deadline) {
            const timespec pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
        }
        return {};
    }

    // Every port off, as the program's own end would have left them.
    bool ValvesOff() {
        const char* sim = std::getenv("ZELK_DAQ_SIM");
        if (device.compare(0, 3, "Sim") == 0 || (sim && std::string_view(sim) == "1")) {
            // The simulated card lived in the program: its log is where the writes show.
            const char* log = std::getenv("ZELK_DAQ_SIM_LOG");
            std::uint8_t ports[4];
            for (int p = 0; p < 4; ++p) {
                ports[p] = static_cast<std::uint8_t>(image >> (8 * p));
            }
            std::string lines;
            for (int p = 0; p < 4; ++p) {
                ports[p] = 0;
                lines += "t_ns=" + std::to_string(MonoNs()) + " dev=" + PercentEncoded(device) +
                         " port=" + std::to_string(p) + " lines=" + Bits(0) + " image=";
                for (const std::uint8_t bits : ports) {
                    lines += '[' + Bits(bits) + ']';
                }
                lines += '\n';
            }
            if (log && *log) {
                AppendLine(log, lines);
            }
            return true;
        }
        const std::string path = ComediPath(device);
        if (path.empty()) {
            return false;
        }
        comedi_t* card = comedi_open(path.c_str());
        if (!card) {
            std::fprintf(stderr, "zelk-guard: cannot open %s: %s\n", path.c_str(),
                         comedi_strerror(comedi_errno()));
            return false;
        }
        const int subdevice = comedi_find_subdevice_by_type(card, COMEDI_SUBD_DIO, 0);
        bool ok = subdevice >= 0;
        for (unsigned p = 0; ok && p < 4; ++p) {
            unsigned int bits = 0;
            ok = comedi_dio_bitfield2(card, static_cast<unsigned>(subdevice), 0xFF, &bits, 8 * p) >=
                 0;
        }
        if (!ok) {
            std::fprintf(stderr, "zelk-guard: cannot write the valves off on %s: %s\n",
                         path.c_str(), comedi_strerror(comedi_errno()));
        }
        comedi_close(card);
        return ok;
    }

public:
    bool said = false;

private:
    Message setup;
    const GuardProtocol::SharedBeliefs* shared = nullptr;
    std::vector<Belief> beliefs;
    int modelInUse = 0;
    int lamp = -1;
    std::string device;
    std::uint32_t image = 0;
    std::string session;  // the record's run or manual session, "" before the first
};

int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Every descriptor but the standard three and the socket.
void CloseInheritedDescriptors(int socket) {
    static_assert(GuardProtocol::kBeliefsFd == GuardProtocol::kSocketFd + 1);
    if (::syscall(SYS_close_range, unsigned(GuardProtocol::kBeliefsFd) + 1, ~0U, 0) == 0) {
        for (int fd = 3; fd < socket; ++fd) {
            ::close(fd);
        }
        return;
    }
    // A kernel before close_range (5.9): what /proc says is open.
    std::vector<int> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != socket && fd != GuardProtocol::kBeliefsFd && fd != ::dirfd(dir)) {
                open.push_back(fd);
            }
        }
        ::closedir(dir);
    }
    for (const int fd : open) {
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr,
                     "%s takes no arguments: zelk-lite starts it, with its socket on "
                     "descriptor %d.\n",
                     argv[0], GuardProtocol::kSocketFd);
        return 2;
    }
    const int sock = GuardProtocol::kSocketFd;
    int type = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) {
        std::fprintf(stderr, "zelk-guard: descriptor %d is not zelk-lite's socket\n", sock);
        return 2;
    }
    // Whatever else the program had open and did not mark close-on-exec (another
    // instrument's tty, a terminal's far end, a card) is not the guard's: held here, it
    // would keep a device from hanging up or being opened again after the program has let
    // go of it.
    CloseInheritedDescriptors(sock);
    // Ctrl-C and a closed terminal are for the program, which closes the shutter itself;
    // the guard stays to see that it did.
    ::setsid();
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    const int termFd = ::signalfd(-1, &term, SFD_NONBLOCK | SFD_CLOEXEC);
    // The program starts the guard with these held back; one that came meanwhile is
    // dropped now that it is ignored, and SIGTERM stays for the signalfd.
    ::sigprocmask(SIG_SETMASK, &term, nullptr);
    // The program's end, also when something it started still holds its socket.
    const pid_t parent = ::getppid();
    const int parentFd = parent > 1 ? PidFd(parent) : -1;

    Guard guard;
    guard.MapBeliefs();
    long long termDeadline = -1;
    bool running = true;
    while (running) {
        pollfd watched[3] = {{sock, POLLIN, 0}, {termFd, POLLIN, 0}, {parentFd, POLLIN, 0}};
        int timeout = -1;
        if (termDeadline >= 0) {
            const long long left = termDeadline - MonoNs();
            if (left <= 0) {
                break;
            }
            timeout = static_cast<int>(left / 1'000'000) + 1;
        }
        if (::poll(watched, 3, timeout) < 0 && errno != EINTR) {
            break;
        }
        if (watched[0].revents) {
            running = guard.Read(sock);
        }
        if (watched[1].revents) {
            signalfd_siginfo info{};
            while (::read(termFd, &info, sizeof info) == sizeof info) {
            }
            if (termDeadline < 0) {
                termDeadline = MonoNs() + kTermGraceNs;
            }
        }
        if (running && watched[2].revents) {
            // What the program sent before it went (a crash handler's note) comes first.
            running = guard.Read(sock) && false;
        }
    }
    if (!guard.said) {
        guard.Act();
    }
    return 0;
}

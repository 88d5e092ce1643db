#include "platform/CSignalWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// The pipe's write end, for the handler: an atomic int is safe to read in a signal handler.
std::atomic<int> handlerFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

QString SystemError(const char* call) {
    return QStringLiteral("%1: %2").arg(QLatin1String(call),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

CSignalWatcher::CSignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    int fds[2] = {-1, -1};
    if (handlerFd.load() >= 0) {
        error = QStringLiteral("signals are watched already");
        return;
    }
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = SystemError("pipe2");
        return;
    }
    readFd = fds[0];
    writeFd = fds[1];
    notifier = new QSocketNotifier(readFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CSignalWatcher::ReadCaught);
    handlerFd = writeFd;

    struct sigaction action {};
    action.sa_handler = &CSignalWatcher::OnSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls elsewhere (a serial read, a file write) carry on.
    action.sa_flags = SA_RESTART;
    for (const int number : signalNumbers) {
        struct sigaction before {};
        if (::sigaction(number, &action, &before) != 0) {
            error = SystemError("sigaction");
            continue;
        }
        previous.emplace_back(number, before);
    }
}

CSignalWatcher::~CSignalWatcher() {
    for (const auto& [number, before] : previous) {
        ::sigaction(number, &before, nullptr);
    }
    if (writeFd >= 0) {
        handlerFd = -1;
        ::close(writeFd);
    }
    delete notifier;
    if (readFd >= 0) {
        ::close(readFd);
    }
}

void CSignalWatcher::OnSignal(int signalNumber) {
    // Only what is safe in a handler: one byte into the pipe. A full pipe already holds a
    // signal that the event loop has yet to read, so one more may be dropped.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    const int fd = handlerFd.load();
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void CSignalWatcher::ReadCaught() {
    unsigned char bytes[16];
    ssize_t n = 0;
    while ((n = ::read(readFd, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            emit caught(bytes[i]);
        }
    }
}

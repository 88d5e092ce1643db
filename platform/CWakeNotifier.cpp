/*
 * Wake adds one to an eventfd counter, which makes the owning thread's event loop call OnReadable;
 * that empties the counter and runs the handler.
 */
#include "platform/CWakeNotifier.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <cstring>

CWakeNotifier::CWakeNotifier(std::function<void()> handler, QObject* parent)
    : QObject(parent), fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), onWake(std::move(handler)) {
    if (fd < 0) {
        qFatal("eventfd failed: %s", std::strerror(errno));
    }
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CWakeNotifier::OnReadable);
}

CWakeNotifier::~CWakeNotifier() {
    // Deleted before the close, so that it never watches a closed descriptor.
    delete notifier;
    ::close(fd);
}

void CWakeNotifier::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void CWakeNotifier::OnReadable() {
    std::uint64_t count = 0;
    // Three wakes are read as one count of 3. Reading before the handler keeps a wake that arrives
    // during it for another turn.
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
    if (onWake) {
        onWake();
    }
}

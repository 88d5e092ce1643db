#include "platform/CBenchDispatcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

QString SystemWords(const char* call) {
    return QStringLiteral("%1: %2").arg(QLatin1String(call),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

CBenchDispatcher::CBenchDispatcher(QObject* parent) : QAbstractEventDispatcher(parent) {
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        fault = SystemWords("epoll_create1");
        return;
    }
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        fault = SystemWords("eventfd");
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeFd;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event) != 0) {
        fault = SystemWords("epoll_ctl");
    }
    // The serial links and the bench's own descriptors are a handful.
    watches.reserve(16);
    timers.reserve(8);
}

CBenchDispatcher::~CBenchDispatcher() {
    if (wakeFd >= 0) {
        ::close(wakeFd);
    }
    if (epollFd >= 0) {
        ::close(epollFd);
    }
}

CBenchDispatcher::Watch* CBenchDispatcher::WatchOf(int fd) {
    const auto it =
        std::find_if(watches.begin(), watches.end(), [fd](const Watch& w) { return w.fd == fd; });
    return it == watches.end() ? nullptr : &*it;
}

void CBenchDispatcher::UpdateEpoll(const Watch& watch, bool added) {
    std::uint32_t wanted = 0;
    wanted |= watch.notifiers[QSocketNotifier::Read] != nullptr ? EPOLLIN : 0u;
    wanted |= watch.notifiers[QSocketNotifier::Write] != nullptr ? EPOLLOUT : 0u;
    wanted |= watch.notifiers[QSocketNotifier::Exception] != nullptr ? EPOLLPRI : 0u;
    epoll_event event{};
    event.events = wanted;
    event.data.fd = watch.fd;
    const int op = added ? EPOLL_CTL_ADD : wanted == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (::epoll_ctl(epollFd, op, watch.fd, &event) != 0 && op != EPOLL_CTL_DEL) {
        // A regular file has no readiness to wait for; Qt's own loop would call it ready
        // for ever, which no notifier on the bench relies on.
        qWarning("bench event loop: cannot watch descriptor %d: %s", watch.fd,
                 std::strerror(errno));
    }
}

void CBenchDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    const int fd = int(notifier->socket());
    Watch* watch = WatchOf(fd);
    const bool added = watch == nullptr;
    if (added) {
        watches.push_back(Watch{fd, {}});
        watch = &watches.back();
    }
    watch->notifiers[notifier->type()] = notifier;
    UpdateEpoll(*watch, added);
}

void CBenchDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    Watch* watch = WatchOf(int(notifier->socket()));
    if (watch == nullptr || watch->notifiers[notifier->type()] != notifier) {
        return;
    }
    watch->notifiers[notifier->type()] = nullptr;
    UpdateEpoll(*watch, false);
    if (std::all_of(std::begin(watch->notifiers), std::end(watch->notifiers),
                    [](QSocketNotifier* n) { return n == nullptr; })) {
        watches.erase(watches.begin() + (watch - watches.data()));
    }
}

void CBenchDispatcher::Activate(int fd, int type) {
    // Looked up afresh: the handler of another type of the same descriptor may have
    // closed the port and taken its notifiers away.
    const Watch* watch = WatchOf(fd);
    if (watch == nullptr || watch->notifiers[type] == nullptr) {
        return;
    }
    // Straight to the notifier, not through the application's notify(): a QApplication's
    // looks at the keyboard's modifiers and the event filters for every event, which is a
    // tenth of a step's time, and no filter on the bench has a use for a socket's readiness.
    QEvent event(QEvent::SockAct);
    static_cast<QObject*>(watch->notifiers[type])->event(&event);
}

void CBenchDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                     QObject* object) {
    const auto every = std::chrono::milliseconds(interval);
    timers.push_back(Timer{timerId, every, timerType, object, Clock::now() + every});
}

bool CBenchDispatcher::unregisterTimer(int timerId) {
    return std::erase_if(timers, [timerId](const Timer& t) { return t.id == timerId; }) > 0;
}

bool CBenchDispatcher::unregisterTimers(QObject* object) {
    return std::erase_if(timers, [object](const Timer& t) { return t.object == object; }) > 0;
}

QList<QAbstractEventDispatcher::TimerInfo> CBenchDispatcher::registeredTimers(
    QObject* object) const {
    QList<TimerInfo> list;
    for (const Timer& t : timers) {
        if (t.object == object) {
            list.append(TimerInfo(t.id, int(t.interval.count()), t.type));
        }
    }
    return list;
}

int CBenchDispatcher::remainingTime(int timerId) {
    const auto it = std::find_if(timers.begin(), timers.end(),
                                 [timerId](const Timer& t) { return t.id == timerId; });
    if (it == timers.end()) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(it->due - Clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

int CBenchDispatcher::TimerWaitMs(Clock::time_point now) const {
    if (timers.empty()) {
        return -1;
    }
    const auto earliest =
        std::min_element(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) {
            return a.due < b.due;
        })->due;
    // Rounded up: a Qt timer never fires early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - now);
    return int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 24 * 3600 * 1000));
}

bool CBenchDispatcher::FireDueTimers() {
    bool fired = false;
    const Clock::time_point now = Clock::now();
    // By id, each looked up afresh: an event handler may kill or start any timer.
    int dueIds[8];
    std::size_t count = 0;
    for (const Timer& t : timers) {
        if (t.due <= now && count < std::size(dueIds)) {
            dueIds[count++] = t.id;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto it = std::find_if(timers.begin(), timers.end(),
                                     [id = dueIds[i]](const Timer& t) { return t.id == id; });
        if (it == timers.end()) {
            continue;
        }
        it->due += it->interval;
        if (it->due <= now) {
            // Fallen behind (a long step): no burst of catch-up events.
            it->due = now + it->interval;
        }
        QTimerEvent event(it->id);
        QCoreApplication::sendEvent(it->object, &event);
        fired = true;
    }
    return fired;
}

bool CBenchDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    interrupted.store(false, std::memory_order_relaxed);
    emit awake();
    bool worked = false;
    if (!sentPostedOnce) {
        sentPostedOnce = true;
        // Acquires what was posted before the thread started, as the wake-up below does.
        [[maybe_unused]] const bool pending = wakePending.load(std::memory_order_acquire);
        QCoreApplication::sendPostedEvents();
        worked = true;
    }
    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents) &&
                         !interrupted.load(std::memory_order_relaxed);
    int timeout = 0;
    if (mayWait) {
        timeout = TimerWaitMs(Clock::now());
        emit aboutToBlock();
    }
    epoll_event ready[16];
    int n = ::epoll_wait(epollFd, ready, int(std::size(ready)), timeout);
    if (n < 0) {
        n = 0;  // EINTR: a signal for another part of the program; the loop turns again
    }
    bool posted = false;
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.fd != wakeFd) {
            continue;
        }
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
        // Cleared after the read and before the events are sent: a post after this
        // point writes again, and one before it is among the events sent below. An
        // exchange, not a store: it acquires what the posting threads released with their
        // wake-up, which is how ThreadSanitizer sees a posted event handed over (it cannot
        // see through Qt's own lock on the event queue).
        wakePending.exchange(false, std::memory_order_acq_rel);
        posted = true;
    }
    if (posted) {
        QCoreApplication::sendPostedEvents();
        worked = true;
    }
    if (!flags.testFlag(QEventLoop::ExcludeSocketNotifiers)) {
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            const std::uint32_t got = ready[i].events;
            if (fd == wakeFd) {
                continue;
            }
            // A hung-up or failed descriptor wakes its readers and writers, as poll() does:
            // that is how QSerialPort learns that a link went away.
            if ((got & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
                Activate(fd, QSocketNotifier::Read);
            }
            if ((got & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) {
                Activate(fd, QSocketNotifier::Write);
            }
            if ((got & EPOLLPRI) != 0) {
                Activate(fd, QSocketNotifier::Exception);
            }
            worked = true;
        }
    }
    if (!flags.testFlag(QEventLoop::X11ExcludeTimers) && !timers.empty()) {
        worked = FireDueTimers() || worked;
    }
    return worked;
}

void CBenchDispatcher::wakeUp() {
    if (!wakePending.exchange(true, std::memory_order_acq_rel)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
}

void CBenchDispatcher::interrupt() {
    interrupted.store(true, std::memory_order_relaxed);
    wakeUp();
}

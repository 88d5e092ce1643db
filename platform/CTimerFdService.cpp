#include "platform/CTimerFdService.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <cstring>

CTimerFdService::CTimerFdService(std::chrono::nanoseconds lead, QObject* parent)
    : QObject(parent), lead(lead) {
    fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        // The bench thread reads this and refuses to start the bench on it.
        createFault =
            QStringLiteral("timerfd_create: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CTimerFdService::OnExpired);
}

CTimerFdService::~CTimerFdService() {
    delete notifier;
    if (fd >= 0) {
        ::close(fd);
    }
}

CTimerService::TimerId CTimerFdService::ArmAt(TimePoint deadline, Callback callback) {
    const TimerId id = queue.Add(deadline, std::move(callback));
    Rearm();
    return id;
}

void CTimerFdService::Cancel(TimerId id) {
    queue.Remove(id);
    Rearm();
}

void CTimerFdService::SetLead(std::chrono::nanoseconds to) {
    lead = to;
    expired = true;
    Rearm();
}

void CTimerFdService::OnExpired() {
    // The timerfd has gone off: the Rearm below sets it afresh, which also clears its
    // count and quiets the notifier, so the count is never read.
    expired = true;

    // Only what was armed before this wake-up runs now. A step that re-arms for a deadline
    // already past (it ran longer than its slot) fires on the next turn of the event loop,
    // after what was posted meanwhile: a stop from the window is never starved by a
    // sequence that has fallen behind.
    const TimerId armedBefore = queue.NextId();
    // What falls due within the lead of this wake-up; the thread never sleeps longer than
    // the lead before it turns its event loop again.
    const TimePoint horizon = Clock::now() + lead;
    dispatching = true;
    for (;;) {
        const auto next = queue.Earliest(armedBefore);
        if (!next || *next > horizon) {
            break;
        }
        TimePoint now = Clock::now();
        if (*next > now) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(next->time_since_epoch())
                    .count();
            const timespec at{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            now = Clock::now();
        }
        auto callback = queue.TakeDue(now, armedBefore);
        if (!callback) {
            break;
        }
        (*callback)();
    }
    dispatching = false;
    Rearm();
}

void CTimerFdService::Rearm() {
    // While callbacks run, OnExpired re-arms once at the end instead of per call.
    if (fd < 0 || dispatching) {
        return;
    }
    const std::optional<TimePoint> earliest = queue.Earliest();
    if (!expired && earliest == armedFor) {
        return;
    }
    itimerspec when{};
    if (earliest) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            earliest->time_since_epoch() - lead)
                            .count();
        // A zero value would disarm the timer; a deadline at or before the clock's
        // origin is long past, so the earliest representable instant fires it at once.
        const auto at = ns > 0 ? ns : 1;
        when.it_value.tv_sec = at / 1'000'000'000;
        when.it_value.tv_nsec = at % 1'000'000'000;
    }
    if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr) == 0) {
        armedFor = earliest;
        expired = false;
    } else {
        // The count then stays unread: read it, or the notifier would fire without end.
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd, &expirations, sizeof expirations);
        ReportFault(QStringLiteral("timerfd_settime: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
}

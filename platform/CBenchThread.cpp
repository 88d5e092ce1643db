#include "platform/CBenchThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>
#include <cstring>

#include "platform/CTimerFdService.h"

namespace {

// A shutter close that comes late over-exposes the sample, so the bench thread asks for
// real-time scheduling. A modest priority leaves room for the kernel's own threads; where
// RLIMIT_RTPRIO allows less, that limit is taken.
QString RequestRealtime() {
    int priority = 50;
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(priority) > limit.rlim_cur && limit.rlim_cur > 0) {
        priority = static_cast<int>(limit.rlim_cur);
    }
    sched_param param{};
    param.sched_priority = priority;
    const int error = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
    if (error == 0) {
        return QStringLiteral("bench thread: real-time priority %1").arg(priority);
    }
    return QStringLiteral(
               "bench thread: real-time priority refused (%1), running at normal "
               "priority; timed steps may come a few ms late under load")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

CBenchThread::CBenchThread(QObject* parent)
    : QThread(parent), context(new QObject), wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    setObjectName(QStringLiteral("bench"));
    context->moveToThread(this);
    if (wakeFd < 0) {
        qFatal("eventfd failed: %s", std::strerror(errno));
    }
}

CBenchThread::~CBenchThread() {
    Stop();
    // Requests posted after the stop are dropped with the context.
    delete context;
    ::close(wakeFd);
}

void CBenchThread::Start() {
    if (isRunning()) {
        return;
    }
    start();
    ready.acquire();
}

void CBenchThread::run() {
    {
        schedulingNote = RequestRealtime();
        CTimerFdService localTimers;
        // What was posted before the start is waiting already: the eventfd is readable.
        QSocketNotifier wake(wakeFd, QSocketNotifier::Read);
        connect(&wake, &QSocketNotifier::activated, context, [this] { RunPosted(); });
        timers = &localTimers;
        ready.release();
        exec();
        timers = nullptr;
    }
    finished.release();
}

void CBenchThread::RunPosted() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
    // Only what was posted before this wake-up; what those post runs on the next turn of
    // the event loop, so a due timer is never kept waiting behind a chain of requests.
    std::deque<std::function<void()>> batch;
    {
        const std::lock_guard lock(postedMutex);
        batch.swap(posted);
    }
    for (auto& fn : batch) {
        fn();
    }
}

void CBenchThread::Post(std::function<void()> fn) {
    {
        const std::lock_guard lock(postedMutex);
        posted.push_back(std::move(fn));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void CBenchThread::Call(const std::function<void()>& fn) {
    if (IsCurrent()) {
        fn();
        return;
    }
    // A blocking call into a thread that is not running would never return.
    if (!isRunning()) {
        return;
    }
    std::binary_semaphore done{0};
    Post([&] {
        fn();
        done.release();
    });
    done.acquire();
}

void CBenchThread::Stop() {
    if (!isRunning()) {
        return;
    }
    // Queued behind what was posted, so every request made before the stop still runs.
    Post([this] { exit(0); });
    wait();
    // Everything the thread did is done; said once more in a form ThreadSanitizer sees.
    finished.acquire();
}

CTimerService& CBenchThread::Timers() {
    return *timers.load();
}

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
    const bool known = ::getrlimit(RLIMIT_RTPRIO, &limit) == 0;
    if (known && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(priority) > limit.rlim_cur && limit.rlim_cur > 0) {
        priority = static_cast<int>(limit.rlim_cur);
    }
    sched_param param{};
    param.sched_priority = priority;
    const int error = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
    if (error == 0) {
        return QStringLiteral("bench thread: real-time priority %1").arg(priority);
    }
    QString note = QStringLiteral(
                       "bench thread: real-time priority refused (%1), running at normal "
                       "priority; timed steps may come a few ms late under load.")
                       .arg(QString::fromLocal8Bit(std::strerror(error)));
    if (known && limit.rlim_cur == 0) {
        // The exact line the administrator writes: the operators are in dialout already,
        // for the serial ports; the same line as the package's example file.
        note += QStringLiteral(
            " To allow it, put the line \"@dialout - rtprio 50\" in "
            "/etc/security/limits.d/zelk-lite.conf, and log in again as a member of dialout.");
    } else {
        note += QStringLiteral(
                    " RLIMIT_RTPRIO allows %1, so the system itself refuses it: a container or "
                    "control group without real-time time (cpu.rt_runtime_us).")
                    .arg(!known                            ? QStringLiteral("an unknown priority")
                         : limit.rlim_cur == RLIM_INFINITY ? QStringLiteral("any priority")
                                                           : QString::number(limit.rlim_cur));
    }
    return note;
}

}  // namespace

CBenchThread::CBenchThread(TimerMaker makeTimers, QObject* parent)
    : QThread(parent),
      makeTimers(std::move(makeTimers)),
      context(new QObject),
      wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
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

bool CBenchThread::Start() {
    if (isRunning()) {
        return timers.load() != nullptr;
    }
    start();
    ready.acquire();
    if (!timerFault.isEmpty()) {
        wait();
        return false;
    }
    return true;
}

void CBenchThread::run() {
    {
        schedulingNote = RequestRealtime();
        const std::unique_ptr<CTimerService> localTimers =
            makeTimers ? makeTimers() : std::make_unique<CTimerFdService>();
        timerFault = localTimers != nullptr ? localTimers->Fault()
                                            : QStringLiteral("no timer service was made");
        if (!timerFault.isEmpty()) {
            // Nothing runs on a bench that cannot time its steps; what was posted waits,
            // and Start reports the fault.
            ready.release();
            return;
        }
        // What was posted before the start is waiting already: the eventfd is readable.
        QSocketNotifier wake(wakeFd, QSocketNotifier::Read);
        connect(&wake, &QSocketNotifier::activated, context, [this] { RunPosted(); });
        timers = localTimers.get();
        {
            const std::lock_guard lock(postedMutex);
            takesCalls = true;
        }
        ready.release();
        exec();
        timers = nullptr;
    }
    // A Call that came after the stop's request would wait for a turn that never comes:
    // its caller is let go with fn not run. Plain posts stay for a later start. This is
    // also the thread's last word to Stop, under the lock Stop takes after joining.
    const std::lock_guard lock(postedMutex);
    takesCalls = false;
    for (const Request& r : posted) {
        if (r.done != nullptr) {
            r.done->release();
        }
    }
    std::erase_if(posted, [](const Request& r) { return r.done != nullptr; });
}

void CBenchThread::RunPosted() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
    // Only what was posted before this wake-up; what those post runs on the next turn of
    // the event loop, so a due timer is never kept waiting behind a chain of requests.
    std::deque<Request> batch;
    {
        const std::lock_guard lock(postedMutex);
        batch.swap(posted);
    }
    for (Request& r : batch) {
        r.fn();
        if (r.done != nullptr) {
            r.done->release();
        }
    }
}

void CBenchThread::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void CBenchThread::Post(std::function<void()> fn) {
    {
        const std::lock_guard lock(postedMutex);
        posted.push_back(Request{std::move(fn)});
    }
    Wake();
}

bool CBenchThread::Call(const std::function<void()>& fn) {
    if (IsCurrent()) {
        fn();
        return true;
    }
    std::binary_semaphore done{0};
    bool ran = false;  // written before done is released, read after it is acquired
    {
        const std::lock_guard lock(postedMutex);
        if (!takesCalls) {
            return false;
        }
        posted.push_back(Request{[&] {
                                     fn();
                                     ran = true;
                                 },
                                 &done});
    }
    Wake();
    done.acquire();
    return ran;
}

void CBenchThread::Stop() {
    if (!isRunning()) {
        return;
    }
    // Queued behind what was posted, so every request made before the stop still runs.
    Post([this] { exit(0); });
    wait();
    // Everything the thread did is done; said once more in a form ThreadSanitizer sees.
    const std::lock_guard lock(postedMutex);
}

CTimerService& CBenchThread::Timers() {
    return *timers.load();
}

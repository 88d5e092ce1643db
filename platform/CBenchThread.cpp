#include "platform/CBenchThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>
#include <cstring>

#include "platform/CBenchDispatcher.h"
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

// The stack a step may reach down to: the runner, a driver, the record's line and the
// serial writes below them, with room to spare.
constexpr std::size_t kStackTouched = 256 * 1024;

// Touches the stack below the caller once, so that no step pays for a first page fault
// there, and gives the lowest address touched.
[[gnu::noinline]] std::uintptr_t TouchStack() {
    volatile char below[kStackTouched];
    for (std::size_t at = 0; at < kStackTouched; at += 4096) {
        below[at] = 0;
    }
    return reinterpret_cast<std::uintptr_t>(&below[0]);
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A page the kernel took away (reclaimed, or never yet touched) costs a step a fault of
// 10 µs to some ms. Where the memory-lock limit allows it, the whole program stays in
// memory, now and later. Under a limit, locking later mappings too would make an
// allocation fail once the limit is reached, so then only the bench thread's stack is
// locked, which every step uses.
QString LockMemory() {
    const std::uintptr_t low = TouchStack();
    rlimit limit{};
    const bool known = ::getrlimit(RLIMIT_MEMLOCK, &limit) == 0;
    if (known && limit.rlim_cur == RLIM_INFINITY && !Sanitized()) {
        if (::mlockall(MCL_CURRENT | MCL_FUTURE) == 0) {
            return QStringLiteral("memory locked");
        }
    }
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    char* from = reinterpret_cast<char*>(low & ~(page - 1));
    const std::size_t length = kStackTouched + 2 * page;
    const QString limitText = !known ? QStringLiteral("unknown")
                              : limit.rlim_cur == RLIM_INFINITY
                                  ? QStringLiteral("unlimited (not used under a sanitizer)")
                                  : QStringLiteral("%1 KiB").arg(limit.rlim_cur / 1024);
    if (::mlock(from, length) == 0) {
        return QStringLiteral("stack locked (%1 KiB; the memory-lock limit is %2)")
            .arg(length / 1024)
            .arg(limitText);
    }
    return QStringLiteral("memory not locked (%1; the memory-lock limit is %2)")
        .arg(QString::fromLocal8Bit(std::strerror(errno)), limitText);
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
    // The thread deletes its dispatcher when it ends; a later start gets a new one.
    dispatcherNote.clear();
    if (eventDispatcher() == nullptr) {
        auto* dispatcher = new CBenchDispatcher;
        if (dispatcher->Fault().isEmpty()) {
            setEventDispatcher(dispatcher);
        } else {
            dispatcherNote = QStringLiteral("; Qt's own event loop (%1)").arg(dispatcher->Fault());
            delete dispatcher;
        }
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
        schedulingNote = RequestRealtime() + QStringLiteral("; ") + LockMemory() + dispatcherNote;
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

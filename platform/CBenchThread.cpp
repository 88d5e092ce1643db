#include "platform/CBenchThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <QMetaObject>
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
    return QStringLiteral("bench thread: real-time priority refused (%1), running at normal "
                          "priority; timed steps may come a few ms late under load")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

CBenchThread::CBenchThread(QObject* parent) : QThread(parent), context(new QObject) {
    setObjectName(QStringLiteral("bench"));
    context->moveToThread(this);
}

CBenchThread::~CBenchThread() {
    Stop();
    // Requests posted after the stop are dropped with the context.
    delete context;
}

void CBenchThread::Start() {
    if (isRunning()) {
        return;
    }
    start();
    ready.acquire();
}

void CBenchThread::run() {
    schedulingNote = RequestRealtime();
    CTimerFdService localTimers;
    timers = &localTimers;
    ready.release();
    exec();
    timers = nullptr;
}

void CBenchThread::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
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
    QMetaObject::invokeMethod(context, fn, Qt::BlockingQueuedConnection);
}

void CBenchThread::Stop() {
    if (!isRunning()) {
        return;
    }
    // Queued behind what was posted, so every request made before the stop still runs.
    Post([this] { exit(0); });
    wait();
}

CTimerService& CBenchThread::Timers() { return *timers.load(); }

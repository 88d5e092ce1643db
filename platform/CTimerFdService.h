#pragma once

#include <QObject>

#include "platform/CTimerQueue.h"
#include "platform/CTimerService.h"

class QSocketNotifier;

// The bench's real timer: one timerfd (CLOCK_MONOTONIC, absolute deadlines) watched by the
// owning thread's event loop. QTimer counts whole milliseconds and drifts when re-armed;
// this wakes within microseconds of the deadline, and the device write follows at once on
// the same thread.
class CTimerFdService : public QObject, public CTimerService {
    Q_OBJECT
public:
    // Create it on the thread whose event loop is to run the callbacks.
    explicit CTimerFdService(QObject* parent = nullptr);
    ~CTimerFdService() override;

    bool Valid() const { return fd >= 0; }
    TimePoint Now() const override { return Clock::now(); }
    TimerId ArmAt(TimePoint deadline, Callback callback) override;
    void Cancel(TimerId id) override;
    QString Fault() const override { return createFault; }

private:
    void OnExpired();
    void Rearm();

    int fd = -1;
    QString createFault;
    QSocketNotifier* notifier = nullptr;
    CTimerQueue queue;
    bool dispatching = false;
};

#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Wakes the thread that made it from any other thread, without a lock: an eventfd that
// its event loop watches. The bench thread tells the window this way that a step has
// something for it. A Qt posted event would take the window's event-queue mutex, which
// knows no priority inheritance: a window thread preempted while holding it would hold up
// the real-time step that posts.
class CWakeNotifier : public QObject {
    Q_OBJECT
public:
    // onWake runs on this object's thread, once for any number of wakes since the last.
    explicit CWakeNotifier(std::function<void()> onWake, QObject* parent = nullptr);
    ~CWakeNotifier() override;
    CWakeNotifier(const CWakeNotifier&) = delete;
    CWakeNotifier& operator=(const CWakeNotifier&) = delete;

    // Any thread; one system call, never blocks.
    void Wake();

private:
    void OnReadable();

    int fd;
    QSocketNotifier* notifier;
    std::function<void()> onWake;
};

#pragma once

#include <pthread.h>

// A mutex that lends the waiter's priority to its holder (PTHREAD_PRIO_INHERIT). The
// bench thread runs at real-time priority and the window thread does not: with a plain
// mutex, a window thread preempted while it holds the lock keeps a real-time step waiting
// behind every busy thread of the machine. Held only for a few instructions (a swap, a
// lookup) on either side. Lockable, for std::lock_guard and std::unique_lock.
class CPiMutex {
public:
    CPiMutex();
    ~CPiMutex();
    CPiMutex(const CPiMutex&) = delete;
    CPiMutex& operator=(const CPiMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    pthread_mutex_t mutex;
};

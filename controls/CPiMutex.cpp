#include "controls/CPiMutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A lock that fails is a broken program, not a bench condition: going on would leave
// the rows or the texts unguarded between the two threads.
void Check(int error, const char* what) {
    if (error != 0) {
        std::fprintf(stderr, "CPiMutex: %s failed: %s\n", what, std::strerror(error));
        std::abort();
    }
}

}  // namespace

CPiMutex::CPiMutex() {
    pthread_mutexattr_t attr;
    Check(pthread_mutexattr_init(&attr), "pthread_mutexattr_init");
    Check(pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT), "PTHREAD_PRIO_INHERIT");
    Check(pthread_mutex_init(&mutex, &attr), "pthread_mutex_init");
    pthread_mutexattr_destroy(&attr);
}

CPiMutex::~CPiMutex() {
    pthread_mutex_destroy(&mutex);
}

void CPiMutex::lock() {
    Check(pthread_mutex_lock(&mutex), "pthread_mutex_lock");
}

bool CPiMutex::try_lock() {
    const int error = pthread_mutex_trylock(&mutex);
    if (error == EBUSY) {
        return false;
    }
    Check(error, "pthread_mutex_trylock");
    return true;
}

void CPiMutex::unlock() {
    Check(pthread_mutex_unlock(&mutex), "pthread_mutex_unlock");
}

#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "controls/CPiMutex.h"

// What the bench shows a remote client: a copy the bench thread publishes of its panel
// and run state, read by the gRPC threads without asking the bench anything, and the
// wake-up of every subscription when it changes.
class CRemoteState {
public:
    struct Snapshot {
        bool started = false;  // published once at least
        QString lampModel;
        int lampNumber = 0;
        qint64 longestExposureMs = 0;  // of the chosen model; 0 for none
        bool lampOn = false;
        bool shutterOpen = false;
        qint64 intensity = 0;
        qint64 exposureMs = 0;
        bool lampLinkOpen = false;
        QString valves;
        double input = 0;
        double output = 0;
        double desired = 0;
        bool running = false;
        qint64 currentRow = 0;
        qint64 cycle = 0;
        QString runId;
        bool operator==(const Snapshot&) const = default;
    };

    // Bench thread.
    void Publish(const Snapshot& next);
    Snapshot Read();
    // The count of changes so far; Wait returns once it passes seen, the state stops,
    // or wait is over.
    std::uint64_t Version();
    void Wait(std::uint64_t seen, std::chrono::milliseconds wait);
    // Any thread: something else a subscription shows changed (the lock).
    void Touch();
    void Stop();
    bool Stopped();

private:
    CPiMutex mutex;
    std::condition_variable_any changed;
    Snapshot snapshot;
    std::uint64_t version = 0;
    bool stopped = false;
};

#pragma once

#include <deque>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/CParallelPort.h"

// A parallel port for tests: the status bytes to read are queued (the pedal's line as a
// sequence of samples), and every write is recorded.
class CFakeParallelPort : public CParallelPort {
public:
    int Open() override;
    int Read(quint16 address, quint8& value) override;
    int Write(quint16 address, quint8 value) override;

    // Queues one status read per level: 1 = released (bit 6 high), 0 = pressed. The other
    // lines read high, so only bit 6 can decide.
    void FeedLevels(std::initializer_list<int> levels);

    int openError = 0;
    int readError = 0;     // while non-zero, reads fail with it and consume nothing
    int writeError = 0;    // while non-zero, writes fail with it and are not recorded
    quint8 status = 0xFF;  // read once the queue is empty
    std::deque<quint8> statusQueue;
    int opens = 0;
    int reads = 0;
    std::vector<std::pair<quint16, quint8>> writes;
};

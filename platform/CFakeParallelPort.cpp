/*
 * Stands in for the port in a test: reads are answered from fields the test sets, and writes are
 * recorded.
 */
#include "platform/CFakeParallelPort.h"

#include <cerrno>

int CFakeParallelPort::Open() {
    ++opens;
    return openError;
}

int CFakeParallelPort::Read(quint16 address, quint8& value) {
    // Counted before the error check, so failed reads count too.
    ++reads;
    if (readError != 0) {
        return readError;
    }
    if (address != kLpt1Status) {
        return EINVAL;  // as ppdev answers for a register it does not serve
    }
    if (statusQueue.empty()) {
        value = status;
    } else {
        value = statusQueue.front();
        statusQueue.pop_front();
    }
    return 0;
}

int CFakeParallelPort::Write(quint16 address, quint8 value) {
    if (writeError != 0) {
        return writeError;
    }
    writes.emplace_back(address, value);
    return 0;
}

void CFakeParallelPort::FeedLevels(std::initializer_list<int> levels) {
    for (const int level : levels) {
        // 0xBF is 0xFF without 0x40, so {1, 0} queues 0xFF, then 0xBF.
        statusQueue.push_back(level != 0 ? 0xFF : 0xBF);
    }
}

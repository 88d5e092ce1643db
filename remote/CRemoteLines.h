#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "controls/CPiMutex.h"

// The run record's lines, handed from the record's writer thread to each remote
// subscriber. Each subscriber has a bounded queue of its own: one that reads too slowly
// loses lines, and is told so by a marker line in their place, but never holds up the
// writer, which only appends under a lock held for the copy.
class CRemoteLines {
public:
    static constexpr std::size_t kQueueLines = 4096;

    struct Line {
        std::uint64_t seq = 0;  // from 1, in the order the record wrote them
        std::string text;
    };

    class Reader {
    public:
        explicit Reader(std::size_t capacity) : capacity(capacity) {}
        // The next line, waiting up to wait for one; false when none came or the lines
        // are closed. A marker line stands for lines this reader lost:
        // {"event":"lines lost","lost":N}.
        bool Next(Line* line, std::chrono::milliseconds wait);
        bool Closed();

    private:
        friend class CRemoteLines;
        void Add(std::uint64_t seq, const std::string& text);
        void Close();

        const std::size_t capacity;
        CPiMutex mutex;
        std::condition_variable_any changed;
        std::deque<Line> queue;
        std::uint64_t lost = 0;
        bool closed = false;
    };

    // A reader of every line from now on; it lasts while its holder keeps it.
    std::shared_ptr<Reader> Subscribe(std::size_t capacity = kQueueLines);
    // The record's writer thread: one line as written, in the file's order.
    void Push(const std::string& text);
    // The seq the next line will carry.
    std::uint64_t NextSeq();
    // Every reader wakes and ends; no line is taken after.
    void Close();

private:
    CPiMutex mutex;
    std::vector<std::weak_ptr<Reader>> readers;
    std::uint64_t seq = 0;
    bool closed = false;
};

/*
 * Numbers each line and copies it into the queue of every reader still alive, from which Next
 * takes it on the reader's own thread. A full queue makes Add count the line as lost instead of
 * waiting, and a marker later reports the count. Push and Close take the hub's mutex first and a
 * reader's second; Next takes only the reader's, so a waiting reader does not block Push.
 */
#include "remote/CRemoteLines.h"

#include <algorithm>
#include <mutex>

void CRemoteLines::Reader::Add(std::uint64_t seq, const std::string& text) {
    {
        const std::lock_guard guard(mutex);
        if (queue.size() >= capacity) {
            ++lost;
            return;
        }
        if (lost > 0) {
            // The marker takes the place of the lines it stands for, at their place.
            queue.push_back(
                {seq, "{\"event\":\"lines lost\",\"lost\":" + std::to_string(lost) + "}"});
            lost = 0;
            if (queue.size() >= capacity) {
                lost = 1;
                return;
            }
        }
        queue.push_back({seq, text});
    }
    changed.notify_all();
}

void CRemoteLines::Reader::Close() {
    {
        const std::lock_guard guard(mutex);
        closed = true;
    }
    changed.notify_all();
}

bool CRemoteLines::Reader::Closed() {
    const std::lock_guard guard(mutex);
    return closed && queue.empty();
}

bool CRemoteLines::Reader::Next(Line* line, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, wait, [this] { return !queue.empty() || lost > 0 || closed; });
    // With the queue drained and no new line to bring the marker in, it is made here; seq 0 sets
    // it apart from real lines, which start at 1.
    if (queue.empty() && lost > 0) {
        queue.push_back({0, "{\"event\":\"lines lost\",\"lost\":" + std::to_string(lost) + "}"});
        lost = 0;
    }
    // Lines queued before Close are still handed out first, so false means a timeout or a closed
    // and emptied reader, which Closed tells apart.
    if (queue.empty()) {
        return false;
    }
    *line = std::move(queue.front());
    queue.pop_front();
    return true;
}

std::shared_ptr<CRemoteLines::Reader> CRemoteLines::Subscribe(std::size_t capacity) {
    auto reader = std::make_shared<Reader>(capacity);
    const std::lock_guard guard(mutex);
    if (closed) {
        // A reader that comes after Close starts out closed, so its Next does not wait.
        reader->Close();
    }
    std::erase_if(readers, [](const std::weak_ptr<Reader>& r) { return r.expired(); });
    readers.push_back(reader);
    return reader;
}

void CRemoteLines::Push(const std::string& text) {
    const std::lock_guard guard(mutex);
    if (closed) {
        return;
    }
    // Numbering and delivery share one lock, so each reader gets its lines in rising seq.
    ++seq;
    for (const std::weak_ptr<Reader>& weak : readers) {
        if (const std::shared_ptr<Reader> reader = weak.lock()) {
            reader->Add(seq, text);
        }
    }
}

std::uint64_t CRemoteLines::NextSeq() {
    const std::lock_guard guard(mutex);
    return seq + 1;
}

void CRemoteLines::Close() {
    const std::lock_guard guard(mutex);
    closed = true;
    for (const std::weak_ptr<Reader>& weak : readers) {
        if (const std::shared_ptr<Reader> reader = weak.lock()) {
            reader->Close();
        }
    }
}

/*
 * Keeps each pending timer in two maps that must change together: one ordered by deadline and then
 * id, which holds the callback, and one from id to deadline, from which Remove rebuilds the
 * ordered key. Ids only grow, so equal deadlines come out in arming order, and an id below an
 * earlier NextId marks a timer armed before that moment.
 */
#include "platform/CTimerQueue.h"

CTimerService::TimerId CTimerQueue::Add(CTimerService::TimePoint deadline,
                                        CTimerService::Callback cb) {
    const CTimerService::TimerId id = nextId++;
    byDeadline.emplace(Key{deadline, id}, std::move(cb));
    deadlineOf.emplace(id, deadline);
    return id;
}

void CTimerQueue::Remove(CTimerService::TimerId id) {
    const auto it = deadlineOf.find(id);
    if (it == deadlineOf.end()) {
        return;
    }
    byDeadline.erase(Key{it->second, id});
    deadlineOf.erase(it);
}

std::optional<CTimerService::TimePoint> CTimerQueue::Earliest() const {
    if (byDeadline.empty()) {
        return std::nullopt;
    }
    return byDeadline.begin()->first.first;
}

std::optional<CTimerService::TimePoint> CTimerQueue::Earliest(
    CTimerService::TimerId armedBefore) const {
    // The front may be too new: with deadline 10 under id 7, deadline 20 under id 3 and
    // armedBefore 5, the answer is 20.
    for (const auto& [key, callback] : byDeadline) {
        if (key.second < armedBefore) {
            return key.first;
        }
    }
    return std::nullopt;
}

std::optional<CTimerService::Callback> CTimerQueue::TakeDue(CTimerService::TimePoint now) {
    if (byDeadline.empty() || byDeadline.begin()->first.first > now) {
        return std::nullopt;
    }
    // The timer leaves both maps before its callback reaches the caller, so cancelling its own id
    // then finds nothing.
    auto node = byDeadline.extract(byDeadline.begin());
    deadlineOf.erase(node.key().second);
    return std::move(node.mapped());
}

std::optional<CTimerService::Callback> CTimerQueue::TakeDue(CTimerService::TimePoint now,
                                                            CTimerService::TimerId armedBefore) {
    for (auto it = byDeadline.begin(); it != byDeadline.end() && it->first.first <= now; ++it) {
        if (it->first.second < armedBefore) {
            auto node = byDeadline.extract(it);
            deadlineOf.erase(node.key().second);
            return std::move(node.mapped());
        }
    }
    return std::nullopt;
}

void CTimerQueue::Clear() {
    byDeadline.clear();
    deadlineOf.clear();
}

/*
 * Carries interrupt events from a waiting thread to the window through a bounded, locked inbox.
 * Each step waits on the source without the lock, puts the batch and the loss count in, then
 * pauses if the wait failed.
 */
#include "EventWatch.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Sampler.h"

namespace ktmox::center::scope {

void EventInbox::Put(int32_t board, const std::vector<IntEvent>& events, uint64_t lost) {
    std::lock_guard<std::mutex> hold(lock_);
    if (board != board_) {
        board_ = board;
        overflow_ = 0;
    }
    // The source reports a running total, so it replaces the old one, while overflow_ adds up what
    // the inbox itself dropped.
    sourceLost_ = lost;
    // With 4090 events pending and 10 arriving, room is 6: the first 6 are kept and 4 count as
    // overflow.
    const size_t room = kCapacity - std::min(kCapacity, pending_.size());
    const size_t kept = std::min(room, events.size());
    pending_.insert(pending_.end(), events.begin(), events.begin() + static_cast<std::ptrdiff_t>(kept));
    overflow_ += events.size() - kept;
}

// Hands over events of a former board too; their own board field tells them apart.
uint64_t EventInbox::Take(int32_t board, std::vector<IntEvent>& out) {
    std::lock_guard<std::mutex> hold(lock_);
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return board == board_ ? sourceLost_ + overflow_ : 0;
}

EventWatcher::EventWatcher(EventSource& source, EventInbox& inbox, const EventControl& control)
    : source_(source), inbox_(inbox), control_(control) {
    batch_.reserve(64);
}

void EventWatcher::Step() {
    // Read once, so that the wait and the Put name the same board even if the selection changes
    // meanwhile.
    const int32_t board = control_.board.load(std::memory_order_relaxed);
    batch_.clear();
    const EventWait wait = source_.Wait(board, kEventWaitNs, batch_);
    inbox_.Put(board, batch_, wait.lost);
    if (wait.unsupported) {
        Pause(kUnsupportedRetryNs);
    } else if (wait.error != 0) {
        // The host away, the board absent: tried again as the sampler does.
        Pause(kRetryNs);
    }
}

void EventWatcher::Pause(int64_t ns) {
    const int32_t board = control_.board.load(std::memory_order_relaxed);
    // Sleeps in slices so that a stop or a board change ends a long pause early.
    for (int64_t slept = 0; slept < ns; slept += kStopSliceNs) {
        if (control_.stop.load(std::memory_order_relaxed) || control_.board.load(std::memory_order_relaxed) != board)
            return;
        std::this_thread::sleep_for(std::chrono::nanoseconds(kStopSliceNs));
    }
}

}  // namespace ktmox::center::scope

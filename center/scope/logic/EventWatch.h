// The event thread's side of the scope: a loop that waits for the board's
// interrupt events and leaves them in an inbox the window empties at its frame
// rate. Events are few, so the inbox is a short lock: the thread holds it only to
// put what a wait brought, never while it waits for the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "EventSource.h"

namespace ktmox::center::scope {

// Each wait asks the host for this long at most: a change of board or a stop is
// seen within it.
constexpr int64_t kEventWaitNs = 250000000;
// A host without interrupt events is asked again after this long (a new host may have them).
constexpr int64_t kUnsupportedRetryNs = 5000000000;

struct EventControl {
    std::atomic<int32_t> board{0};
    std::atomic<bool> stop{false};
};

class EventInbox {
public:
    // Events kept for a window that does not take them; more are counted as lost.
    static constexpr size_t kCapacity = 4096;

    // The thread: what a wait for `board` brought, and the board's lost count so far.
    void Put(int32_t board, const std::vector<IntEvent>& events, uint64_t lost);
    // The window: appends the events put since the last call to out; answers the
    // events of `board` lost so far (0 while the thread still waits for another board).
    uint64_t Take(int32_t board, std::vector<IntEvent>& out);

private:
    std::mutex lock_;
    std::vector<IntEvent> pending_;
    int32_t board_ = -1;
    uint64_t sourceLost_ = 0;
    uint64_t overflow_ = 0;
};

class EventWatcher {
public:
    EventWatcher(EventSource& source, EventInbox& inbox, const EventControl& control);
    // One wait for events (or, after an error, one pause before the next try).
    void Step();

private:
    void Pause(int64_t ns);

    EventSource& source_;
    EventInbox& inbox_;
    const EventControl& control_;
    std::vector<IntEvent> batch_;
};

}  // namespace ktmox::center::scope

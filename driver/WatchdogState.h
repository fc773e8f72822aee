// A board's watchdog as the driver keeps it, and what the watchdog needs of the
// platform: a monotonic clock, a timer that expires deadlines, and the event log.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ktmox {

// Names a client connection; the platform numbers them from 1. Requests that come
// from no connection (in-process callers) carry 0 and cannot own a watchdog.
constexpr uint64_t kNoConnection = 0;

constexpr uint32_t kPioSafeWords = 4;

struct BoardWatchdog {
    // Read without the board lock (the feed on the request path, the timer); changed
    // under the board lock, except the deadline, which every feed stores.
    std::atomic<uint64_t> owner{kNoConnection};  // kNoConnection: not armed
    std::atomic<int64_t> deadlineNs{0};
    std::atomic<int64_t> timeoutNs{0};
    std::atomic<bool> bitten{false};
    // Under the board lock only.
    uint32_t timeoutUs = 0;
    uint16_t pioSafe[kPioSafeWords] = {};
    uint32_t bites = 0;
    uint32_t lastCause = 0;  // WatchdogCause
};

class WatchdogServices {
public:
    virtual ~WatchdogServices() = default;
    // Monotonic time in nanoseconds; cheap (no system call where the platform can help it).
    virtual int64_t NowNs() = 0;
    // A board was armed or disarmed: the timer looks at the deadlines again.
    virtual void DeadlinesChanged() = 0;
    // A board bit (outside its lock): writes the event of the driver's message
    // table for the named board, and whatever else the platform does after a bite.
    virtual void ReportBite(const std::string& objectName, uint32_t messageId) = 0;
};

}  // namespace ktmox

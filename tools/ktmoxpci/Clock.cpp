/*
 * Wraps the POSIX clocks: a caller adds a period to MonotonicNs() and hands the sum to
 * SleepUntil(), so time spent working does not shift the grid. UtcTimestamp() uses the wall clock,
 * which may jump, so it suits labels and not intervals.
 */
#include "Clock.h"

#include <cerrno>
#include <ctime>

namespace ktmox::tool {

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

bool SleepUntil(int64_t atNs) {
    timespec at{};
    at.tv_sec = static_cast<time_t>(atNs / kNsPerSecond);
    at.tv_nsec = static_cast<long>(atNs % kNsPerSecond);
    // clock_nanosleep answers the error instead of setting errno.
    return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != EINTR;
}

std::string UtcTimestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Division truncates, so 999,999,999 ns gives .999.
    std::snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / kNsPerMs);
    return text;
}

}  // namespace ktmox::tool

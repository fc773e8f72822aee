/*
 * Reads the monotonic clock as one 64-bit count of nanoseconds and sleeps until such a count.
 */
#include "ScopeClock.h"

#include <time.h>

#include <cerrno>

namespace ktmox::center::scope {

namespace {
constexpr int64_t kNsPerSecond = 1000000000;
}

int64_t MonotonicClock::Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

void MonotonicClock::SleepUntil(int64_t deadline) {
    const timespec until{static_cast<time_t>(deadline / kNsPerSecond), static_cast<long>(deadline % kNsPerSecond)};
    // A signal ends the sleep with EINTR; the deadline is absolute, so sleeping again adds no
    // delay.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace ktmox::center::scope

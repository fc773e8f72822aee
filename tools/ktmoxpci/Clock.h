// Time as the loops of watch and cycle need it: the monotonic clock in
// nanoseconds, sleeping until a point on it, and the wall-clock time of a sample.
#pragma once

#include <cstdint>
#include <string>

namespace ktmox::tool {

constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kNsPerMs = 1000 * kNsPerUs;
constexpr int64_t kNsPerSecond = 1000 * kNsPerMs;

int64_t MonotonicNs();
// Sleeps until the monotonic clock reads atNs (clock_nanosleep, TIMER_ABSTIME);
// false when a signal cut the sleep short.
bool SleepUntil(int64_t atNs);
// Now as UTC in ISO 8601 with milliseconds: 2025-06-01T12:00:00.123Z.
std::string UtcTimestamp();

}  // namespace ktmox::tool

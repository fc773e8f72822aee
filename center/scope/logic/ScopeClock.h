// Where the sampler gets its time and its pacing: the monotonic clock with
// absolute sleeps in the program, a clock the test moves in tests.
#pragma once

#include <cstdint>

namespace ktmox::center::scope {

class ScopeClock {
public:
    virtual ~ScopeClock() = default;
    // Nanoseconds on a clock that never steps back.
    virtual int64_t Now() = 0;
    // Returns at or after `deadline` (a value of Now()).
    virtual void SleepUntil(int64_t deadline) = 0;
};

// CLOCK_MONOTONIC, paced with absolute clock_nanosleep so that a late wake-up
// does not push every later sample back.
class MonotonicClock final : public ScopeClock {
public:
    int64_t Now() override;
    void SleepUntil(int64_t deadline) override;
};

}  // namespace ktmox::center::scope

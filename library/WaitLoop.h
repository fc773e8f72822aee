// The time base of the wait-loop calibration, behind a seam so that tests can feed
// counter values.
#pragma once

#include <cstdint>

namespace ktmox::lib {

class HighResolutionCounter {
public:
    virtual ~HighResolutionCounter() = default;
    virtual int64_t Frequency() = 0;  // counts per second
    virtual int64_t Read() = 0;
};

// The counter in use: CLOCK_MONOTONIC in nanoseconds (frequency 1e9) unless a test
// installed another; nullptr restores it.
void SetHighResolutionCounter(HighResolutionCounter* counter);

// Loops per millisecond for `passes` passes that took `elapsed` counts of a counter
// of `frequency`; 0 when either is 0 or negative (no usable counter).
int32_t LoopsPerMillisecond(int32_t passes, int64_t elapsed, int64_t frequency);

}  // namespace ktmox::lib

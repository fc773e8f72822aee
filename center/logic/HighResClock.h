// The high-resolution counter behind the encoder speeds, a seam so that tests
// can feed the time.
#pragma once

#include <cstdint>

namespace ktmox::center {

class HighResClock {
public:
    virtual ~HighResClock() = default;
    virtual int64_t Frequency() const = 0;  // ticks per second
    virtual int64_t Now() const = 0;
};

// The machine's monotonic clock in nanoseconds.
HighResClock& SystemHighResClock();

}  // namespace ktmox::center

/*
 * Provides the standard steady clock as one shared HighResClock, built on first use; its readings
 * never run backwards, so differences between them are valid durations.
 */
#include "HighResClock.h"

#include <chrono>

namespace ktmox::center {

namespace {

class SteadyHighResClock : public HighResClock {
public:
    int64_t Frequency() const override {
        using Period = std::chrono::steady_clock::period;
        return Period::den / Period::num;
    }
    int64_t Now() const override { return std::chrono::steady_clock::now().time_since_epoch().count(); }
};

}  // namespace

HighResClock& SystemHighResClock() {
    static SteadyHighResClock clock;
    return clock;
}

}  // namespace ktmox::center

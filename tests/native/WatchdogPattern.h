// What the watchdog tests' client program drives before it arms board 0, and the
// safe pattern it arms with.
#pragma once

#include <time.h>

#include <cstdint>

#include "ktmox.h"

namespace ktmox::native::test {

// What the client program drives before it arms, and the safe pattern it arms with.
constexpr int32_t kDrivenDa = 1000;       // on D/A channel 4
constexpr int32_t kDrivenDaChannel = 4;
constexpr int32_t kDrivenPwm = 3;         // PWM channel and encoder 3, duty 255
constexpr uint32_t kDrivenPio = 0xA5A5;   // on every port
constexpr uint16_t kSafePattern[KTMOX_PIO_PORTS] = {0x0001, 0x0020, 0x0300, 0x4000};

inline int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace ktmox::native::test

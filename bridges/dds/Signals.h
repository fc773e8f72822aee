// What the topics carry against what the board takes: volts and signed counts,
// PWM duties, and encoder counts continued across the 24-bit wrap. Plain
// functions and one small record, tested on their own.
#pragma once

#include <cstdint>
#include <optional>

#include "ktmox.h"

namespace ktmox::dds {

constexpr double kVoltsFullScale = 10.0;  // count -2048 is -10 V, 2047 is 9.995 V
constexpr int32_t kPwmDutyMax = 255;

// count x 10 / 2048.
double CountToVolts(int32_t count);
// The nearest count of volts, within -10..10 V (10 V itself gives 2047, the top of the
// scale); nullopt for a value outside that range or not a number.
std::optional<int32_t> VoltsToCount(double volts);

// A duty 0..1 as 0..255, the nearest step; nullopt above 1 or not a number. Callers
// take a negative duty as "stop" before asking.
std::optional<int32_t> DutyToStep(double duty);

// One encoder's count continued across the 24-bit wrap, and its velocity.
class EncoderTrack {
public:
    // Takes the 24-bit count read at monotonic time atNs. The first count starts the
    // position where it is; each later one moves it by the shortest way round the
    // wrap (a counter cannot move half its range within one period).
    void Update(uint32_t count, int64_t atNs);
    double Position() const { return static_cast<double>(position_); }
    // Counts per second between the last two reads; 0 until there are two.
    double Velocity() const { return velocity_; }

private:
    bool started_ = false;
    uint32_t last_ = 0;
    int64_t lastNs_ = 0;
    int64_t position_ = 0;
    double velocity_ = 0.0;
};

}  // namespace ktmox::dds

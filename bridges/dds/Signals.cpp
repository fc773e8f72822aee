/*
 * Converts between topic units and board counts, refusing values out of range, and keeps a running
 * encoder position from wrapped readings.
 */
#include "Signals.h"

#include <cmath>

namespace ktmox::dds {

double CountToVolts(int32_t count) { return static_cast<double>(count) * kVoltsFullScale / 2048.0; }

std::optional<int32_t> VoltsToCount(double volts) {
    if (!std::isfinite(volts) || volts < -kVoltsFullScale || volts > kVoltsFullScale) return std::nullopt;
    const long count = std::lround(volts * 2048.0 / kVoltsFullScale);
    // 10 V rounds to 2048, one past the top; -10 V gives -2048, which fits.
    if (count > KTMOX_AD_MAX) return KTMOX_AD_MAX;
    return static_cast<int32_t>(count);
}

std::optional<int32_t> DutyToStep(double duty) {
    if (!std::isfinite(duty) || duty < 0.0 || duty > 1.0) return std::nullopt;
    return static_cast<int32_t>(std::lround(duty * kPwmDutyMax));
}

void EncoderTrack::Update(uint32_t count, int64_t atNs) {
    count &= KTMOX_ENC_MAX;
    if (!started_) {
        started_ = true;
        position_ = count;
        velocity_ = 0.0;
    } else {
        constexpr int64_t kRange = int64_t{KTMOX_ENC_MAX} + 1;
        // From 0xFFFFFE to 1 the masked difference is 3; from 1 to 0xFFFFFE it is 16777213, over
        // half the range, so it becomes -3.
        int64_t delta = (static_cast<int64_t>(count) - static_cast<int64_t>(last_)) & (kRange - 1);
        if (delta >= kRange / 2) delta -= kRange;
        position_ += delta;
        const int64_t elapsed = atNs - lastNs_;
        velocity_ = elapsed > 0 ? static_cast<double>(delta) * 1e9 / static_cast<double>(elapsed) : 0.0;
    }
    last_ = count;
    lastNs_ = atNs;
}

}  // namespace ktmox::dds

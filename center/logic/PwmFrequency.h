// Text of a PWM channel's frequency for its clock divisor.
#pragma once

#include <cstddef>
#include <string>

namespace ktmox::center {

inline constexpr int kPwmDivisorMax = 255;

// 40000 / (256 - divisor) Hz as "%6.3f" plus the unit. Fails (and leaves `text`
// alone) for a divisor outside 0..255 or a capacity under 11 characters.
bool FormatPwmFrequency(int divisor, std::size_t capacity, std::string& text);

}  // namespace ktmox::center

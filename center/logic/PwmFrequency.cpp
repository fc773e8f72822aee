/*
 * Turns a clock divisor into a frequency text with a fitting unit.
 */
#include "PwmFrequency.h"

#include <cstdio>

namespace ktmox::center {

namespace {

constexpr double kPwmBaseHz = 40000.0;
constexpr int kDivisorSpan = 256;
constexpr std::size_t kMinimumCapacity = 11;
constexpr const char* kUnits[] = {"Hz", "KHz", "MHz", "GHz"};
constexpr int kLastUnit = 3;

}  // namespace

bool FormatPwmFrequency(int divisor, std::size_t capacity, std::string& text) {
    if (divisor < 0 || divisor > kPwmDivisorMax || capacity < kMinimumCapacity) return false;
    // The range check keeps the denominator within 1..256. Divisor 0 gives 156.250Hz; divisor 255
    // gives 40000 Hz, scaled once to 40.000KHz.
    double f = kPwmBaseHz / (kDivisorSpan - divisor);
    int unit = 0;
    while (unit < kLastUnit && !(f < 1000.0)) {
        f *= 0.001;
        ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%6.3f%s", f, kUnits[unit]);
    text = buffer;
    return true;
}

}  // namespace ktmox::center

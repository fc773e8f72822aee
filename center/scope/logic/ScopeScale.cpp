/*
 * Works out the value range an axis shows and the ticks and labels along it. AutoRange pads the
 * data through ShownRange, widens it to whole tick steps and then slides it into the axis limits;
 * FixedRange fits two ends given by the caller into the same limits. TickStep chooses the step for
 * both SnapToTicks and NiceTicks, and Usable keeps empty or non-finite ranges away from its
 * logarithm.
 */
#include "ScopeScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ktmox::center::scope {

ValueRange ShownRange(const ValueRange& data, double minimumSpan, const ValueRange& fallback) {
    if (!data.any) return fallback;
    double lo = data.lo, hi = data.hi;
    // Data of 0..10 gets room for -0.5..10.5; constant data gets none here and takes its width
    // from minimumSpan.
    const double room = (hi - lo) * 0.05;
    lo -= room;
    hi += room;
    if (hi - lo < minimumSpan) {
        const double middle = (lo + hi) / 2;
        lo = middle - minimumSpan / 2;
        hi = middle + minimumSpan / 2;
    }
    return {lo, hi, true};
}

namespace {

// lo..hi moved (not shrunk) into the limits: a range at an end slides inward.
ValueRange Within(double lo, double hi, const AxisLimits& limits) {
    const double span = std::min(hi - lo, limits.hi - limits.lo);
    if (lo < limits.lo) lo = limits.lo, hi = lo + span;
    if (hi > limits.hi) hi = limits.hi, lo = std::max(limits.lo, hi - span);
    return {lo, hi, true};
}

// The tick step: 1, 2 or 5 times a power of ten, giving at most maxTicks over lo..hi.
double TickStep(double lo, double hi, int maxTicks, double minimumStep) {
    // For 0..7 and 5 ticks, rough is 1.4 and power 1, so the step is 2. A rough of 7 exceeds all
    // three factors and keeps the preset 10.
    const double rough = (hi - lo) / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power * 10;
    for (double factor : {1.0, 2.0, 5.0}) {
        if (power * factor >= rough) {
            step = power * factor;
            break;
        }
    }
    return std::max(step, minimumStep);
}

bool Usable(double lo, double hi) { return std::isfinite(lo) && std::isfinite(hi) && hi > lo; }

}  // namespace

ValueRange AutoRange(const ValueRange& data, const AxisLimits& limits, int maxTicks) {
    if (!data.any || !std::isfinite(data.lo) || !std::isfinite(data.hi)) return {limits.lo, limits.hi, true};
    const ValueRange shown = ShownRange(data, limits.minimumSpan, {});
    // Data of 1..9 with maxTicks 7 and a small minimumSpan is padded to 0.6..9.4; the step is 2
    // and the range becomes 0..10.
    ValueRange snapped = SnapToTicks(shown, maxTicks);
    if (limits.minimumStep > 0) {
        snapped.lo = std::floor(snapped.lo / limits.minimumStep) * limits.minimumStep;
        snapped.hi = std::ceil(snapped.hi / limits.minimumStep) * limits.minimumStep;
    }
    return Within(snapped.lo, snapped.hi, limits);
}

ValueRange FixedRange(double from, double to, const AxisLimits& limits) {
    // A non-finite end falls back to its axis limit; the two ends may come in either order, as min
    // and max sort them below.
    if (!std::isfinite(from)) from = limits.lo;
    if (!std::isfinite(to)) to = limits.hi;
    double lo = std::clamp(std::min(from, to), limits.lo, limits.hi);
    double hi = std::clamp(std::max(from, to), limits.lo, limits.hi);
    if (hi - lo < limits.minimumSpan) {
        const double middle = (lo + hi) / 2;
        lo = middle - limits.minimumSpan / 2;
        hi = middle + limits.minimumSpan / 2;
        if (limits.minimumStep > 0) {
            // A middle of 5 with minimumSpan 5 and minimumStep 2 gives lo 2 and hi 8: both ends
            // lie on steps and the span stays at or above the minimum.
            lo = std::floor(lo / limits.minimumStep) * limits.minimumStep;
            hi = lo + std::ceil(limits.minimumSpan / limits.minimumStep) * limits.minimumStep;
        }
    }
    return Within(lo, hi, limits);
}

ValueRange SnapToTicks(const ValueRange& range, int maxTicks) {
    if (!Usable(range.lo, range.hi) || maxTicks < 1) return range;
    // Widening can add a tick at each end: ask for a step that leaves room for them.
    const double step = TickStep(range.lo, range.hi, std::max(1, maxTicks - 2), 0);
    return {std::floor(range.lo / step) * step, std::ceil(range.hi / step) * step, range.any};
}

TickSet NiceTicks(double lo, double hi, int maxTicks, double minimumStep) {
    TickSet ticks;
    if (!Usable(lo, hi) || maxTicks < 1) return ticks;
    ticks.step = TickStep(lo, hi, maxTicks, minimumStep);
    // Decimals that tell ticks one step apart: a step of 0.2 needs one, of 5 none.
    ticks.decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(ticks.step) - 1e-9)));
    // Multiplying a whole k by the step avoids summing up rounding errors, and the small
    // tolerances keep a tick that lies right on lo or hi.
    for (double k = std::ceil(lo / ticks.step - 1e-9); k * ticks.step <= hi + ticks.step * 1e-9; k += 1) {
        // Snap values near zero so labels never read "-0".
        const double tick = k * ticks.step;
        ticks.values.push_back(std::fabs(tick) < ticks.step * 1e-9 ? 0.0 : tick);
    }
    return ticks;
}

std::vector<double> Ticks(double lo, double hi, int maxTicks) { return NiceTicks(lo, hi, maxTicks).values; }

std::string TickText(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    // A value of -0.001 with two decimals prints as -0.00; the sign is skipped and 0.00 returned.
    if (text[0] == '-' && std::strtod(text, nullptr) == 0.0) return text + 1;
    return text;
}

}  // namespace ktmox::center::scope

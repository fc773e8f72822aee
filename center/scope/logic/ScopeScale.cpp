#include "ScopeScale.h"

#include <algorithm>
#include <cmath>

namespace ktmox::center::scope {

ValueRange ShownRange(const ValueRange& data, double minimumSpan, const ValueRange& fallback) {
    if (!data.any) return fallback;
    double lo = data.lo, hi = data.hi;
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

ValueRange FixedRange(double from, double to) {
    const double lo = std::min(from, to), hi = std::max(from, to);
    return {lo, hi > lo ? hi : lo + 1, true};
}

namespace {

// The tick step: 1, 2 or 5 times a power of ten, giving at most maxTicks over lo..hi.
double TickStep(double lo, double hi, int maxTicks) {
    const double rough = (hi - lo) / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0}) {
        if (power * factor >= rough) return power * factor;
    }
    return power * 10;
}

}  // namespace

ValueRange SnapToTicks(const ValueRange& range, int maxTicks) {
    if (!(range.hi > range.lo) || maxTicks < 1) return range;
    // Widening can add a tick at each end: ask for a step that leaves room for them.
    const double step = TickStep(range.lo, range.hi, std::max(1, maxTicks - 2));
    return {std::floor(range.lo / step) * step, std::ceil(range.hi / step) * step, range.any};
}

std::vector<double> Ticks(double lo, double hi, int maxTicks) {
    std::vector<double> ticks;
    if (!(hi > lo) || maxTicks < 1) return ticks;
    const double step = TickStep(lo, hi, maxTicks);
    for (double k = std::ceil(lo / step); k * step <= hi; k += 1) {
        // Snap values near zero so labels never read "-0".
        const double tick = k * step;
        ticks.push_back(std::fabs(tick) < step * 1e-9 ? 0.0 : tick);
    }
    return ticks;
}

}  // namespace ktmox::center::scope

#include "ScopeScale.h"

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

std::vector<double> Ticks(double lo, double hi, int maxTicks) {
    std::vector<double> ticks;
    if (!(hi > lo) || maxTicks < 1) return ticks;
    const double rough = (hi - lo) / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power * 10;
    for (double factor : {1.0, 2.0, 5.0}) {
        if (power * factor >= rough) {
            step = power * factor;
            break;
        }
    }
    for (double k = std::ceil(lo / step); k * step <= hi; k += 1) {
        // Snap values near zero so labels never read "-0".
        const double tick = k * step;
        ticks.push_back(std::fabs(tick) < step * 1e-9 ? 0.0 : tick);
    }
    return ticks;
}

}  // namespace ktmox::center::scope

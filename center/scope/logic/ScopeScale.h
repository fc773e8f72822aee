// Axis arithmetic of the chart: a shown range around the data, within what the
// board can give, and tick marks at distinct round numbers.
#pragma once

#include <string>
#include <vector>

#include "ChartBins.h"

namespace ktmox::center::scope {

// What an axis may show: the values the board gives, the narrowest range worth
// showing, and the finest tick step that still names distinct values (encoder
// counts are whole numbers).
struct AxisLimits {
    double lo, hi;
    double minimumSpan;
    double minimumStep;
};
constexpr AxisLimits kVoltsLimits{-10.0, 10.0, 0.1, 0.0};
constexpr AxisLimits kCountsLimits{0.0, 16777215.0, 10.0, 1.0};

// The range to show for data in `data`: 5 % of room above and below, at least
// `minimumSpan` wide (a flat trace sits in the middle), `fallback` when empty.
ValueRange ShownRange(const ValueRange& data, double minimumSpan, const ValueRange& fallback);

// The automatic axis for `data`: room around it, widened to whole ticks (at most
// maxTicks), and kept within the limits; a flat trace gets a small range around
// it; no data: the whole of the limits.
ValueRange AutoRange(const ValueRange& data, const AxisLimits& limits, int maxTicks);

// The range a fixed axis shows for ends a user typed: the ends in either order
// (a range "from 5 to -5" is -5..5), within the limits, and at least the limits'
// minimum span wide around equal ends.
ValueRange FixedRange(double from, double to, const AxisLimits& limits);

// `range` widened to the nearest ticks outside it (at most maxTicks of them), so
// that an automatic axis moves only when the data crosses a tick.
ValueRange SnapToTicks(const ValueRange& range, int maxTicks);

// Ticks at multiples of a step of 1, 2 or 5 times a power of ten (never finer
// than minimumStep), at most maxTicks of them inside lo..hi, with the decimals
// that tell them apart. Empty for a range that is empty or not finite.
struct TickSet {
    double step = 0;
    int decimals = 0;
    std::vector<double> values;
};
TickSet NiceTicks(double lo, double hi, int maxTicks, double minimumStep = 0);
std::vector<double> Ticks(double lo, double hi, int maxTicks);
// A tick's label with the set's decimals ("-0" never shows).
std::string TickText(double value, int decimals);

}  // namespace ktmox::center::scope

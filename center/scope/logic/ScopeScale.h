// Axis arithmetic of the chart: a shown range around the data, and tick marks at
// round numbers.
#pragma once

#include <vector>

#include "ChartBins.h"

namespace ktmox::center::scope {

// The range to show for data in `data`: 5 % of room above and below, at least
// `minimumSpan` wide (a flat trace sits in the middle), `fallback` when empty.
ValueRange ShownRange(const ValueRange& data, double minimumSpan, const ValueRange& fallback);

// The range a fixed axis shows for ends a user typed: the ends in either order
// (a range "from 5 to -5" is -5..5), one unit wide when they are equal.
ValueRange FixedRange(double from, double to);

// `range` widened to the nearest ticks outside it (at most maxTicks of them), so
// that an automatic axis moves only when the data crosses a tick.
ValueRange SnapToTicks(const ValueRange& range, int maxTicks);

// Ticks at multiples of a step of 1, 2 or 5 times a power of ten, at most maxTicks
// of them inside lo..hi.
std::vector<double> Ticks(double lo, double hi, int maxTicks);

}  // namespace ktmox::center::scope

// The visible data as CSV: a header of time_s and one column per trace named
// with its unit, then one row per sample; a reading that failed is an empty field.
#pragma once

#include <string>

#include "ScopeHistory.h"

namespace ktmox::center::scope {

std::string CsvText(const ScopeHistory& history, double from, double to, SignalMask chosen);

}  // namespace ktmox::center::scope

/*
 * Writes a time window of the sample history as CSV text. Header and rows walk the signals in the
 * same order under the same mask, which keeps each value beneath its name.
 */
#include "CsvExport.h"

#include <cmath>
#include <cstdio>

namespace ktmox::center::scope {

std::string CsvText(const ScopeHistory& history, double from, double to, SignalMask chosen) {
    std::string text = "time_s";
    for (int signal = 0; signal < kSignals; ++signal) {
        if ((chosen & SignalBit(signal)) != 0) text.append(",").append(CsvColumn(signal));
    }
    text += "\n";
    char field[32];
    // Both ends count: a sample stamped exactly at `to` is still written. The early stop relies on
    // times that never decrease.
    for (size_t i = history.LowerBound(from); i < history.Size() && history.Time(i) <= to; ++i) {
        std::snprintf(field, sizeof field, "%.6f", history.Time(i));
        text += field;
        for (int signal = 0; signal < kSignals; ++signal) {
            if ((chosen & SignalBit(signal)) == 0) continue;
            // The comma precedes the NaN test, so a failed reading leaves an empty field and later
            // columns stay in place.
            text += ',';
            const float value = history.Value(i, signal);
            if (std::isnan(value)) continue;
            // Four decimals tell every A/D step (4.9 mV) apart; counts are whole.
            std::snprintf(field, sizeof field, SignalAt(signal).kind == SignalKind::AdVolts ? "%.4f" : "%.0f",
                          static_cast<double>(value));
            text += field;
        }
        text += '\n';
    }
    return text;
}

}  // namespace ktmox::center::scope

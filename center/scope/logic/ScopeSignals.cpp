#include "ScopeSignals.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace ktmox::center::scope {

namespace {

// Sixteen colours told apart on the white plot, each pair at least 50 apart in
// RGB, neighbouring channels far apart: red, green, blue, orange, purple, cyan,
// magenta, brown, maroon, teal, navy, olive, black, grey, lime, amber.
constexpr uint32_t kPalette[kChannels] = {
    0xE6194B, 0x3CB44B, 0x4363D8, 0xF58231, 0x911EB4, 0x42D4F4, 0xF032E6, 0x9A6324,
    0x800000, 0x469990, 0x000075, 0x808000, 0x000000, 0xA9A9A9, 0x8FCE00, 0xC8A000,
};

}  // namespace

std::string SignalName(int signal) {
    const SignalInfo info = SignalAt(signal);
    return (info.kind == SignalKind::AdVolts ? "A/D " : "ENC ") + std::to_string(info.channel + 1);
}

const char* SignalUnit(int signal) { return SignalAt(signal).kind == SignalKind::AdVolts ? "V" : "counts"; }

std::string CsvColumn(int signal) {
    const SignalInfo info = SignalAt(signal);
    return (info.kind == SignalKind::AdVolts ? "ad" : "enc") + std::to_string(info.channel + 1) + "_" +
           SignalUnit(signal);
}

std::string FormatValue(int signal, double value) {
    char text[48];
    // NaN marks a signal that was not read.
    if (std::isnan(value)) return "-";
    if (SignalAt(signal).kind == SignalKind::AdVolts) {
        std::snprintf(text, sizeof text, "%.4f V", value);
    } else {
        std::snprintf(text, sizeof text, "%.0f counts", value);
    }
    return text;
}

uint32_t SignalColour(int signal) {
    // The encoders take the palette half a turn on: ENC n has the colour of A/D n+8,
    // so that A/D n and ENC n, often shown together, differ.
    const SignalInfo info = SignalAt(signal);
    return kPalette[info.kind == SignalKind::AdVolts ? info.channel : (info.channel + kChannels / 2) % kChannels];
}

int SignalCount(SignalMask mask) { return std::popcount(mask); }

}  // namespace ktmox::center::scope

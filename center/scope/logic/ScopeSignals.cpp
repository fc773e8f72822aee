/*
 * Turns a signal number into the texts and the colour that stand for it. Each function asks
 * SignalAt for the kind and the zero-based channel, and the names and CSV columns add 1 to that
 * channel. Signal numbers are not checked: callers pass 0 to 31.
 */
#include "ScopeSignals.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace ktmox::center::scope {

namespace {

// Hue, saturation, value (all 0..1) to 0xRRGGBB.
uint32_t FromHsv(double h, double s, double v) {
    // The whole part picks one of six sectors of the hue circle, the fraction the place within it.
    // Sector 0 has no case: r, g and b start with its values.
    const double sector = std::fmod(h, 1.0) * 6.0;
    const int i = static_cast<int>(sector);
    const double f = sector - i;
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r = v, g = t, b = p;
    switch (i) {
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        case 5: r = v, g = p, b = q; break;
        default: break;
    }
    auto byte = [](double c) { return static_cast<uint32_t>(std::lround(c * 255)); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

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
    // Neighbouring channels sit far apart on the hue circle (7/16 of a turn); the
    // A/D traces are bright, the encoder traces of the same hue darker.
    const SignalInfo info = SignalAt(signal);
    // Channels 0, 1, 2 and 3 get 0, 7, 14 and 5 sixteenths. 7 and 16 share no factor, so all 16
    // hues differ.
    const double hue = (info.channel * 7 % kChannels) / static_cast<double>(kChannels);
    // Encoder hues are shifted by a further 1/32 of a turn.
    return info.kind == SignalKind::AdVolts ? FromHsv(hue, 0.95, 0.85) : FromHsv(hue + 0.5 / kChannels, 0.8, 0.5);
}

int SignalCount(SignalMask mask) { return std::popcount(mask); }

}  // namespace ktmox::center::scope

// The signals the scope shows: the 16 A/D channels in volts and the 16 encoder
// counters in counts, numbered 0..31, with the names, units and colours that the
// chart, its legend and the CSV export all use.
#pragma once

#include <cstdint>
#include <string>

namespace ktmox::center::scope {

constexpr int kChannels = 16;
constexpr int kSignals = 2 * kChannels;

// Bit i: signal i.
using SignalMask = uint32_t;

enum class SignalKind : uint8_t { AdVolts, EncoderCounts };

struct SignalInfo {
    SignalKind kind;
    int channel;  // 0..15
};

constexpr int AdSignal(int channel) { return channel; }
constexpr int EncoderSignal(int channel) { return kChannels + channel; }
constexpr SignalMask SignalBit(int signal) { return SignalMask{1} << signal; }
constexpr SignalMask kAdSignals = 0x0000FFFFu;
constexpr SignalMask kEncoderSignals = 0xFFFF0000u;

constexpr SignalInfo SignalAt(int signal) {
    return signal < kChannels ? SignalInfo{SignalKind::AdVolts, signal}
                              : SignalInfo{SignalKind::EncoderCounts, signal - kChannels};
}

// Volts of a signed A/D count, as the A/D D/A dialog shows them.
constexpr double AdVolts(int32_t count) { return count * 10.0 / 2048.0; }

// "A/D 1" .. "ENC 16": channels are numbered from 1 on screen.
std::string SignalName(int signal);
// "V" or "counts".
const char* SignalUnit(int signal);
// The CSV column: "ad1_V" .. "enc16_counts".
std::string CsvColumn(int signal);
// A value with its unit for the legend and the cursor: "-1.2354 V", "123456 counts".
std::string FormatValue(int signal, double value);
// The trace colour, 0xRRGGBB: sixteen that can be told apart, a different one for
// each A/D channel and each encoder.
uint32_t SignalColour(int signal);

int SignalCount(SignalMask mask);

}  // namespace ktmox::center::scope

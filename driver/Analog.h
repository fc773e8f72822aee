// A/D conversion and D/A output: two converter units of eight inputs, sixteen outputs.
#pragma once

#include <cstdint>

#include "BoardTable.h"

namespace ktmox {

// Status reads an A/D conversion may take before it counts as timed out.
constexpr uint32_t kAdPollLimit = 2000;
// Mid-scale code, the idle level of every D/A output.
constexpr uint32_t kDaMidScale = 2048;

// Converts one input (channel 0..16; bit 3 selects the unit) and returns its
// 12-bit code, or cmd::kAdTimeout when the unit did not finish.
uint16_t AdConvert(DriverContext& dev, uint16_t board, uint16_t channel);

// Writes the low 12 bits of data to one output (0..15) or to all (cmd::kAllChannels).
void DaWrite(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data);

// Returns the raw content of an output register (the code times two); 0 for a
// channel above 15.
uint16_t DaReadBack(DriverContext& dev, uint16_t board, uint16_t channel);

}  // namespace ktmox

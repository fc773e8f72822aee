// The four external interrupt inputs, configured through the LCR window. The
// driver configures them only; it services no interrupt.
#pragma once

#include <cstdint>

#include "BoardTable.h"

namespace ktmox {

// The control word is only reachable right after a 32-bit 0 to the prepare register.
uint16_t IntReadControl(DriverContext& dev, uint16_t board);
void IntWriteControl(DriverContext& dev, uint16_t board, uint16_t word);

// Discards the pending requests of the channels whose bits are set.
void IntAcknowledge(DriverContext& dev, uint16_t board, uint8_t channels);

// Enables or disables channel 0..3 or all (cmd::kAllChannels); other channels: nothing.
// A channel is enabled only after a pending request for it has been discarded.
void IntEnableChannels(DriverContext& dev, uint16_t board, uint16_t channel, bool enable);

// Sets or clears a mode bit (reg::kIntEdgeBit or reg::kIntPolarityBit) of channel
// 0..3 or of all; other channels: nothing.
void IntSetModeBits(DriverContext& dev, uint16_t board, uint16_t channel, uint16_t bitMask, bool set);

}  // namespace ktmox

// The sixteen 24-bit encoder counters (eight blocks of two) and the board-wide
// Z-phase and Z-pole settings.
#pragma once

#include <cstdint>

#include "BoardTable.h"

namespace ktmox {

// Starts or stops one counter (any channel, folded into 0..15) or all (cmd::kAllChannels).
void EncoderRun(DriverContext& dev, uint16_t board, uint16_t channel, bool start);

// Sets the counting mode of one counter (folded into 0..15) or of all.
void EncoderSetMode(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t mode);

// Latches and returns the 24-bit count of counter 0..15; 0 for any other channel.
uint32_t EncoderRead(DriverContext& dev, uint16_t board, uint16_t channel);

// Loads the low 24 bits of value into counter 0..15 or into all; other channels: nothing.
void EncoderLoad(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t value);

// Sets or clears the Z-phase enable of counter 0..15 or of all; returns the
// register's port and the new zPhaseMask, or kChannelNotServed.
uint32_t EncoderZPhase(DriverContext& dev, uint16_t board, uint16_t channel, bool set);

// Sets or clears the Z-pole bit; returns the register's port and the new zPoleWord.
uint32_t EncoderZPole(DriverContext& dev, uint16_t board, bool set);

}  // namespace ktmox

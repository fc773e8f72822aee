// The sixteen PWM outputs: one word per channel (duty high byte, clock divisor
// low byte) and one enable register, all write-only and shadowed in BoardState.
#pragma once

#include <cstdint>

#include "BoardTable.h"

namespace ktmox {

enum class PwmByte : uint8_t { ClockDivisor, Duty };

// Starts or stops channel 0..15 or all (cmd::kAllChannels). Returns the enable
// register's port and the new pwmEnableMask, or kChannelNotServed.
uint32_t PwmEnable(DriverContext& dev, uint16_t board, uint16_t channel, bool start);

// Replaces one byte of a channel's word and writes the word at once. Returns the
// channel register's port and the new word; 0 for all channels and for a channel above 15.
uint32_t PwmSetByte(DriverContext& dev, uint16_t board, uint16_t channel, PwmByte which, uint8_t value);

// Idle state: all channels stopped, every word 0x3200. Reset only.
void PwmInit(DriverContext& dev, uint16_t board);

}  // namespace ktmox

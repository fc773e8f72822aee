/*
 * Drives the 24-bit counters, which sit two to a block, and the board-wide Z settings. BlockPort
 * finds the block's registers, and the parity of the counter number picks the command variant for
 * the odd half. Run, mode and load commands leave no copy in the driver, while the Z-phase and
 * Z-pole registers are written whole from words held in BoardState. Channel numbers out of range
 * are folded for run and mode but turned away by read, load and Z-phase.
 */
#include "Encoder.h"

#include "CommandCodes.h"
#include "RegisterMap.h"
#include "RoutineResult.h"

namespace ktmox {

namespace {

// Works as a mask because the channel count is a power of two: 16 - 1 = 0x0F, so channel 18 folds
// to counter 2.
constexpr uint16_t kCounterMask = reg::kChannelCount - 1;

bool IsOdd(uint16_t counter) { return (counter & 1) != 0; }

// Counters 4 and 5 both give block index 2, so the port alone does not tell them apart. The
// counter must be below 16, because it indexes the block table directly.
uint16_t BlockPort(const DriverContext& dev, uint16_t board, uint16_t counter, uint16_t offset) {
    const uint16_t block = reg::kEncoderBlockOffsets[counter >> 1];
    return AdrPort(dev, board, static_cast<uint16_t>(block + offset));
}

// Run control and mode pick the odd counter of a block with the same bit.
void WriteRunOrMode(DriverContext& dev, uint16_t board, uint16_t counter, uint16_t evenValue) {
    const auto value = static_cast<uint16_t>(IsOdd(counter) ? (evenValue | reg::kEncRunOddBit) : evenValue);
    dev.io->Write16(BlockPort(dev, board, counter, reg::kEncCommand), value);
}

// Any channel other than all names one counter: the low four bits choose it.
void WriteRunOrModeFor(DriverContext& dev, uint16_t board, uint16_t channel, uint16_t evenValue) {
    // Tested before the masking, which would turn the all-channels code into a single counter.
    if (channel == cmd::kAllChannels) {
        for (uint16_t counter = 0; counter < reg::kChannelCount; ++counter) {
            WriteRunOrMode(dev, board, counter, evenValue);
        }
    } else {
        WriteRunOrMode(dev, board, static_cast<uint16_t>(channel & kCounterMask), evenValue);
    }
}

void LoadOne(DriverContext& dev, uint16_t board, uint16_t counter, uint32_t value) {
    // The byte registers are shared by the block's two counters; the load command names the
    // counter. Only bits 0..23 of value reach them.
    dev.io->Write8(BlockPort(dev, board, counter, reg::kEncDataHigh), static_cast<uint8_t>(value >> 16));
    dev.io->Write8(BlockPort(dev, board, counter, reg::kEncDataMid), static_cast<uint8_t>(value >> 8));
    dev.io->Write8(BlockPort(dev, board, counter, reg::kEncDataLow), static_cast<uint8_t>(value));
    const auto load = static_cast<uint8_t>(IsOdd(counter) ? (reg::kEncLoad | reg::kEncLatchOddBit) : reg::kEncLoad);
    dev.io->Write8(BlockPort(dev, board, counter, reg::kEncCommand), load);
}

}  // namespace

void EncoderRun(DriverContext& dev, uint16_t board, uint16_t channel, bool start) {
    WriteRunOrModeFor(dev, board, channel, start ? reg::kEncStart : reg::kEncStop);
}

void EncoderSetMode(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t mode) {
    // The mode is a number added to the base command; the sum is cut to 16 bits before the odd bit
    // joins it.
    WriteRunOrModeFor(dev, board, channel, static_cast<uint16_t>(mode + reg::kEncModeBase));
}

uint32_t EncoderRead(DriverContext& dev, uint16_t board, uint16_t channel) {
    if (channel >= reg::kChannelCount) {
        return 0;
    }
    const auto latch = static_cast<uint16_t>(IsOdd(channel) ? (reg::kEncLatch | reg::kEncLatchOddBit) : reg::kEncLatch);
    // Latching comes first so that the three byte reads below belong to one count even while the
    // counter is moving.
    dev.io->Write16(BlockPort(dev, board, channel, reg::kEncCommand), latch);
    const uint32_t high = dev.io->Read16(BlockPort(dev, board, channel, reg::kEncDataHigh)) & 0xFFu;
    const uint32_t mid = dev.io->Read16(BlockPort(dev, board, channel, reg::kEncDataMid)) & 0xFFu;
    const uint32_t low = dev.io->Read16(BlockPort(dev, board, channel, reg::kEncDataLow)) & 0xFFu;
    // Bytes 0x12, 0x34 and 0x56 give 0x123456; bits 24..31 stay 0.
    return (high << 16) | (mid << 8) | low;
}

void EncoderLoad(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t value) {
    if (channel == cmd::kAllChannels) {
        for (uint16_t counter = 0; counter < reg::kChannelCount; ++counter) {
            LoadOne(dev, board, counter, value);
        }
    } else if (channel < reg::kChannelCount) {
        LoadOne(dev, board, channel, value);
    }
}

uint32_t EncoderZPhase(DriverContext& dev, uint16_t board, uint16_t channel, bool set) {
    BoardState& state = dev.table.state[board];
    if (channel == cmd::kAllChannels) {
        state.zPhaseMask = set ? reg::kAllChannelBits : 0;
    } else if (channel < reg::kChannelCount) {
        const auto bit = static_cast<uint16_t>(1u << channel);
        // From mask 0x0001, setting channel 3 gives 0x0009; clearing channel 0 then gives 0x0008.
        state.zPhaseMask = static_cast<uint16_t>(set ? (state.zPhaseMask | bit) : (state.zPhaseMask & ~bit));
    } else {
        // Leaves before the write, so neither the mask nor the register changes.
        return kChannelNotServed;
    }
    const uint16_t port = AdrPort(dev, board, reg::kEncZPhase);
    dev.io->Write16(port, state.zPhaseMask);
    return PortAndValue(port, state.zPhaseMask);
}

uint32_t EncoderZPole(DriverContext& dev, uint16_t board, bool set) {
    BoardState& state = dev.table.state[board];
    state.zPoleWord = static_cast<uint16_t>(set ? (state.zPoleWord | reg::kEncZPoleBit)
                                                : (state.zPoleWord & ~reg::kEncZPoleBit));
    const uint16_t port = AdrPort(dev, board, reg::kEncZPole);
    dev.io->Write16(port, state.zPoleWord);
    return PortAndValue(port, state.zPoleWord);
}

}  // namespace ktmox

/*
 * Changes each board's stored enable mask and channel words first, then writes the full 16-bit
 * value to the port, because the registers cannot be read back. WriteWord sends whatever the
 * stored word holds, so the stored word must be updated before it is called. The board index goes
 * straight into the table, so callers must pass a valid one.
 */
#include "Pwm.h"

#include "CommandCodes.h"
#include "RegisterMap.h"
#include "RoutineResult.h"

namespace ktmox {

namespace {

uint16_t ChannelPort(const DriverContext& dev, uint16_t board, uint16_t channel) {
    // Channel 3 lies at offset 0x80 + 2 * 3 = 0x86.
    return AdrPort(dev, board, static_cast<uint16_t>(reg::kPwmChannel0 + reg::kChannelStride * channel));
}

void WriteWord(DriverContext& dev, uint16_t board, uint16_t channel) {
    dev.io->Write16(ChannelPort(dev, board, channel), dev.table.state[board].pwmWord[channel]);
}

void ReplaceByte(BoardState& state, uint16_t channel, PwmByte which, uint8_t value) {
    uint16_t& word = state.pwmWord[channel];
    // The other byte is masked out and kept: in 0x3205, duty 0x40 gives 0x4005 and divisor 0x07
    // gives 0x3207.
    word = which == PwmByte::Duty ? static_cast<uint16_t>((word & 0x00FF) | (value << reg::kPwmDutyShift))
                                  : static_cast<uint16_t>((word & 0xFF00) | value);
}

}  // namespace

uint32_t PwmEnable(DriverContext& dev, uint16_t board, uint16_t channel, bool start) {
    const bool all = channel == cmd::kAllChannels;
    // Checked before the board state is touched, so a refused channel changes neither the mask nor
    // a register.
    if (!all && channel >= reg::kChannelCount) {
        return kChannelNotServed;
    }
    BoardState& state = dev.table.state[board];
    if (all) {
        state.pwmEnableMask = start ? reg::kAllChannelBits : 0;
    } else {
        const auto bit = static_cast<uint16_t>(1u << channel);
        // With mask 0x0005, starting channel 3 gives 0x000D, and stopping channel 0 gives 0x0004.
        state.pwmEnableMask = static_cast<uint16_t>(start ? (state.pwmEnableMask | bit) : (state.pwmEnableMask & ~bit));
    }
    const uint16_t enablePort = AdrPort(dev, board, reg::kPwmEnable);
    dev.io->Write16(enablePort, state.pwmEnableMask);
    // A started channel gets its word again; stopping leaves the words alone.
    if (start) {
        if (all) {
            for (uint16_t n = 0; n < reg::kChannelCount; ++n) {
                WriteWord(dev, board, n);
            }
        } else {
            WriteWord(dev, board, channel);
        }
    }
    return PortAndValue(enablePort, state.pwmEnableMask);
}

uint32_t PwmSetByte(DriverContext& dev, uint16_t board, uint16_t channel, PwmByte which, uint8_t value) {
    BoardState& state = dev.table.state[board];
    // Only the chosen byte becomes equal on all channels; each keeps its own other byte.
    if (channel == cmd::kAllChannels) {
        for (uint16_t n = 0; n < reg::kChannelCount; ++n) {
            ReplaceByte(state, n, which, value);
            WriteWord(dev, board, n);
        }
        return 0;
    }
    if (channel >= reg::kChannelCount) {
        return 0;
    }
    ReplaceByte(state, channel, which, value);
    WriteWord(dev, board, channel);
    return PortAndValue(ChannelPort(dev, board, channel), state.pwmWord[channel]);
}

void PwmInit(DriverContext& dev, uint16_t board) {
    BoardState& state = dev.table.state[board];
    // Outputs are disabled before the words change, so no channel is enabled while its word is
    // being reset.
    state.pwmEnableMask = 0;
    dev.io->Write16(AdrPort(dev, board, reg::kPwmEnable), 0);
    for (uint16_t& word : state.pwmWord) {
        word = reg::kPwmResetWord;
    }
    for (uint16_t n = 0; n < reg::kChannelCount; ++n) {
        WriteWord(dev, board, n);
    }
}

}  // namespace ktmox

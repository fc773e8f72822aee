/*
 * Configures the external interrupt inputs through a control word that packs a group of bits per
 * channel. Each access to that word first writes the prepare register, so a change is a prepared
 * read, an edit in memory and a prepared write back. The enable state is also mirrored in
 * BoardState's intEnableMask, one bit per channel, while the mode bits are kept in the control
 * word alone.
 */
#include "Interrupts.h"

#include "CommandCodes.h"
#include "RegisterMap.h"

namespace ktmox {

namespace {

// Moves a pattern given for channel 0 into the group of the given channel.
uint16_t ChannelBits(uint16_t bitMask, uint16_t channel) {
    return static_cast<uint16_t>(bitMask << (reg::kIntBitsPerChannel * channel));
}

// Enables or disables one channel in the control word, writing only on a change.
void ApplyEnable(DriverContext& dev, uint16_t board, uint16_t channel, bool enable, uint16_t& word) {
    const uint16_t enableBit = ChannelBits(reg::kIntEnableBit, channel);
    const bool enabled = (word & enableBit) != 0;
    if (enabled == enable) {
        return;
    }
    if (enable) {
        // A request that was pending before the channel was enabled is stale: discard it first.
        const auto channelBit = static_cast<uint8_t>(1u << channel);
        if ((dev.io->Read8(LcrPort(dev, board, reg::kLcrIntPending)) & channelBit) != 0) {
            IntAcknowledge(dev, board, channelBit);
        }
        word = static_cast<uint16_t>(word | enableBit);
    } else {
        word = static_cast<uint16_t>(word & ~enableBit);
    }
    // The word is the caller's copy, passed by reference, so the next channel of an all-channels
    // loop builds on this change instead of undoing it.
    IntWriteControl(dev, board, word);
}

}  // namespace

uint16_t IntReadControl(DriverContext& dev, uint16_t board) {
    dev.io->Write32(LcrPort(dev, board, reg::kLcrIntPrepare), 0);
    return dev.io->Read16(LcrPort(dev, board, reg::kLcrIntControl));
}

void IntWriteControl(DriverContext& dev, uint16_t board, uint16_t word) {
    dev.io->Write32(LcrPort(dev, board, reg::kLcrIntPrepare), 0);
    dev.io->Write16(LcrPort(dev, board, reg::kLcrIntControl), word);
}

void IntAcknowledge(DriverContext& dev, uint16_t board, uint8_t channels) {
    dev.io->Write8(LcrPort(dev, board, reg::kLcrIntAck), channels);
}

void IntEnableChannels(DriverContext& dev, uint16_t board, uint16_t channel, bool enable) {
    BoardState& state = dev.table.state[board];
    uint16_t first = 0;
    uint16_t last = 0;
    if (channel == cmd::kAllChannels) {
        state.intEnableMask = enable ? reg::kIntAllChannelsMask : 0;
        first = 0;
        last = reg::kIntChannelCount - 1;
    } else if (channel < reg::kIntChannelCount) {
        const auto bit = static_cast<uint16_t>(1u << channel);
        // The mirror settles a repeated single-channel request without touching the hardware. A
        // request for all channels goes on and is compared channel by channel with the control
        // word.
        if (((state.intEnableMask & bit) != 0) == enable) {
            return;
        }
        // From binary 0101, enabling channel 1 gives 0111.
        state.intEnableMask = static_cast<uint16_t>(enable ? (state.intEnableMask | bit) : (state.intEnableMask & ~bit));
        first = last = channel;
    } else {
        return;
    }
    uint16_t word = IntReadControl(dev, board);
    for (uint16_t c = first; c <= last; ++c) {
        ApplyEnable(dev, board, c, enable, word);
    }
}

// Leaves intEnableMask alone, so bitMask must not contain the enable bit, or the mirror and the
// control word would drift apart.
void IntSetModeBits(DriverContext& dev, uint16_t board, uint16_t channel, uint16_t bitMask, bool set) {
    uint16_t pattern = 0;
    if (channel == cmd::kAllChannels) {
        for (uint16_t c = 0; c < reg::kIntChannelCount; ++c) {
            pattern = static_cast<uint16_t>(pattern | ChannelBits(bitMask, c));
        }
    } else if (channel < reg::kIntChannelCount) {
        pattern = ChannelBits(bitMask, channel);
    } else {
        return;
    }
    const uint16_t word = IntReadControl(dev, board);
    IntWriteControl(dev, board, static_cast<uint16_t>(set ? (word | pattern) : (word & ~pattern)));
}

}  // namespace ktmox

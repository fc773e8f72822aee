/*
 * Runs A/D conversions by polled handshake and drives the D/A outputs, through 16-bit port
 * accesses on the board's ADR window. Nothing is cached between calls, and no lock is taken here,
 * although a conversion and an output update each span several accesses.
 */
#include "Analog.h"

#include "CommandCodes.h"
#include "RegisterMap.h"

namespace ktmox {

namespace {

uint16_t DaPort(const DriverContext& dev, uint16_t board, uint16_t channel) {
    return AdrPort(dev, board, static_cast<uint16_t>(reg::kDaChannel0 + reg::kChannelStride * channel));
}

void DaWriteOne(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data) {
    // The shift comes before the mask, so excess high bits of data are dropped, not clamped: 2048
    // is stored as 4096.
    const auto value = static_cast<uint16_t>((data << reg::kDaCodeShift) & reg::kDaRegisterMask);
    dev.io->Write16(DaPort(dev, board, channel), value);
    // The channel write only takes effect with the update strobe.
    dev.io->Write16(AdrPort(dev, board, reg::kDaUpdate), 0);
}

}  // namespace

uint16_t AdConvert(DriverContext& dev, uint16_t board, uint16_t channel) {
    // Channel bit 3 alone selects the unit, so channel 16 lands on unit 0.
    const unsigned unit = (channel & reg::kAdUnitSelectBit) != 0 ? 1 : 0;
    const uint16_t unitPort = AdrPort(dev, board, unit == 0 ? reg::kAdUnit0 : reg::kAdUnit1);
    // Unit 0 gets the channel unmasked, so 16 goes into the start word as 16, not 0.
    const uint16_t position = unit == 0 ? channel : static_cast<uint16_t>(channel & reg::kAdPositionMask);
    const auto startWord = static_cast<uint16_t>((position << reg::kAdChannelShift) | reg::kAdStartBit);
    const uint16_t statusPort = AdrPort(dev, board, reg::kAdStatus);
    const uint16_t readyBit = reg::kAdReadyBits[unit];

    // The status reads around the conversion are part of the converter's protocol.
    dev.io->Read16(statusPort);
    dev.io->Write16(unitPort, startWord);
    bool ready = false;
    // Bounded by a count of reads, not by time; the first ready status ends it.
    for (uint32_t poll = 0; poll < kAdPollLimit && !ready; ++poll) {
        ready = (dev.io->Read16(statusPort) & readyBit) != 0;
    }
    if (!ready) {
        return cmd::kAdTimeout;
    }
    dev.io->Read16(statusPort);
    // The port that took the start word also delivers the result.
    return static_cast<uint16_t>(dev.io->Read16(unitPort) & reg::kAdCodeMask);
}

void DaWrite(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data) {
    // Each output gets its own strobe, so they change one after another. Other channels above 15
    // are ignored silently.
    if (channel == cmd::kAllChannels) {
        for (uint16_t n = 0; n < reg::kChannelCount; ++n) {
            DaWriteOne(dev, board, n, data);
        }
    } else if (channel < reg::kChannelCount) {
        DaWriteOne(dev, board, channel, data);
    }
}

uint16_t DaReadBack(DriverContext& dev, uint16_t board, uint16_t channel) {
    // Keeps the computed port within the output registers.
    if (channel >= reg::kChannelCount) {
        return 0;
    }
    return dev.io->Read16(DaPort(dev, board, channel));
}

}  // namespace ktmox

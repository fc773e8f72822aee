/*
 * Moves 16-bit port words through pairs of byte registers, and finds single outputs by bit number
 * in a separate byte table. A port write replaces both bytes, whereas a bit write reads the output
 * byte back and changes one bit in it. PioInit configures both units and then zeroes the output
 * bytes, the state from which later bit changes start.
 */
#include "Pio.h"

#include "CommandCodes.h"
#include "RegisterMap.h"

namespace ktmox {

namespace {

constexpr uint16_t kAllBitsSet = 0xFFFF;
constexpr uint16_t kBitsPerByte = 8;

void WriteOnePort(DriverContext& dev, uint16_t board, uint16_t port, uint16_t value) {
    const reg::PioPortRegisters& regs = reg::kPioPorts[port];
    // Two separate byte writes: 0x1234 puts 0x34 in the low half first, then 0x12 in the high
    // half.
    dev.io->Write8(AdrPort(dev, board, regs.outputLow), static_cast<uint8_t>(value));
    dev.io->Write8(AdrPort(dev, board, regs.outputHigh), static_cast<uint8_t>(value >> 8));
}

}  // namespace

uint16_t PioReadPort(DriverContext& dev, uint16_t board, uint16_t port) {
    if (port >= reg::kPioPortCount) {
        return 0;
    }
    const reg::PioPortRegisters& regs = reg::kPioPorts[port];
    // High byte first, as the board expects.
    const uint8_t high = dev.io->Read8(AdrPort(dev, board, regs.inputHigh));
    const uint8_t low = dev.io->Read8(AdrPort(dev, board, regs.inputLow));
    return static_cast<uint16_t>((high << 8) | low);
}

void PioWritePort(DriverContext& dev, uint16_t board, uint16_t port, uint16_t value) {
    if (port == cmd::kAllChannels) {
        for (uint16_t p = 0; p < reg::kPioPortCount; ++p) {
            WriteOnePort(dev, board, p, value);
        }
    } else if (port < reg::kPioPortCount) {
        WriteOnePort(dev, board, port, value);
    }
}

void PioWriteBit(DriverContext& dev, uint16_t board, uint16_t bit, bool set) {
    if (bit == cmd::kAllChannels) {
        PioWritePort(dev, board, cmd::kAllChannels, set ? kAllBitsSet : 0);
        return;
    }
    if (bit >= reg::kPioBitCount) {
        return;
    }
    // The outputs read back, so the driver keeps no copy of them.
    const uint16_t port = AdrPort(dev, board, reg::kPioOutputBytes[bit / kBitsPerByte]);
    // Bit 19 falls in byte 19 / 8 = 2 with mask 1 << 3 = 0x08; setting it on 0x01 writes 0x09.
    const auto mask = static_cast<uint8_t>(1u << (bit % kBitsPerByte));
    const uint8_t current = dev.io->Read8(port);
    const auto wanted = static_cast<uint8_t>(set ? (current | mask) : (current & ~mask));
    // An output already at the wanted level causes no write.
    if (wanted != current) {
        dev.io->Write8(port, wanted);
    }
}

void PioInit(DriverContext& dev, uint16_t board) {
    for (const reg::PioConfigWrite& config : reg::kPioConfig) {
        dev.io->Write8(AdrPort(dev, board, config.offset), config.value);
        // The second unit takes the same value at a fixed distance from the first.
        dev.io->Write8(AdrPort(dev, board, static_cast<uint16_t>(config.offset + reg::kPioUnit1Offset)), config.value);
    }
    for (const uint16_t offset : reg::kPioOutputBytes) {
        dev.io->Write8(AdrPort(dev, board, offset), 0);
    }
}

}  // namespace ktmox

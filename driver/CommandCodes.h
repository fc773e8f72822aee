// Command words: code in the high byte, channel in the low byte.
#pragma once

#include <cstdint>

namespace ktmox::cmd {

constexpr uint16_t kAllChannelsByte = 0xFF;   // channel byte meaning all channels
constexpr uint16_t kAllChannels = 0xFFFF;     // what the routines receive for it

constexpr uint8_t kBoardRevision = 0x0F;
constexpr uint8_t kAdConvert = 0x10;
constexpr uint8_t kDaWrite = 0x20;
constexpr uint8_t kDaReadBack = 0x27;
constexpr uint8_t kPwmStart = 0x30;
constexpr uint8_t kPwmStop = 0x31;
constexpr uint8_t kPwmClock = 0x32;
constexpr uint8_t kPwmDuty = 0x33;
constexpr uint8_t kEncStart = 0x40;
constexpr uint8_t kEncStop = 0x41;
constexpr uint8_t kEncMode = 0x42;
constexpr uint8_t kEncRead = 0x43;
constexpr uint8_t kEncClear = 0x44;
constexpr uint8_t kEncZPhase = 0x45;
constexpr uint8_t kEncZPole = 0x46;
constexpr uint8_t kEncLoad = 0x47;
constexpr uint8_t kPioRead = 0x50;
constexpr uint8_t kPioWrite = 0x51;
constexpr uint8_t kPioBitSet = 0x52;
constexpr uint8_t kPioBitClear = 0x53;
constexpr uint8_t kIntEnable = 0x60;
constexpr uint8_t kIntDisable = 0x61;
constexpr uint8_t kIntEdge = 0x62;
constexpr uint8_t kIntPolarity = 0x64;
// Sent by the test program to clear an interrupt flag; the board has no such
// function, so the interpreter refuses it.
constexpr uint8_t kIntClearFlag = 0x63;
constexpr uint8_t kBoardReset = 0xFF;

// Commands that drive a board's outputs (D/A, PWM running, PIO outputs): refused
// while the board's watchdog is bitten. PWM stop is not among them (it only makes
// an output safer); the reset is, because it writes the PIO outputs 0, which need
// not be the safe pattern.
inline constexpr uint8_t kOutputDrivingCodes[] = {
    kDaWrite, kPwmStart, kPwmClock, kPwmDuty, kPioWrite, kPioBitSet, kPioBitClear, kBoardReset,
};
constexpr bool DrivesOutputs(uint8_t code) {
    for (const uint8_t driving : kOutputDrivingCodes) {
        if (driving == code) return true;
    }
    return false;
}

// Result of an A/D conversion that did not finish.
constexpr uint16_t kAdTimeout = 0xFFFF;

constexpr uint16_t MakeCommandWord(uint8_t code, uint8_t channel) {
    return static_cast<uint16_t>((code << 8) | channel);
}

}  // namespace ktmox::cmd

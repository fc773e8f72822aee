// Register map of the board's two I/O windows. Every offset is named here once;
// the driver routines and the simulated board both use these names.
#pragma once

#include <cstdint>

namespace ktmox::reg {

// Window sizes and the alignment a base must have to be accepted.
constexpr uint32_t kLcrWindowSize = 0x10;
constexpr uint32_t kAdrWindowSize = 0x100;

// ---- Register window (BaseAdr + offset) ----

// A/D: two units of eight channels; the unit register starts a conversion when
// written and yields the result when read.
constexpr uint16_t kAdUnit0 = 0x00;
constexpr uint16_t kAdUnit1 = 0x10;
constexpr uint16_t kAdStatus = 0xA6;          // bit 0 unit 0 ready, bit 1 unit 1 ready
constexpr uint16_t kAdStartBit = 0x04;        // start word: (position << 3) | 4
constexpr uint16_t kAdChannelShift = 3;
constexpr uint16_t kAdUnitSelectBit = 0x08;   // channel bit 3 selects unit 1
constexpr uint16_t kAdCodeMask = 0x0FFF;
constexpr uint16_t kAdReadyBits[2] = {0x01, 0x02};  // status bit of unit 0 and of unit 1
constexpr uint16_t kAdPositionMask = 0x07;  // start word bits 3..5: channel within its unit
constexpr uint16_t kAdUnitCount = 2;

// D/A: channel n register at 0x20 + 2n holds (code << 1) & 0x1FFF.
constexpr uint16_t kDaChannel0 = 0x20;
constexpr uint16_t kDaUpdate = 0xAA;
constexpr uint16_t kDaRegisterMask = 0x1FFF;
constexpr uint16_t kDaCodeMask = 0x0FFF;
constexpr uint16_t kDaCodeShift = 1;  // the register holds code << 1

// Encoder blocks: block k serves counters 2k (even) and 2k+1 (odd).
constexpr uint16_t kEncoderBlockOffsets[8] = {0x40, 0x48, 0x50, 0x58, 0xE0, 0xE8, 0xF0, 0xF8};
constexpr uint16_t kEncCommand = 0x0;   // block command register
constexpr uint16_t kEncDataHigh = 0x2;  // count bits 23..16
constexpr uint16_t kEncDataMid = 0x4;   // count bits 15..8
constexpr uint16_t kEncDataLow = 0x6;   // count bits 7..0
constexpr uint16_t kEncBlockSize = 0x8;
constexpr uint32_t kEncCountMask = 0xFFFFFF;  // the counters are 24 bits wide

// Encoder command values (even counter; the odd counter adds the select bit).
constexpr uint16_t kEncStart = 0x14;
constexpr uint16_t kEncStop = 0x15;
constexpr uint16_t kEncModeBase = 0x10;
constexpr uint16_t kEncRunOddBit = 0x08;    // run control and mode select the odd counter with bit 3
constexpr uint16_t kEncLatch = 0x04;
constexpr uint8_t kEncLoad = 0x00;
constexpr uint16_t kEncLatchOddBit = 0x02;  // latch and load select it with bit 1

constexpr uint16_t kEncZPhase = 0xA2;
constexpr uint16_t kEncZPole = 0xA4;
constexpr uint16_t kEncZPoleBit = 0x0080;

// PIO: four 16-bit ports in two units; unit 1 is unit 0 plus 0x60.
struct PioPortRegisters {
    uint16_t inputLow;
    uint16_t inputHigh;
    uint16_t outputLow;
    uint16_t outputHigh;
};
constexpr PioPortRegisters kPioPorts[4] = {
    {0x60, 0x62, 0x6A, 0x6C},
    {0x64, 0x66, 0x6E, 0x70},
    {0xC0, 0xC2, 0xCA, 0xCC},
    {0xC4, 0xC6, 0xCE, 0xD0},
};
// Output byte b holds output bits 8b..8b+7.
constexpr uint16_t kPioOutputBytes[8] = {0x6A, 0x6C, 0x6E, 0x70, 0xCA, 0xCC, 0xCE, 0xD0};
constexpr uint16_t kPioUnit1Offset = 0x60;
// Configuration registers of unit 0 (unit 1 adds kPioUnit1Offset) and the values the reset writes.
struct PioConfigWrite {
    uint16_t offset;
    uint8_t value;
};
constexpr PioConfigWrite kPioConfig[4] = {{0x72, 0x00}, {0x74, 0xFF}, {0x76, 0xFD}, {0x78, 0xED}};

// PWM: channel n word at 0x80 + 2n (high byte duty, low byte clock divisor).
constexpr uint16_t kPwmChannel0 = 0x80;
constexpr uint16_t kPwmEnable = 0xA0;
constexpr uint16_t kPwmResetWord = 0x3200;
constexpr uint16_t kPwmDutyShift = 8;  // duty is the word's high byte
constexpr uint16_t kPwmDutyMax = 0xFF;

// ---- LCR window (BaseLCR + offset) ----
constexpr uint16_t kLcrIntPending = 0x02;   // 8-bit read
constexpr uint16_t kLcrIntAck = 0x03;       // 8-bit write
constexpr uint16_t kLcrIntPrepare = 0x08;   // 32-bit 0 before every access to the control word
constexpr uint16_t kLcrIntControl = 0x0E;   // 16-bit control word, 4 bits per channel
constexpr uint16_t kIntEnableBit = 0x1;
constexpr uint16_t kIntEdgeBit = 0x2;
constexpr uint16_t kIntPolarityBit = 0x8;
constexpr uint16_t kIntBitsPerChannel = 4;       // channel n owns control bits 4n..4n+3
constexpr uint8_t kIntAllChannelsMask = 0x0F;    // pending/acknowledge bits of channels 0..3

// ---- Counts ----
constexpr uint16_t kChannelCount = 16;      // A/D, D/A, encoder and PWM channels
constexpr uint16_t kAllChannelBits = 0xFFFF;  // bit n per channel n: every channel at once
constexpr uint16_t kChannelStride = 2;       // 16-bit channel registers (D/A, PWM) lie 2 apart
constexpr uint16_t kPioPortCount = 4;
constexpr uint16_t kPioBitCount = 64;
constexpr uint16_t kIntChannelCount = 4;

}  // namespace ktmox::reg

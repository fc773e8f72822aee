// A register-accurate model of one board: the 16-byte LCR window and the 256-byte
// register window, accessed by offset. Default wiring lets a test program show
// life: A/D channel n reads D/A channel n, PIO inputs read the PIO outputs, a
// started encoder counts while the PWM channel of the same number runs, and
// external interrupt input n follows PIO output bit 60 + n (port 3, bits 12..15).
//
// An interrupt input raises its pending bit through the control word: only while
// enabled; in edge mode on an edge, rising with the polarity bit clear and falling
// with it set; in level mode when the input becomes active (high with the polarity
// bit clear, low with it set), and an acknowledge leaves the bit pending while the
// input stays active.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace ktmox::sim {

struct SimBoardConfig {
    // Status reads until a unit's ready bit rises after a start; nullopt = never (a stuck unit).
    std::array<std::optional<uint32_t>, 2> adPolls = {1u, 1u};
    // Fixed raw 16-bit result per A/D channel in place of the D/A loopback.
    std::array<std::optional<uint16_t>, 16> adInputs = {};
    // Loopback noise: the code read varies by up to +/- adNoise (clamped to 0..4095).
    uint16_t adNoise = 0;
    // Fixed input word per PIO port in place of the output loopback.
    std::array<std::optional<uint16_t>, 4> pioInputs = {};
    // Initial interrupt pending bits (LCR 0x02).
    uint8_t intPending = 0;
};

class SimBoard {
public:
    explicit SimBoard(const SimBoardConfig& config = {});

    // Window accesses. width is 8, 16 or 32. An offset the board does not decode reads as all ones.
    uint32_t ReadAdr(uint16_t offset, unsigned width);
    void WriteAdr(uint16_t offset, unsigned width, uint32_t value);
    uint32_t ReadLcr(uint16_t offset, unsigned width);
    void WriteLcr(uint16_t offset, unsigned width, uint32_t value);

    // Wiring and injected conditions, settable from a test.
    void SetAdPolls(unsigned unit, std::optional<uint32_t> polls);
    void SetAdInput(unsigned channel, std::optional<uint16_t> raw);
    void SetAdNoise(uint16_t noise);
    void SetPioInput(unsigned port, std::optional<uint16_t> word);
    void SetIntPending(uint8_t bits);
    // Counts per second of a started counter whose PWM channel runs with duty 0xFF;
    // lower duties count proportionally slower (duty 0 stands still).
    void SetEncoderFullRate(double countsPerSecond);
    // Puts a count into a counter as if it had counted there (24 bits kept).
    void SetEncoderCount(unsigned counter, uint32_t count);

    // Inspection.
    uint16_t DaRegister(unsigned channel) const;
    uint8_t PioOutputByte(unsigned index) const;      // output byte 0..7
    uint8_t PioConfig(unsigned unit, unsigned index) const;
    uint32_t EncoderCount(unsigned counter) const;    // 24 bits, counting brought up to date
    bool EncoderRunning(unsigned counter) const;
    uint16_t EncoderMode(unsigned counter) const;
    uint16_t PwmWord(unsigned channel) const;
    uint16_t PwmEnable() const;
    uint16_t ZPhase() const;
    uint16_t ZPole() const;
    uint16_t IntControl() const;
    uint8_t IntPending() const;
    uint16_t AdStartWord(unsigned unit) const;  // last word written to the unit's register
    uint32_t DaUpdateCount() const;             // writes to the D/A update register
    uint32_t LcrPrepare() const;                // last value written to LCR 0x08
    // The board never raises its interrupt line.
    bool InterruptLineRaised() const { return false; }

private:
    // Defined by the implementation; kept here so the board is one state record.
    struct Encoder {
        uint32_t count = 0;
        uint16_t mode = 0;
        double fraction = 0;  // partial count carried between updates
    };
    struct Block {
        uint8_t dataHigh = 0, dataMid = 0, dataLow = 0;  // written bytes awaiting a load
        uint32_t latched = 0;                            // shared read-back of the last latch
    };

    void AdvanceEncodersLocked() const;
    // Interrupt inputs: the levels the PIO outputs give them, and what a change does.
    uint8_t InterruptLevelsLocked() const;
    void InterruptInputsChangedLocked(uint8_t before);
    uint8_t HeldLevelRequestsLocked() const;
    // Counters that count now: started, PWM channel running with a nonzero duty.
    uint16_t ActiveMaskLocked() const { return static_cast<uint16_t>(runningMask_ & pwmEnable_ & dutyMask_); }
    uint16_t AdResultLocked(unsigned unit) const;
    void EncoderCommandLocked(unsigned block, uint32_t value);
    uint32_t ReadAdrLocked(uint16_t offset, unsigned width);
    bool WriteAdrLocked(uint16_t offset, uint32_t value);

    mutable std::mutex mutex_;
    SimBoardConfig config_;
    double encoderFullRate_ = 2000.0;
    // A/D
    uint16_t adStartWord_[2] = {};
    uint32_t adPollsLeft_[2] = {};
    bool adReady_[2] = {true, true};
    bool adStuck_[2] = {};
    mutable uint32_t noiseState_ = 0x12345678;
    // D/A
    uint16_t da_[16] = {};
    uint32_t daUpdates_ = 0;
    // Encoders
    mutable Encoder enc_[16];
    Block block_[8];
    uint16_t runningMask_ = 0;  // bit n: counter n started
    mutable std::chrono::steady_clock::time_point lastAdvance_;
    mutable bool advanceValid_ = false;  // lastAdvance_ marks a moment some counter was counting
    uint16_t zPhase_ = 0, zPole_ = 0;
    // PIO
    uint8_t pioOut_[8] = {};
    uint8_t pioConfig_[2][4] = {};
    // PWM
    uint16_t pwmWord_[16] = {};
    uint16_t pwmEnable_ = 0;
    uint16_t dutyMask_ = 0;  // bit n: PWM channel n has a nonzero duty
    // LCR
    uint16_t intControl_ = 0;
    uint8_t intPending_ = 0;
    uint32_t lcrPrepare_ = 0;
};

}  // namespace ktmox::sim

/*
 * Holds the state of a simulated board in memory and works out the effects of a register access at
 * the moment it happens, with no thread of its own. The public calls take mutex_ and hand over to
 * the Locked helpers, which expect it to be held; as the mutex is not recursive, a helper must not
 * call a public method. Writes to the D/A and PIO outputs feed back into the A/D and PIO reads,
 * and output byte 7 also drives the interrupt inputs. Encoder counts are computed from elapsed
 * steady-clock time, so time must be settled before anything that affects the counting changes.
 */
#include "SimBoard.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "RegisterMap.h"

namespace ktmox::sim {

namespace {

using namespace ktmox::reg;

// These counts follow the register map tables, but the member arrays they index have literal sizes
// in the class (8 blocks, 8 output bytes, 4 configuration bytes per unit). A longer table needs
// larger arrays too.
constexpr unsigned kEncoderBlocks = std::size(kEncoderBlockOffsets);
constexpr unsigned kPioOutputByteCount = std::size(kPioOutputBytes);
constexpr unsigned kPioConfigCount = std::size(kPioConfig);
constexpr unsigned kByteBits = 8;
constexpr uint32_t kByteMask = 0xFF;
constexpr unsigned kCountersPerBlock = 2;
constexpr unsigned kPioUnitCount = 2;
constexpr unsigned kPioBytesPerPort = 2;  // output bytes 2p (low) and 2p+1 (high)
// The wiring of the interrupt inputs: input n reads PIO output bit 60 + n, bit 4 + n of output byte 7.
constexpr unsigned kIntInputByte = 7;
constexpr unsigned kIntInputShift = 4;

// Shifting a 32-bit value by 32 is undefined, so full width is handled apart. Width 8 gives 0xFF.
uint32_t WidthMask(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

// Index of a 16-bit register in a table of `count` registers starting at `first`, or -1.
int TableIndex(uint16_t offset, uint16_t first, unsigned count) {
    // The lower bound is tested first, so the remainder is taken of a non-negative distance. An
    // offset that falls between two registers is rejected rather than rounded down to the one
    // before it.
    if (offset < first || offset >= first + count * kChannelStride || (offset - first) % kChannelStride != 0) {
        return -1;
    }
    return (offset - first) / kChannelStride;
}

// Matches any offset inside a block's range, not just the registers in use; callers subtract the
// block's base and deal with the rest in their default case.
int EncoderBlockOf(uint16_t offset) {
    for (unsigned k = 0; k < kEncoderBlocks; ++k) {
        if (offset >= kEncoderBlockOffsets[k] && offset < kEncoderBlockOffsets[k] + kEncBlockSize) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

}  // namespace

// The initial pending bits are copied out once. From then on intPending_ is the live value, while
// the other settings are read from config_ as they are needed.
SimBoard::SimBoard(const SimBoardConfig& config) : config_(config), intPending_(config.intPending) {}

// ---- Encoder counting ----

// Brings every counting encoder up to now. Called before and after each change of
// what counts, so each stretch of time is counted at the rate that held during it;
// with nothing counting the clock is not even read.
void SimBoard::AdvanceEncodersLocked() const {
    const uint16_t active = ActiveMaskLocked();
    // Dropping the time mark keeps an idle stretch from being counted when a counter next becomes
    // active.
    if (active == 0) {
        advanceValid_ = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Without a valid mark this call only sets one; counting begins with the call after it.
    if (advanceValid_) {
        const double seconds = std::chrono::duration<double>(now - lastAdvance_).count();
        for (unsigned n = 0; n < kChannelCount; ++n) {
            if ((active >> n & 1u) == 0) continue;
            const double duty = static_cast<double>(pwmWord_[n] >> kPwmDutyShift) / kPwmDutyMax;
            Encoder& e = enc_[n];
            e.fraction += encoderFullRate_ * duty * seconds;
            // Only whole counts move into the counter and the rest is carried, so frequent calls
            // lose nothing. At 2000 counts per second and full duty, 1.3 ms gives 2.6: the count
            // rises by 2 and 0.6 stays in fraction.
            const double whole = std::floor(e.fraction);
            e.fraction -= whole;
            // Reduced modulo the counter range before the cast, because converting a double too
            // large for uint32_t is undefined. With 24 bits, 16777217 whole counts wrap to 1.
            const double wrapped = std::fmod(whole, static_cast<double>(kEncCountMask) + 1.0);
            e.count = (e.count + static_cast<uint32_t>(wrapped)) & kEncCountMask;
        }
    }
    lastAdvance_ = now;
    advanceValid_ = true;
}

// The command value selects the operation and the counter: run control and mode
// carry the odd select in bit 3, latch and load in bit 1. Values that fit none of
// them are ignored.
void SimBoard::EncoderCommandLocked(unsigned block, uint32_t value) {
    Block& b = block_[block];
    if ((value & kEncModeBase) != 0) {
        // Block 3 with the odd select set addresses counter 7, without it counter 6.
        const unsigned counter = kCountersPerBlock * block + ((value & kEncRunOddBit) ? 1 : 0);
        const uint32_t op = value & ~uint32_t{kEncRunOddBit};
        Encoder& e = enc_[counter];
        if (op == kEncStart || op == kEncStop) {
            const auto bit = static_cast<uint16_t>(1u << counter);
            runningMask_ = static_cast<uint16_t>(op == kEncStart ? (runningMask_ | bit) : (runningMask_ & ~bit));
        } else if (op >= kEncModeBase && op < kEncStart) {
            e.mode = static_cast<uint16_t>(op - kEncModeBase);
        }
        // Returns even when nothing matched, so a value from this group is not tried as a latch or
        // load.
        return;
    }
    const uint32_t op = value & ~uint32_t{kEncLatchOddBit};
    const unsigned counter = kCountersPerBlock * block + ((value & kEncLatchOddBit) ? 1 : 0);
    Encoder& e = enc_[counter];
    if (op == kEncLatch) {
        // Both counters of a block share this one latch, so its bytes must be read before the
        // other counter is latched. The count is current because WriteAdr advances the encoders
        // before the command is carried out.
        b.latched = e.count;
    } else if (op == kEncLoad) {
        // Bytes 0x01, 0x02 and 0x03 (high, mid, low) load 0x010203. They stay in the block
        // afterwards, so a second load without new bytes repeats the value.
        e.count = (uint32_t{b.dataHigh} << 2 * kByteBits | uint32_t{b.dataMid} << kByteBits | b.dataLow) & kEncCountMask;
        e.fraction = 0;
    }
}

// ---- A/D ----

// The converted channel is the start word's position plus 8 on unit 1; by default
// it reads the code of the D/A channel of the same number.
uint16_t SimBoard::AdResultLocked(unsigned unit) const {
    // Position 2 on unit 1 is channel 10. The conversion is evaluated when the result is read, so
    // it shows the D/A value of that moment, not the one at the start.
    const unsigned channel = ((adStartWord_[unit] >> kAdChannelShift) & kAdPositionMask) | (unit ? kAdUnitSelectBit : 0u);
    // A fixed input is returned as given, with neither noise nor the code shift applied.
    if (config_.adInputs[channel]) return *config_.adInputs[channel];
    int code = (da_[channel] >> kDaCodeShift) & kDaCodeMask;
    if (config_.adNoise != 0) {
        // xorshift32: cheap, and repeatable from run to run
        uint32_t x = noiseState_;
        // The generator depends on a nonzero state: zero would map to itself, while a nonzero
        // state does not reach zero.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noiseState_ = x;
        // With adNoise 3 the span is 7, so the remainder 0..6 becomes an offset of -3..+3.
        const int span = 2 * config_.adNoise + 1;
        code += static_cast<int>(x % static_cast<uint32_t>(span)) - config_.adNoise;
        code = std::clamp(code, 0, static_cast<int>(kAdCodeMask));
    }
    return static_cast<uint16_t>(code);
}

// ---- Register window ----

uint32_t SimBoard::ReadAdrLocked(uint16_t offset, unsigned width) {
    if (offset == kAdUnit0 || offset == kAdUnit1) return AdResultLocked(offset == kAdUnit1 ? 1 : 0);
    if (offset == kAdStatus) {
        uint32_t status = 0;
        for (unsigned u = 0; u < kAdUnitCount; ++u) {
            // Reading the status is what moves a conversion along, and one read counts down both
            // units. With a poll count of 3 the third read reports ready; the bit then stays up
            // until the next start.
            if (!adReady_[u] && !adStuck_[u] && adPollsLeft_[u] > 0 && --adPollsLeft_[u] == 0) adReady_[u] = true;
            if (adReady_[u]) status |= 1u << u;
        }
        return status;
    }
    if (int n = TableIndex(offset, kDaChannel0, kChannelCount); n >= 0) return da_[n];
    if (int k = EncoderBlockOf(offset); k >= 0) {
        // Data reads give the bytes of the last latch, neither the live count nor the bytes
        // written for a load.
        const uint32_t latched = block_[k].latched;
        switch (offset - kEncoderBlockOffsets[k]) {
            case kEncDataHigh: return (latched >> 2 * kByteBits) & kByteMask;
            case kEncDataMid: return (latched >> kByteBits) & kByteMask;
            case kEncDataLow: return latched & kByteMask;
            default: return WidthMask(width);
        }
    }
    for (unsigned p = 0; p < kPioPortCount; ++p) {
        const PioPortRegisters& r = kPioPorts[p];
        if (offset != r.inputLow && offset != r.inputHigh) continue;
        // Port 3, for example, is made of output bytes 6 (low) and 7 (high).
        const uint16_t word = config_.pioInputs[p] ? *config_.pioInputs[p]
                                                    : static_cast<uint16_t>(pioOut_[kPioBytesPerPort * p + 1] << kByteBits | pioOut_[kPioBytesPerPort * p]);
        return offset == r.inputLow ? (word & kByteMask) : (word >> kByteBits);
    }
    for (unsigned b = 0; b < kPioOutputByteCount; ++b) {
        if (offset == kPioOutputBytes[b]) return pioOut_[b];
    }
    // Everything else, the write-only registers included, is not decoded for reads.
    return WidthMask(width);
}

// Returns whether the write may have changed what the encoders count.
bool SimBoard::WriteAdrLocked(uint16_t offset, uint32_t value) {
    // Writing the start word begins a conversion. The poll count is copied here, so a later
    // SetAdPolls affects the next start, not the one in progress.
    if (offset == kAdUnit0 || offset == kAdUnit1) {
        const unsigned u = offset == kAdUnit1 ? 1 : 0;
        adStartWord_[u] = static_cast<uint16_t>(value);
        const std::optional<uint32_t> polls = config_.adPolls[u];
        adStuck_[u] = !polls.has_value();
        adPollsLeft_[u] = polls.value_or(0);
        // A count of 0 must be ready at once, since the countdown in the status read only acts on
        // a count above zero.
        adReady_[u] = polls.has_value() && *polls == 0;
        return false;
    }
    if (int n = TableIndex(offset, kDaChannel0, kChannelCount); n >= 0) {
        da_[n] = static_cast<uint16_t>(value);
        return false;
    }
    // Loopback uses a D/A word as soon as it is written; the update strobe is merely counted.
    if (offset == kDaUpdate) {
        ++daUpdates_;
        return false;
    }
    if (int k = EncoderBlockOf(offset); k >= 0) {
        Block& b = block_[k];
        switch (offset - kEncoderBlockOffsets[k]) {
            case kEncCommand: EncoderCommandLocked(static_cast<unsigned>(k), value); return true;
            case kEncDataHigh: b.dataHigh = static_cast<uint8_t>(value); break;
            case kEncDataMid: b.dataMid = static_cast<uint8_t>(value); break;
            case kEncDataLow: b.dataLow = static_cast<uint8_t>(value); break;
            default: break;
        }
        return false;
    }
    if (int n = TableIndex(offset, kPwmChannel0, kChannelCount); n >= 0) {
        pwmWord_[n] = static_cast<uint16_t>(value);
        const auto bit = static_cast<uint16_t>(1u << n);
        // dutyMask_ must follow pwmWord_ on each write, because ActiveMaskLocked relies on it
        // instead of looking at the duties.
        dutyMask_ = static_cast<uint16_t>((pwmWord_[n] >> kPwmDutyShift) != 0 ? (dutyMask_ | bit) : (dutyMask_ & ~bit));
        return true;
    }
    if (offset == kPwmEnable) {
        pwmEnable_ = static_cast<uint16_t>(value);
        return true;
    }
    if (offset == kEncZPhase) {
        zPhase_ = static_cast<uint16_t>(value);
        return false;
    }
    if (offset == kEncZPole) {
        zPole_ = static_cast<uint16_t>(value);
        return false;
    }
    for (unsigned b = 0; b < kPioOutputByteCount; ++b) {
        if (offset == kPioOutputBytes[b]) {
            // The levels are taken before the byte is stored, since a request is recognised by
            // comparing old and new. For bytes other than 7 both are equal and nothing is raised.
            const uint8_t before = InterruptLevelsLocked();
            pioOut_[b] = static_cast<uint8_t>(value);
            InterruptInputsChangedLocked(before);
            return false;
        }
    }
    for (unsigned unit = 0; unit < kPioUnitCount; ++unit) {
        for (unsigned i = 0; i < kPioConfigCount; ++i) {
            if (offset == kPioConfig[i].offset + unit * kPioUnit1Offset) {
                pioConfig_[unit][i] = static_cast<uint8_t>(value);
                return false;
            }
        }
    }
    return false;  // not decoded: ignored
}

uint32_t SimBoard::ReadAdr(uint16_t offset, unsigned width) {
    std::lock_guard lock(mutex_);
    return ReadAdrLocked(offset, width) & WidthMask(width);
}

void SimBoard::WriteAdr(uint16_t offset, unsigned width, uint32_t value) {
    std::lock_guard lock(mutex_);
    AdvanceEncodersLocked();
    // The first advance settles the past under the old state. The second sets the time mark for
    // what now counts; without it, a counter started from idle would lose the time up to the next
    // access.
    if (WriteAdrLocked(offset, value & WidthMask(width))) AdvanceEncodersLocked();
}

// ---- LCR window ----

uint8_t SimBoard::InterruptLevelsLocked() const {
    // Output byte 7 at 0xA0 gives 0x0A: inputs 1 and 3 are high.
    return static_cast<uint8_t>(pioOut_[kIntInputByte] >> kIntInputShift) & kIntAllChannelsMask;
}

namespace {

// The bits of higher channels remain above the wanted ones, so callers test single bits only.
uint16_t ChannelBits(uint16_t control, unsigned n) { return static_cast<uint16_t>(control >> (kIntBitsPerChannel * n)); }
bool Active(uint16_t bits, uint8_t levels, unsigned n) {
    const bool high = ((levels >> n) & 1u) != 0;
    return (bits & kIntPolarityBit) != 0 ? !high : high;
}

}  // namespace

// Expects the new output byte to be stored already. It only adds pending bits; an input going
// inactive leaves its request standing.
void SimBoard::InterruptInputsChangedLocked(uint8_t before) {
    const uint8_t after = InterruptLevelsLocked();
    for (unsigned n = 0; n < kIntChannelCount; ++n) {
        const uint16_t bits = ChannelBits(intControl_, n);
        // Edge mode: the edge into the active level; level mode: becoming active. Both
        // are the same transition; they differ in what an acknowledge does.
        if ((bits & kIntEnableBit) != 0 && !Active(bits, before, n) && Active(bits, after, n))
            intPending_ = static_cast<uint8_t>(intPending_ | (1u << n));
    }
}

// Gives the level-mode requests an acknowledge cannot clear, because their inputs are still
// active.
uint8_t SimBoard::HeldLevelRequestsLocked() const {
    const uint8_t levels = InterruptLevelsLocked();
    uint8_t held = 0;
    for (unsigned n = 0; n < kIntChannelCount; ++n) {
        const uint16_t bits = ChannelBits(intControl_, n);
        if ((bits & kIntEnableBit) != 0 && (bits & kIntEdgeBit) == 0 && Active(bits, levels, n))
            held = static_cast<uint8_t>(held | (1u << n));
    }
    return held;
}

uint32_t SimBoard::ReadLcr(uint16_t offset, unsigned width) {
    std::lock_guard lock(mutex_);
    uint32_t value = WidthMask(width);
    if (offset == kLcrIntPending) value = intPending_;
    if (offset == kLcrIntControl) value = intControl_;
    return value & WidthMask(width);
}

void SimBoard::WriteLcr(uint16_t offset, unsigned width, uint32_t value) {
    std::lock_guard lock(mutex_);
    value &= WidthMask(width);
    // Ones in the written value clear pending bits, then held level requests are put back. With
    // 0x03 pending and input 1 held active in level mode, writing 0x03 leaves 0x02.
    if (offset == kLcrIntAck) intPending_ = static_cast<uint8_t>((intPending_ & ~value) | HeldLevelRequestsLocked());
    if (offset == kLcrIntPrepare) lcrPrepare_ = value;
    // Storing the control word raises nothing by itself; it is consulted when output byte 7
    // changes and on an acknowledge.
    if (offset == kLcrIntControl) intControl_ = static_cast<uint16_t>(value);
}

// ---- Wiring and injected conditions ----

void SimBoard::SetAdPolls(unsigned unit, std::optional<uint32_t> polls) {
    std::lock_guard lock(mutex_);
    if (unit < kAdUnitCount) config_.adPolls[unit] = polls;
}

void SimBoard::SetAdInput(unsigned channel, std::optional<uint16_t> raw) {
    std::lock_guard lock(mutex_);
    if (channel < kChannelCount) config_.adInputs[channel] = raw;
}

void SimBoard::SetAdNoise(uint16_t noise) {
    std::lock_guard lock(mutex_);
    config_.adNoise = noise;
}

void SimBoard::SetPioInput(unsigned port, std::optional<uint16_t> word) {
    std::lock_guard lock(mutex_);
    // Changes only what port reads return. The interrupt inputs keep following the output bytes.
    if (port < kPioPortCount) config_.pioInputs[port] = word;
}

void SimBoard::SetIntPending(uint8_t bits) {
    std::lock_guard lock(mutex_);
    // Replaces all pending bits directly, without regard to enables or input levels.
    intPending_ = bits;
}

void SimBoard::SetEncoderFullRate(double countsPerSecond) {
    std::lock_guard lock(mutex_);
    // Time already elapsed is counted at the old rate before the new one applies.
    AdvanceEncodersLocked();
    // A negative rate or NaN fails the comparison and becomes 0, which keeps the counters from
    // running backwards.
    encoderFullRate_ = countsPerSecond > 0 ? countsPerSecond : 0;
}

void SimBoard::SetEncoderCount(unsigned counter, uint32_t count) {
    std::lock_guard lock(mutex_);
    if (counter >= kChannelCount) return;
    // Moves the time mark to now; otherwise time from before this call would be added on top of
    // the new count.
    AdvanceEncodersLocked();
    enc_[counter].count = count & kEncCountMask;
    enc_[counter].fraction = 0;
}

// ---- Inspection ----

uint16_t SimBoard::DaRegister(unsigned channel) const {
    std::lock_guard lock(mutex_);
    // An index out of range reads as 0 here and in the other indexed getters, so a caller cannot
    // tell it from a stored zero.
    return channel < kChannelCount ? da_[channel] : 0;
}

uint8_t SimBoard::PioOutputByte(unsigned index) const {
    std::lock_guard lock(mutex_);
    return index < kPioOutputByteCount ? pioOut_[index] : 0;
}

uint8_t SimBoard::PioConfig(unsigned unit, unsigned index) const {
    std::lock_guard lock(mutex_);
    return unit < kPioUnitCount && index < kPioConfigCount ? pioConfig_[unit][index] : 0;
}

uint32_t SimBoard::EncoderCount(unsigned counter) const {
    std::lock_guard lock(mutex_);
    if (counter >= kChannelCount) return 0;
    // Counting happens on demand, so a const getter has to update the mutable encoder state to
    // return a current value.
    AdvanceEncodersLocked();
    return enc_[counter].count;
}

bool SimBoard::EncoderRunning(unsigned counter) const {
    std::lock_guard lock(mutex_);
    // Reports the start command only; a started counter still stands still while its PWM channel
    // is disabled or has zero duty.
    return counter < kChannelCount && (runningMask_ >> counter & 1u) != 0;
}

uint16_t SimBoard::EncoderMode(unsigned counter) const {
    std::lock_guard lock(mutex_);
    return counter < kChannelCount ? enc_[counter].mode : 0;
}

uint16_t SimBoard::PwmWord(unsigned channel) const {
    std::lock_guard lock(mutex_);
    return channel < kChannelCount ? pwmWord_[channel] : 0;
}

uint16_t SimBoard::PwmEnable() const {
    std::lock_guard lock(mutex_);
    return pwmEnable_;
}

uint16_t SimBoard::ZPhase() const {
    std::lock_guard lock(mutex_);
    return zPhase_;
}

uint16_t SimBoard::ZPole() const {
    std::lock_guard lock(mutex_);
    return zPole_;
}

uint16_t SimBoard::IntControl() const {
    std::lock_guard lock(mutex_);
    return intControl_;
}

uint8_t SimBoard::IntPending() const {
    std::lock_guard lock(mutex_);
    return intPending_;
}

uint16_t SimBoard::AdStartWord(unsigned unit) const {
    std::lock_guard lock(mutex_);
    return unit < kAdUnitCount ? adStartWord_[unit] : 0;
}

uint32_t SimBoard::DaUpdateCount() const {
    std::lock_guard lock(mutex_);
    return daUpdates_;
}

uint32_t SimBoard::LcrPrepare() const {
    std::lock_guard lock(mutex_);
    return lcrPrepare_;
}

}  // namespace ktmox::sim

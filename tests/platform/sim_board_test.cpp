// The simulated board and port space: the wiring and injected conditions that the
// driver tests and the control center rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RegisterMap.h"
#include "SimBoard.h"
#include "SimPortSpace.h"

namespace ktmox::sim {
namespace {

using namespace ktmox::reg;

// The tests drive a SimBoard through its registers, as a driver would, and compare the result with
// the board's own inspection methods. Small helpers turn a channel or counter number into an
// offset, a bit or a command word. On top of them, Convert runs a whole A/D conversion (start,
// poll, read), and Load and Read move an encoder count through its block's byte registers. Each
// board test builds its own SimBoard, so no state passes between tests. The SimPortSpaceTest cases
// then put two boards behind one port space and check routing, stray accesses and the trace.
uint16_t StartWord(unsigned channel) {
    return static_cast<uint16_t>(((channel & kAdPositionMask) << kAdChannelShift) | kAdStartBit);
}
// One bit of the channel number picks the unit: 2 goes to unit 0 and 9 to unit 1. Higher bits are
// ignored, which is why channel 16 lands on unit 0.
uint16_t UnitRegister(unsigned channel) { return (channel & kAdUnitSelectBit) ? kAdUnit1 : kAdUnit0; }
// Both units share the status register, unit 0 reporting in bit 0 and unit 1 in bit 1.
uint16_t ReadyBit(unsigned channel) { return (channel & kAdUnitSelectBit) ? 2 : 1; }
// Registers are 16 bits wide and two offsets apart, so channel 3 sits at the base plus 6 and the
// odd offsets between belong to no channel.
uint16_t DaOffset(unsigned channel) { return static_cast<uint16_t>(kDaChannel0 + 2 * channel); }
uint16_t PwmOffset(unsigned channel) { return static_cast<uint16_t>(kPwmChannel0 + 2 * channel); }
// Two neighbouring counters share a block: 4 and 5 both give index 2, 14 and 15 both give 7.
uint16_t Block(unsigned counter) { return kEncoderBlockOffsets[counter >> 1]; }

// Starts a conversion on `channel` and returns how many status reads it took to
// see the ready bit (0 when not seen within `limit`).
unsigned PollsUntilReady(SimBoard& b, unsigned channel, unsigned limit = 100) {
    b.ReadAdr(kAdStatus, 16);  // the driver's read before the start does not count
    b.WriteAdr(UnitRegister(channel), 16, StartWord(channel));
    for (unsigned n = 1; n <= limit; ++n) {
        // Tests only the bit of this channel's unit, so the state of the other unit cannot end the
        // wait.
        if (b.ReadAdr(kAdStatus, 16) & ReadyBit(channel)) return n;
    }
    return 0;
}

// EXPECT is used because ASSERT cannot return from a function with a result. A conversion that
// never gets ready is therefore reported as a failure, and the register is read anyway.
uint16_t Convert(SimBoard& b, unsigned channel) {
    EXPECT_NE(PollsUntilReady(b, channel), 0u);
    return static_cast<uint16_t>(b.ReadAdr(UnitRegister(channel), 16));
}

// The three data bytes go first, because the command at the end is what copies them into the
// counter. 0x123456 is written as 0x12, 0x34 and 0x56; bits above the 24th are dropped.
void Load(SimBoard& b, unsigned counter, uint32_t value) {
    const uint16_t e = Block(counter);
    b.WriteAdr(e + kEncDataHigh, 8, value >> 16 & 0xFF);
    b.WriteAdr(e + kEncDataMid, 8, value >> 8 & 0xFF);
    b.WriteAdr(e + kEncDataLow, 8, value & 0xFF);
    b.WriteAdr(e + kEncCommand, 8, (counter & 1) ? kEncLoad | kEncLatchOddBit : kEncLoad);
}

// The latch has to come first: it captures the count into the block's bytes, so the three separate
// reads belong to one moment. Only the low byte of each 16-bit read counts, and 0xAB, 0xCD and
// 0xEF join to 0xABCDEF.
uint32_t Read(SimBoard& b, unsigned counter) {
    const uint16_t e = Block(counter);
    b.WriteAdr(e + kEncCommand, 16, (counter & 1) ? kEncLatch | kEncLatchOddBit : kEncLatch);
    return (b.ReadAdr(e + kEncDataHigh, 16) & 0xFF) << 16 | (b.ReadAdr(e + kEncDataMid, 16) & 0xFF) << 8 |
           (b.ReadAdr(e + kEncDataLow, 16) & 0xFF);
}

TEST(SimBoardTest, AdReadsTheDaChannelOfTheSameNumber) {
    SimBoard b;
    // The register holds the value one bit up: channel 7 gets 359 << 1 = 718, and its conversion
    // must return 359. A different value on each channel makes a crossed wire visible.
    for (unsigned ch = 0; ch < kChannelCount; ++ch) b.WriteAdr(DaOffset(ch), 16, ((100 + 37 * ch) << 1) & kDaRegisterMask);
    for (unsigned ch : {0u, 7u, 8u, 15u, 3u, 12u}) {
        EXPECT_EQ(Convert(b, ch), 100 + 37 * ch) << "channel " << ch;
    }
    // Channel 16 reaches unit 0 as position 0.
    EXPECT_EQ(Convert(b, 16), 100u);
}

TEST(SimBoardTest, ReadyBitRisesAfterTheConfiguredPollsOrNever) {
    SimBoardConfig config;
    // One entry per unit: unit 0 is ready on the third status read, unit 1 never.
    config.adPolls = {3u, std::nullopt};
    SimBoard b(config);
    EXPECT_EQ(PollsUntilReady(b, 2), 3u);
    EXPECT_EQ(PollsUntilReady(b, 2), 3u) << "every start begins the count afresh";
    EXPECT_EQ(PollsUntilReady(b, 9, 5000), 0u) << "a stuck unit never completes";
    EXPECT_EQ(PollsUntilReady(b, 2), 3u) << "the other unit keeps working";

    b.SetAdPolls(1, 1u);
    EXPECT_EQ(PollsUntilReady(b, 9), 1u);
    b.SetAdPolls(0, 0u);
    // PollsUntilReady counts its first read as 1, so even an immediate result cannot give 0.
    EXPECT_EQ(PollsUntilReady(b, 0), 1u) << "zero polls: ready as soon as it starts";
    // A start clears the ready bit until its polls are done.
    b.SetAdPolls(0, 2u);
    // Started by hand, since PollsUntilReady would hide what each single status read returns. With
    // two polls set, the first must show the bit clear and the second must show it set.
    b.WriteAdr(kAdUnit0, 16, StartWord(0));
    EXPECT_EQ(b.ReadAdr(kAdStatus, 16) & 1u, 0u);
    EXPECT_EQ(b.ReadAdr(kAdStatus, 16) & 1u, 1u);
}

TEST(SimBoardTest, FixedRawInputAndNoise) {
    SimBoard b;
    b.SetAdInput(9, 0xF123);
    EXPECT_EQ(Convert(b, 9), 0xF123) << "bits 12 to 15 come through";
    EXPECT_EQ(Convert(b, 1), 0u) << "the fixed value belongs to channel 9 alone";
    // Removing the fixed value returns the channel to its D/A loopback, which reads 0 because that
    // output was never written.
    b.SetAdInput(9, std::nullopt);
    EXPECT_EQ(Convert(b, 9), 0u);

    b.SetAdNoise(5);
    b.WriteAdr(DaOffset(4), 16, 2048 << 1);
    b.WriteAdr(DaOffset(5), 16, 4095 << 1);
    bool varied = false;
    for (int i = 0; i < 200; ++i) {
        // Three places in the range: channel 4 in the middle, where 2048 may move by 5 either way,
        // channel 6 at 0 because it was never written, and channel 5 at the top, 4095.
        const uint16_t mid = Convert(b, 4), low = Convert(b, 6), high = Convert(b, 5);
        EXPECT_GE(mid, 2043);
        EXPECT_LE(mid, 2053);
        EXPECT_LE(low, 5) << "clamped at 0";
        EXPECT_GE(high, 4090);
        EXPECT_LE(high, 4095) << "clamped at 4095";
        // Without this check a board that adds no noise at all would pass every range test above.
        varied |= mid != 2048;
    }
    EXPECT_TRUE(varied);
}

TEST(SimBoardTest, EncoderCommandsSelectEvenAndOddCounters) {
    SimBoard b;
    const uint16_t e = Block(4);  // block 2: counters 4 and 5
    // Both counters take their commands through one register. Start, stop and mode commands mark
    // the odd counter with kEncRunOddBit, where load and latch use kEncLatchOddBit.
    b.WriteAdr(e, 16, kEncStart | kEncRunOddBit);
    EXPECT_FALSE(b.EncoderRunning(4));
    EXPECT_TRUE(b.EncoderRunning(5));
    b.WriteAdr(e, 16, kEncStart);
    b.WriteAdr(e, 16, kEncStop | kEncRunOddBit);
    EXPECT_TRUE(b.EncoderRunning(4));
    EXPECT_FALSE(b.EncoderRunning(5));
    // The mode number is added to the base command, so this sets mode 3 on counter 4 and the next
    // write mode 2 on counter 5.
    b.WriteAdr(e, 16, kEncModeBase + 3);
    b.WriteAdr(e, 16, (kEncModeBase + 2) | kEncRunOddBit);
    EXPECT_EQ(b.EncoderMode(4), 3u);
    EXPECT_EQ(b.EncoderMode(5), 2u);
    EXPECT_TRUE(b.EncoderRunning(4)) << "a mode write leaves the run state alone";
    for (unsigned n = 0; n < kChannelCount; ++n) {
        if (n != 4 && n != 5) {
            EXPECT_FALSE(b.EncoderRunning(n)) << n;
        }
    }
}

TEST(SimBoardTest, BlockByteRegistersAreSharedByItsTwoCounters) {
    SimBoard b;
    Load(b, 14, 0x123456);
    // Goes through the same three byte registers as the load before it, yet counter 14 must keep
    // its own value: the bytes are shared, the counts are not.
    Load(b, 15, 0xABCDEF);
    EXPECT_EQ(b.EncoderCount(14), 0x123456u);
    EXPECT_EQ(b.EncoderCount(15), 0xABCDEFu);
    EXPECT_EQ(Read(b, 14), 0x123456u);
    EXPECT_EQ(Read(b, 15), 0xABCDEFu);

    // The bytes a read returns are the block's last latch, whichever counter it was.
    const uint16_t e = Block(14);
    b.WriteAdr(e + kEncCommand, 16, kEncLatch);
    // The second latch replaces the bytes of the first, so the high byte read next is 0xAB from
    // counter 15 and not 0x12 from counter 14.
    b.WriteAdr(e + kEncCommand, 16, kEncLatch | kEncLatchOddBit);
    EXPECT_EQ(b.ReadAdr(e + kEncDataHigh, 16), 0xABu);
    // Bytes written for a load are the block's too: a load of the other counter takes them.
    b.WriteAdr(e + kEncDataHigh, 8, 0x01);
    b.WriteAdr(e + kEncDataMid, 8, 0x02);
    b.WriteAdr(e + kEncDataLow, 8, 0x03);
    // One set of bytes and two load commands: the first load does not use the bytes up, so both
    // counters end at 0x010203.
    b.WriteAdr(e + kEncCommand, 8, kEncLoad);
    b.WriteAdr(e + kEncCommand, 8, kEncLoad | kEncLatchOddBit);
    EXPECT_EQ(b.EncoderCount(14), 0x010203u);
    EXPECT_EQ(b.EncoderCount(15), 0x010203u);
    EXPECT_EQ(Read(b, 12), 0u) << "other blocks keep their own bytes";
    b.SetEncoderCount(12, 0x1ABCDEF);
    EXPECT_EQ(Read(b, 12), 0xABCDEFu) << "counts keep 24 bits";
}

TEST(SimBoardTest, StartedCounterCountsOnlyWhileItsPwmChannelRuns) {
    SimBoard b;
    // A very high rate, so that the 2 ms of settle() are enough to show movement.
    b.SetEncoderFullRate(1e9);
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    b.WriteAdr(Block(3), 16, kEncStart | kEncRunOddBit);
    settle();
    EXPECT_EQ(b.EncoderCount(3), 0u) << "PWM channel 3 is stopped";

    b.WriteAdr(PwmOffset(3), 16, 0x0000);
    b.WriteAdr(kPwmEnable, 16, 1u << 3);
    settle();
    EXPECT_EQ(b.EncoderCount(3), 0u) << "duty 0 stands still";

    // The counter is started and its PWM channel enabled already, so the duty is the one thing
    // that changes here, and it alone must set the count moving.
    b.WriteAdr(PwmOffset(3), 16, 0xFF00);
    settle();
    // The counter is still running when it is read, so the test can ask only for a nonzero count
    // within 24 bits, not for an exact one.
    const uint32_t moved = b.EncoderCount(3);
    EXPECT_NE(moved, 0u);
    EXPECT_LE(moved, kEncCountMask);
    EXPECT_EQ(b.EncoderCount(2), 0u) << "the block's unstarted counter stands";

    b.WriteAdr(Block(3), 16, kEncStop | kEncRunOddBit);
    // The reference is read after the stop; read before it, the count could still move and the
    // comparison would fail.
    const uint32_t stopped = b.EncoderCount(3);
    settle();
    EXPECT_EQ(b.EncoderCount(3), stopped);

    b.WriteAdr(Block(3), 16, kEncStart | kEncRunOddBit);
    // The counter stays started here: clearing the PWM enable must be enough to hold the count.
    b.WriteAdr(kPwmEnable, 16, 0);
    const uint32_t pwmOff = b.EncoderCount(3);
    settle();
    EXPECT_EQ(b.EncoderCount(3), pwmOff);
}

TEST(SimBoardTest, PioInputsReadTheOutputsOrAFixedWord) {
    SimBoard b;
    b.WriteAdr(kPioPorts[2].outputLow, 8, 0x34);
    b.WriteAdr(kPioPorts[2].outputHigh, 8, 0x12);
    EXPECT_EQ(b.ReadAdr(kPioPorts[2].inputLow, 8), 0x34u);
    EXPECT_EQ(b.ReadAdr(kPioPorts[2].inputHigh, 8), 0x12u);
    EXPECT_EQ(b.ReadAdr(kPioPorts[2].outputHigh, 8), 0x12u) << "outputs read back";
    // Output bytes are numbered through the ports, two to each, so the high byte of port 2 is byte
    // 2 * 2 + 1 = 5.
    EXPECT_EQ(b.PioOutputByte(5), 0x12u);
    EXPECT_EQ(b.ReadAdr(kPioPorts[3].inputLow, 8), 0u);

    // The fixed word replaces the loopback on the input side only: 0xBEEF reads as 0xEF low and
    // 0xBE high.
    b.SetPioInput(2, 0xBEEF);
    EXPECT_EQ(b.ReadAdr(kPioPorts[2].inputLow, 8), 0xEFu);
    EXPECT_EQ(b.ReadAdr(kPioPorts[2].inputHigh, 8), 0xBEu);
    EXPECT_EQ(b.ReadAdr(kPioPorts[2].outputLow, 8), 0x34u) << "the outputs are unchanged";

    // Adding kPioUnit1Offset addresses the same configuration register in unit 1, and unit 0 must
    // stay at 0.
    b.WriteAdr(kPioConfig[3].offset + kPioUnit1Offset, 8, kPioConfig[3].value);
    EXPECT_EQ(b.PioConfig(1, 3), kPioConfig[3].value);
    EXPECT_EQ(b.PioConfig(0, 3), 0u);
}

// Interrupt input n follows PIO output bit 60 + n (output byte 7, bit 4 + n): a
// table of each mode and polarity, with what each output step leaves pending and
// what an acknowledge leaves.
TEST(SimBoardTest, InterruptInputsFollowTheirOutputBitThroughTheControlWord) {
    constexpr uint16_t kByte7 = kPioOutputBytes[7];
    const struct {
        const char* mode;
        uint16_t bits;      // channel 2's control bits
        uint8_t start;      // input level before
        uint8_t to;         // input level written
        bool pending;       // pending after the write
        bool heldAfterAck;  // still pending after an acknowledge
    } cases[] = {
        {"edge, rising", kIntEnableBit | kIntEdgeBit, 0, 1, true, false},
        {"edge, rising: a falling edge", kIntEnableBit | kIntEdgeBit, 1, 0, false, false},
        {"edge, falling", kIntEnableBit | kIntEdgeBit | kIntPolarityBit, 1, 0, true, false},
        {"edge, falling: a rising edge", kIntEnableBit | kIntEdgeBit | kIntPolarityBit, 0, 1, false, false},
        {"level, high", kIntEnableBit, 0, 1, true, true},
        {"level, low", kIntEnableBit | kIntPolarityBit, 1, 0, true, true},
        {"disabled", kIntEdgeBit, 0, 1, false, false},
    };
    for (const auto& c : cases) {
        SimBoard b;
        // Input 2 follows bit 4 + 2 = 6 of the byte. The starting level is written before the
        // control word enables the channel, so this write cannot count as the edge under test.
        b.WriteAdr(kByte7, 8, static_cast<uint32_t>(c.start) << 6);
        // Each channel has four control bits, so those of channel 2 begin at bit 8.
        b.WriteLcr(kLcrIntControl, 16, static_cast<uint32_t>(c.bits) << 8);
        b.WriteAdr(kByte7, 8, static_cast<uint32_t>(c.to) << 6);
        EXPECT_EQ(b.IntPending(), c.pending ? 0x04u : 0u) << c.mode;
        // Acknowledging writes a one to the channel's bit, 1 << 2 = 0x04. A stored edge is gone
        // after that, while a level that still holds leaves the channel pending.
        b.WriteLcr(kLcrIntAck, 8, 0x04);
        EXPECT_EQ(b.IntPending(), c.heldAfterAck ? 0x04u : 0u) << c.mode;
        if (c.heldAfterAck) {  // the level gone, an acknowledge clears it
            b.WriteAdr(kByte7, 8, static_cast<uint32_t>(c.start) << 6);
            b.WriteLcr(kLcrIntAck, 8, 0x04);
            EXPECT_EQ(b.IntPending(), 0u) << c.mode;
        }
    }
    // Output bits 56..59 are no interrupt inputs.
    SimBoard b;
    // Gives all four channels the same control bits, so a low output bit wired to any one of them
    // would show.
    b.WriteLcr(kLcrIntControl, 16, 0x3333);
    b.WriteAdr(kByte7, 8, 0x0F);
    EXPECT_EQ(b.IntPending(), 0u);
}

TEST(SimBoardTest, LcrPendingAcknowledgeAndControlWord) {
    SimBoardConfig config;
    config.intPending = 0x0F;
    SimBoard b(config);
    EXPECT_EQ(b.ReadLcr(kLcrIntPending, 8), 0x0Fu);
    // Ones clear and zeros leave alone: 0x0F without 0x05 leaves 0x0A.
    b.WriteLcr(kLcrIntAck, 8, 0x05);
    EXPECT_EQ(b.ReadLcr(kLcrIntPending, 8), 0x0Au);
    // Replaces the pending bits and does not add to them: 0x0A becomes 0x04, not 0x0E.
    b.SetIntPending(0x04);
    EXPECT_EQ(b.IntPending(), 0x04u);

    b.WriteLcr(kLcrIntPrepare, 32, 0);
    b.WriteLcr(kLcrIntControl, 16, 0x2223);
    EXPECT_EQ(b.ReadLcr(kLcrIntControl, 16), 0x2223u);
    EXPECT_FALSE(b.InterruptLineRaised());
}

TEST(SimBoardTest, WriteOnlyAndUndecodedOffsetsReadAllOnes) {
    SimBoard b;
    b.WriteAdr(PwmOffset(3), 16, 0x3200);
    b.WriteAdr(kPwmEnable, 16, 0x0008);
    b.WriteAdr(kEncZPole, 16, kEncZPoleBit);
    // The inspection methods show that the writes arrived, so the all-ones reads below come from
    // the registers being write-only and not from lost writes.
    EXPECT_EQ(b.PwmWord(3), 0x3200u);
    EXPECT_EQ(b.PwmEnable(), 0x0008u);
    EXPECT_EQ(b.ZPole(), kEncZPoleBit);
    // The casts keep the braced list to a single element type, which a range-for over it requires.
    for (uint16_t offset : {PwmOffset(3), kPwmEnable, kEncZPole, kDaUpdate, uint16_t(0x21), uint16_t(0xA8), uint16_t(0xFF)}) {
        EXPECT_EQ(b.ReadAdr(offset, 16), 0xFFFFu) << std::hex << offset;
        EXPECT_EQ(b.ReadAdr(offset, 8), 0xFFu) << std::hex << offset;
    }
    EXPECT_EQ(b.ReadLcr(0x0, 16), 0xFFFFu);
    b.WriteAdr(0x21, 16, 0x1234);  // between two D/A registers: ignored
    EXPECT_EQ(b.DaRegister(0), 0u);
    EXPECT_EQ(b.DaRegister(1), 0u);
}

// Two boards at separate addresses share one port space. The port space is given pointers to both,
// and being declared after them it is destroyed before them.
class SimPortSpaceTest : public ::testing::Test {
protected:
    // The register window wraps from 0xFF80 past 0xFFFF to 0x007F.
    static constexpr uint16_t kLcr = 0xFFF0;
    static constexpr uint16_t kAdr = 0xFF80;
    void SetUp() override {
        ports.Attach(&other, 0x1000, 0x1100);
        ports.Attach(&board, kLcr, kAdr);
    }
    SimBoard board, other;
    SimPortSpace ports;
};

TEST_F(SimPortSpaceTest, RoutesEachPortToTheWindowThatHoldsIt) {
    ports.Write16(static_cast<uint16_t>(kAdr + kPwmEnable), 0x0042);  // port 0x0020, past the wrap
    // The LCR ports from 0xFFF0 also fall inside this board's own register window, which starts at
    // 0xFF80. The write must reach the LCR, so that window takes precedence.
    ports.Write16(static_cast<uint16_t>(kLcr + kLcrIntControl), 0x0101);
    ports.Write16(0x1100 + kPwmEnable, 0x0007);
    EXPECT_EQ(board.PwmEnable(), 0x0042u);
    EXPECT_EQ(board.IntControl(), 0x0101u);
    EXPECT_EQ(other.PwmEnable(), 0x0007u);
    EXPECT_EQ(other.IntControl(), 0u);
    ports.Write8(static_cast<uint16_t>(kAdr + kPioOutputBytes[0]), 0x5A);
    EXPECT_EQ(ports.Read8(static_cast<uint16_t>(kAdr + kPioPorts[0].inputLow)), 0x5Au);
    EXPECT_EQ(ports.OutsideCount(), 0u);
}

TEST_F(SimPortSpaceTest, AccessesOutsideEveryWindowAreCountedAndHarmless) {
    EXPECT_EQ(ports.Read8(0x2000), 0xFFu);
    EXPECT_EQ(ports.Read16(0x1010), 0xFFFFu);       // just past the first LCR window
    // Covers 0x100E to 0x1011 while the window ends at 0x100F. An access that fits only in part is
    // refused whole and counted once.
    ports.Write32(0x100E, 0);                      // starts inside the LCR window, ends past it
    // Port 0xFF7F is one below the register window, so this write straddles its lower edge.
    ports.Write16(static_cast<uint16_t>(kAdr - 1), 0x1234);
    EXPECT_EQ(ports.OutsideCount(), 4u);
    EXPECT_EQ(other.LcrPrepare(), 0u);
}

TEST_F(SimPortSpaceTest, TraceRecordsEveryAccessInOrder) {
    ports.Write16(0x1120, 0x1000);  // before tracing: not recorded
    ports.SetTracing(true);
    ports.Write32(0x1008, 0);
    EXPECT_EQ(ports.Read16(0x1120), 0x1000u);
    EXPECT_EQ(ports.Read8(0x3000), 0xFFu);
    ports.Write8(static_cast<uint16_t>(kLcr + 2), 0);  // the other board
    // Taking the trace also empties it, so a second call returns nothing until further accesses
    // are made.
    const std::vector<PortAccess> trace = ports.TakeTrace();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_TRUE(trace[0].write);
    EXPECT_EQ(trace[0].width, 32u);
    EXPECT_EQ(trace[0].port, 0x1008u);
    EXPECT_FALSE(trace[1].write);
    EXPECT_EQ(trace[1].width, 16u);
    EXPECT_EQ(trace[1].value, 0x1000u);
    EXPECT_FALSE(trace[1].outside);
    EXPECT_EQ(trace[2].port, 0x3000u);
    // An access that reaches no board is still recorded, with the all-ones value the caller got.
    EXPECT_EQ(trace[2].value, 0xFFu);
    EXPECT_TRUE(trace[2].outside);
    EXPECT_EQ(trace[3].port, kLcr + 2);
    EXPECT_TRUE(ports.TakeTrace().empty());

    ports.SetTracing(false);
    // Port 0x1160 lies inside the second board's window, so the outside count stays at 1, from the
    // earlier read of 0x3000.
    ports.Read8(0x1160);
    EXPECT_TRUE(ports.TakeTrace().empty());
    EXPECT_EQ(ports.OutsideCount(), 1u);
}

}  // namespace
}  // namespace ktmox::sim

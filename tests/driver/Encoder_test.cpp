/*
 * Checks the port accesses of the encoder commands and their effect on the simulated counters. Two
 * counters share one register block, and the command word written to the block's first register
 * tells which of them is meant. Tests therefore often give the other counter of the pair a
 * different value, or check both, to expose a wrong selection. Expected ports and values are
 * spelled out per case, and the trace is restarted before each command or group of commands so
 * that only their accesses are compared.
 */
#include <cstdint>

#include "CommandTestSupport.h"
#include "Encoder.h"

namespace ktmox::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class EncoderTest : public CommandTest {};

// Counter n sits in block n >> 1; the block table has a gap between 0x58 and 0xE0.
struct BlockCase {
    uint8_t counter;
    uint16_t block;
};
// Covers both counters of a pair and both sides of the gap: counter 9 gives index 4, the first
// block after it, at 0xE0.
constexpr BlockCase kBlockCases[] = {{1, 0x40}, {2, 0x48}, {4, 0x50}, {9, 0xE0}, {14, 0xF8}, {15, 0xF8}};

bool Odd(uint8_t counter) { return (counter & 1) != 0; }
// Flipping the lowest bit gives the other counter of the block: 4 becomes 5 and 5 becomes 4.
uint16_t Partner(uint8_t counter) { return static_cast<uint16_t>(counter ^ 1); }

TEST_F(EncoderTest, ReadLatchesTheNamedCounterAndReadsHighToLow) {
    for (const BlockCase& c : kBlockCases) {
        SCOPED_TRACE(int{c.counter});
        board().SetEncoderCount(c.counter, 0x123456);
        board().SetEncoderCount(Partner(c.counter), 0xABCDEF);  // a wrong latch shows this one
        StartTrace();
        EXPECT_EQ(Run(cmd::kEncRead, c.counter), 1u);
        EXPECT_EQ(Result(), 0x123456u);
        // The latch command must come first, and the count then arrives one byte per 16-bit read,
        // highest byte at block + 2. The latch value is 0x04 for the even counter and 0x06 for the
        // odd one.
        EXPECT_THAT(Trace(), ElementsAreArray(Steps({
                                 {'W', 16, Adr(c.block), Odd(c.counter) ? 0x06u : 0x04u},
                                 {'R', 16, Adr(c.block + 2), 0x12},
                                 {'R', 16, Adr(c.block + 4), 0x34},
                                 {'R', 16, Adr(c.block + 6), 0x56},
                             })));
    }
}

TEST_F(EncoderTest, ReadOfChannelSixteenStoresZeroWithoutTouchingTheBoard) {
    // A nonzero start value shows that the command really stores the zero.
    Result() = 0x77;
    StartTrace();
    EXPECT_EQ(Run(cmd::kEncRead, 16), 1u);
    EXPECT_EQ(Result(), 0u);
    EXPECT_THAT(Trace(), IsEmpty());
}

TEST_F(EncoderTest, LoadWritesBytesHighToLowThenTheLoadCommand) {
    // Counters are 24 bits wide, so the top byte of the second value must be dropped and both
    // loads give 0x123456.
    for (const uint32_t value : {0x00123456u, 0xFF123456u}) {
        for (const BlockCase& c : kBlockCases) {
            SCOPED_TRACE(int{c.counter});
            board().SetEncoderCount(Partner(c.counter), 0x000777);
            StartTrace();
            EXPECT_EQ(Run(cmd::kEncLoad, c.counter, value), 1u);
            // The load command goes last, after the three data bytes are in place; bit 1 of it
            // selects the odd counter.
            EXPECT_THAT(Trace(), ElementsAreArray(Steps({
                                     {'W', 8, Adr(c.block + 2), 0x12},
                                     {'W', 8, Adr(c.block + 4), 0x34},
                                     {'W', 8, Adr(c.block + 6), 0x56},
                                     {'W', 8, Adr(c.block), Odd(c.counter) ? 0x02u : 0x00u},
                                 })));
            EXPECT_EQ(board().EncoderCount(c.counter), 0x123456u);
            // The pair shares the data registers, so a wrong select bit would load this counter
            // instead.
            EXPECT_EQ(board().EncoderCount(Partner(c.counter)), 0x000777u);
        }
    }
}

TEST_F(EncoderTest, ClearAllLoadsZeroIntoEveryCounter) {
    for (unsigned n = 0; n < 16; ++n) board().SetEncoderCount(n, 0x100 + n);
    StartTrace();
    EXPECT_EQ(Run(cmd::kEncClear, 0xFF), 1u);
    // Each counter takes three data bytes and one load command. The reset needs six writes per
    // counter because it also stops it and sets its mode.
    EXPECT_EQ(Trace().size(), 16u * 4u);
    for (unsigned n = 0; n < 16; ++n) EXPECT_EQ(board().EncoderCount(n), 0u) << n;
}

// Run control and mode: command values, the odd counter selected by bit 3, and
// any channel other than all folded into 0..15.
struct RunCase {
    uint8_t code;
    uint8_t channel;
    uint32_t data;
    uint16_t block;
    uint16_t value;
};

TEST_F(EncoderTest, RunAndModeWriteTheBlockCommandRegister) {
    // Channel 17 folds to 1, which is odd in block 0x40, so start 0x14 becomes 0x1C. Channel 0x7F
    // folds to 15: block 0xF8 and 0x10 + mode 2 + 8 = 0x1A.
    const RunCase cases[] = {
        {cmd::kEncStart, 0, 0, 0x40, 0x14},  {cmd::kEncStart, 17, 0, 0x40, 0x1C}, {cmd::kEncStop, 6, 0, 0x58, 0x15},
        {cmd::kEncStop, 11, 0, 0xE8, 0x1D},  {cmd::kEncMode, 4, 3, 0x50, 0x13},   {cmd::kEncMode, 5, 3, 0x50, 0x1B},
        {cmd::kEncMode, 14, 0, 0xF8, 0x10},  {cmd::kEncMode, 0x7F, 2, 0xF8, 0x1A},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int{c.code} << ' ' << std::dec << int{c.channel});
        StartTrace();
        EXPECT_EQ(Run(c.code, c.channel, c.data), 1u);
        EXPECT_THAT(Trace(), ElementsAreArray(Steps({{'W', 16, Adr(c.block), c.value}})));
    }
}

// The mode is the data word unchanged, written as the low 16 bits of m + 0x10; the
// library only ever sends 0..3, and larger values reach the board as they are.
TEST_F(EncoderTest, ModeIsWrittenAsTheLowSixteenBitsOfModePlusCommandBase) {
    const struct {
        uint32_t mode;
        uint16_t value;
    } cases[] = {{4u, 0x14}, {0x10000u, 0x10}, {0xFFFFFFF0u, 0x0000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        StartTrace();
        EXPECT_EQ(Run(cmd::kEncMode, 4, c.mode), 1u);
        EXPECT_THAT(Trace(), ElementsAreArray(Steps({{'W', 16, Adr(0x50), c.value}})));
    }
}

TEST_F(EncoderTest, StartAllWritesEvenThenOddToEachBlockInTableOrder) {
    StartTrace();
    EXPECT_EQ(Run(cmd::kEncStart, 0xFF), 1u);
    std::vector<Access> expected;
    // This is the block table order, in which the counters come out as 0 to 15, even before odd.
    for (const uint16_t block : {0x40, 0x48, 0x50, 0x58, 0xE0, 0xE8, 0xF0, 0xF8}) {
        expected.push_back({'W', 16, Adr(block), 0x14});
        expected.push_back({'W', 16, Adr(block), 0x1C});
    }
    EXPECT_THAT(Trace(), ElementsAreArray(Steps(expected)));
    for (unsigned n = 0; n < 16; ++n) EXPECT_TRUE(board().EncoderRunning(n)) << n;
}

TEST_F(EncoderTest, ZPhaseKeepsOneBitPerCounterAndRefusesChannelSixteen) {
    const struct {
        uint8_t channel;
        uint32_t flag;
        uint16_t mask;
    } steps[] = {{3, 1, 0x0008}, {5, 0x10000 + 1, 0x0028}, {3, 0, 0x0020}, {0xFF, 1, 0xFFFF}, {0xFF, 0x10000, 0x0000}};
    for (const auto& s : steps) {
        SCOPED_TRACE(int{s.channel});
        StartTrace();
        EXPECT_EQ(Run(cmd::kEncZPhase, s.channel, s.flag), 1u);
        // The result joins port and mask: for the first step 0xD1A2 and 0x0008 give 0xD1A20008.
        EXPECT_EQ(Result(), PortResult(0xA2, s.mask));
        EXPECT_THAT(Trace(), ElementsAreArray(Steps({{'W', 16, Adr(0xA2), s.mask}})));
    }
    StartTrace();
    // The answer is still 1; the refusal shows only in the result slot, as all ones.
    EXPECT_EQ(Run(cmd::kEncZPhase, 16, 1), 1u);
    EXPECT_EQ(Result(), 0xFFFFFFFFu);
    EXPECT_THAT(Trace(), IsEmpty());
    EXPECT_EQ(State().zPhaseMask, 0u);
}

TEST_F(EncoderTest, ZPoleSetsAndClearsBitSeven) {
    StartTrace();
    EXPECT_EQ(Run(cmd::kEncZPole, 0, 1), 1u);
    EXPECT_EQ(Result(), PortResult(0xA4, 0x0080));
    EXPECT_EQ(Run(cmd::kEncZPole, 0, 0), 1u);
    EXPECT_EQ(Result(), PortResult(0xA4, 0x0000));
    // One trace spans both commands, so setting and clearing cost one write each and no read.
    EXPECT_THAT(Trace(), ElementsAreArray(Steps({{'W', 16, Adr(0xA4), 0x0080}, {'W', 16, Adr(0xA4), 0x0000}})));
}

}  // namespace
}  // namespace ktmox::test

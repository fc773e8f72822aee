/*
 * Runs the analog input and output commands against a simulated board and checks both what they
 * return and which port accesses they make, in order. A test first sets the board's inputs and the
 * number of polls a unit needs, then calls StartTrace, runs the command and compares the trace.
 * Return value, result word and trace are checked separately, because a refused conversion still
 * writes a result.
 */
#include <optional>

#include "Analog.h"
#include "CommandTestSupport.h"
#include "RegisterMap.h"

namespace ktmox::test {
namespace {

using ::testing::ElementsAreArray;

class AnalogTest : public CommandTest {};

TEST_F(AnalogTest, ReadyOnFirstPollTakesFiveAccesses) {
    board().SetAdInput(2, 0x0ABC);
    StartTrace();
    EXPECT_EQ(Run(cmd::kAdConvert, 2), 1u);
    EXPECT_EQ(Result(), 0x0ABCu);
    EXPECT_THAT(Trace(), ElementsAreArray(Steps({
                             {'R', 16, Adr(0xA6), kAnyValue},
                             {'W', 16, Adr(0x00), 0x14},
                             {'R', 16, Adr(0xA6), kAnyValue},
                             {'R', 16, Adr(0xA6), kAnyValue},
                             {'R', 16, Adr(0x00), 0x0ABC},
                         })));
}

// How many status reads the unit needs against what the driver makes of it.
struct PollCase {
    // A count of 1 means ready on the first poll, so 2000 is the last value that succeeds and 2001
    // comes one poll too late.
    std::optional<uint32_t> pollsUntilReady;  // nullopt: the unit never finishes
    bool accepted;
    // Gives the length of the whole trace: 1 poll makes 2 + 1 + 2 = 5 accesses, 2000 make 2004,
    // and a refusal after 2000 polls stops at 2002.
    uint32_t pollReads;
};

TEST_F(AnalogTest, PollsAtMost2000TimesThenRefusesWithFFFF) {
    const PollCase cases[] = {
        {1u, true, 1}, {2000u, true, 2000}, {2001u, false, 2000}, {std::nullopt, false, 2000},
    };
    for (const PollCase& c : cases) {
        SCOPED_TRACE(c.pollsUntilReady ? *c.pollsUntilReady : 0u);
        board().SetAdPolls(0, c.pollsUntilReady);
        board().SetAdInput(3, 0x0123);
        // A stale value that neither outcome may leave behind: success stores the sample, a
        // refusal 0xFFFF.
        Result() = 0x77;
        StartTrace();
        EXPECT_EQ(Run(cmd::kAdConvert, 3), c.accepted ? 1u : 0u);
        EXPECT_EQ(Result(), c.accepted ? 0x0123u : 0xFFFFu);
        const std::vector<sim::PortAccess> trace = Trace();
        // Status read, start, the polls, and on success the discarded status read and the result read.
        ASSERT_EQ(trace.size(), 2 + c.pollReads + (c.accepted ? 2u : 0u));
        EXPECT_THAT(trace[1], IsAccess(Access{'W', 16, Adr(0x00), 0x1C}));
        for (uint32_t i = 0; i < c.pollReads; ++i) {
            // ASSERT ends the test at the first wrong access instead of reporting up to 2000 of
            // them.
            ASSERT_THAT(trace[2 + i], IsAccess(Access{'R', 16, Adr(0xA6), kAnyValue})) << "poll " << i;
        }
    }
}

// Channel 9 is on unit 1. Five accesses on the second run show that the timed-out conversion
// leaves no extra steps for the next one.
TEST_F(AnalogTest, TimedOutUnitConvertsAgainFromTheStart) {
    board().SetAdPolls(1, std::nullopt);
    EXPECT_EQ(Run(cmd::kAdConvert, 9), 0u);
    board().SetAdPolls(1, 1u);
    board().SetAdInput(9, 0x0456);
    StartTrace();
    EXPECT_EQ(Run(cmd::kAdConvert, 9), 1u);
    EXPECT_EQ(Result(), 0x0456u);
    EXPECT_EQ(Trace().size(), 5u);
}

// Channel bit 3 alone picks the unit: channel 16 lands on unit 0.
struct UnitCase {
    uint8_t channel;
    uint16_t unitOffset;
    uint16_t startWord;
    unsigned unit;
};

// The start words fit the channel without bit 3, shifted left by 3, plus 4: channel 15 gives 7 * 8
// + 4 = 0x3C, and channel 16 gives 16 * 8 + 4 = 0x84.
TEST_F(AnalogTest, ChannelBitThreeSelectsUnitStartWordAndReadyBit) {
    const UnitCase cases[] = {
        {7, 0x00, 0x3C, 0},
        {8, 0x10, 0x04, 1},
        {15, 0x10, 0x3C, 1},
        {16, 0x00, 0x84, 0},
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(int{c.channel});
        // Only the selected unit is slow; the other one reads ready, so waiting on
        // the wrong bit would stop after the first poll.
        board().SetAdPolls(c.unit, 3u);
        board().SetAdPolls(1 - c.unit, 1u);
        StartTrace();
        EXPECT_EQ(Run(cmd::kAdConvert, c.channel), 1u);
        // Of the four status reads after the start word, three are polls, as the unit is ready on
        // the third, and the last is the discarded one.
        EXPECT_THAT(Trace(), ElementsAreArray(Steps({
                                 {'R', 16, Adr(0xA6), kAnyValue},
                                 {'W', 16, Adr(c.unitOffset), c.startWord},
                                 {'R', 16, Adr(0xA6), kAnyValue},
                                 {'R', 16, Adr(0xA6), kAnyValue},
                                 {'R', 16, Adr(0xA6), kAnyValue},
                                 {'R', 16, Adr(0xA6), kAnyValue},
                                 {'R', 16, Adr(c.unitOffset), kAnyValue},
                             })));
    }
}

TEST_F(AnalogTest, ResultKeepsOnlyTheLowTwelveBits) {
    board().SetAdInput(5, 0xF123);
    EXPECT_EQ(Run(cmd::kAdConvert, 5), 1u);
    EXPECT_EQ(Result(), 0x123u);
}

TEST_F(AnalogTest, DaWriteMasksToTwelveBitsAndReadsBackTheRegister) {
    // The register holds the low 12 bits shifted left by one: 4095 becomes 0x1FFE, 4096 wraps to
    // 0, and 0xFFFF0123 keeps 0x123 and becomes 0x246.
    const struct {
        uint32_t data;
        uint16_t reg;
    } cases[] = {{2048, 0x1000}, {4095, 0x1FFE}, {4096, 0x0000}, {0, 0x0000}, {0xFFFF0123, 0x0246}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // A write must leave the result word alone, so the marker has to survive until the
        // read-back replaces it.
        Result() = 0x77;
        StartTrace();
        EXPECT_EQ(Run(cmd::kDaWrite, 6, c.data), 1u);
        EXPECT_EQ(Result(), 0x77u);
        EXPECT_EQ(Run(cmd::kDaReadBack, 6), 1u);
        // The read-back returns the register as it stands, still shifted, so writing 2048 reads
        // back as 0x1000.
        EXPECT_EQ(Result(), c.reg);
        EXPECT_THAT(Trace(), ElementsAreArray(Steps({
                                 {'W', 16, Adr(0x2C), c.reg},
                                 {'W', 16, Adr(0xAA), 0},
                                 {'R', 16, Adr(0x2C), c.reg},
                             })));
    }
}

// Channel 0xFF addresses all 16 outputs. The 32 accesses must alternate between data and update;
// writing all the data first and updating once would fail. The value 100 appears shifted as 200.
TEST_F(AnalogTest, DaWriteAllWritesEachChannelWithItsOwnUpdate) {
    StartTrace();
    EXPECT_EQ(Run(cmd::kDaWrite, 0xFF, 100), 1u);
    std::vector<Access> expected;
    for (uint16_t n = 0; n < 16; ++n) {
        expected.push_back({'W', 16, Adr(static_cast<uint16_t>(0x20 + 2 * n)), 200});
        expected.push_back({'W', 16, Adr(0xAA), 0});
    }
    EXPECT_THAT(Trace(), ElementsAreArray(Steps(expected)));
}

}  // namespace
}  // namespace ktmox::test

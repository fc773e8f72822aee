/*
 * Checks the register traffic of the parallel-port and PWM commands. Each test starts a trace,
 * sends commands with Run and compares the recorded accesses, in order, with an expected list,
 * while the result slot shows what a command reports. Setup that itself touches registers has to
 * come before StartTrace, or its accesses would join the comparison. Commands aimed past the last
 * port, bit or channel still complete with 1, so their tests look for an empty trace instead of a
 * failure.
 */
#include <cstdint>

#include "CommandTestSupport.h"
#include "Pio.h"
#include "Pwm.h"

namespace ktmox::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Port p owns entries 2p (low byte) and 2p + 1 (high byte). The offsets jump from 0x70 to 0xCA
// between ports 1 and 2, so one fixed step cannot produce them.
constexpr uint16_t kOutputBytes[8] = {0x6A, 0x6C, 0x6E, 0x70, 0xCA, 0xCC, 0xCE, 0xD0};

class PioTest : public CommandTest {};

// The two halves of each word differ, so swapped bytes would change the result: port 0 reads 0xA1
// at 0x62, then 0xB2 at 0x60, and stores 0xA1B2.
TEST_F(PioTest, ReadTakesTheHighByteBeforeTheLowByte) {
    const struct {
        uint8_t port;
        uint16_t high, low;
        uint16_t word;
    } cases[] = {{0, 0x62, 0x60, 0xA1B2}, {1, 0x66, 0x64, 0x0102}, {2, 0xC2, 0xC0, 0x1234}, {3, 0xC6, 0xC4, 0xFF00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.port});
        board().SetPioInput(c.port, c.word);
        StartTrace();
        EXPECT_EQ(Run(cmd::kPioRead, c.port), 1u);
        EXPECT_EQ(Result(), c.word);
        EXPECT_THAT(Trace(), ElementsAreArray(Steps({
                                 {'R', 8, Adr(c.high), static_cast<uint32_t>(c.word >> 8)},
                                 {'R', 8, Adr(c.low), static_cast<uint32_t>(c.word & 0xFF)},
                             })));
    }
}

TEST_F(PioTest, ReadOfPortFourStoresZeroWithoutTouchingTheBoard) {
    // Preset to a nonzero value so that the 0 below must have been stored by the command.
    Result() = 0x77;
    StartTrace();
    EXPECT_EQ(Run(cmd::kPioRead, 4), 1u);
    EXPECT_EQ(Result(), 0u);
    EXPECT_THAT(Trace(), IsEmpty());
}

TEST_F(PioTest, WriteSendsLowByteThenHighByte) {
    StartTrace();
    // Only the low 16 bits count: 0x5ABCD goes out as 0xCD and then 0xAB, and the 5 is dropped.
    EXPECT_EQ(Run(cmd::kPioWrite, 1, 0x5ABCD), 1u);
    EXPECT_THAT(Trace(), ElementsAreArray(Steps({{'W', 8, Adr(0x6E), 0xCD}, {'W', 8, Adr(0x70), 0xAB}})));
}

TEST_F(PioTest, WriteAllPortsWritesTheEightOutputBytesInOrder) {
    StartTrace();
    EXPECT_EQ(Run(cmd::kPioWrite, 0xFF, 0x1234), 1u);
    std::vector<Access> expected;
    for (unsigned b = 0; b < 8; ++b) expected.push_back({'W', 8, Adr(kOutputBytes[b]), b % 2 == 0 ? 0x34u : 0x12u});
    EXPECT_THAT(Trace(), ElementsAreArray(Steps(expected)));
}

// Bit b lives in output byte b >> 3; a bit that already has the wanted value is not written.
struct BitCase {
    uint8_t code;
    uint8_t bit;
    uint8_t port;
    uint16_t before;  // the port's output word before the command
    uint16_t byteOffset;
    std::vector<uint32_t> written;  // at most one byte
};

TEST_F(PioTest, BitSetAndClearReadTheByteAndWriteOnlyOnAChange) {
    // Bit 20 is bit 4 of output byte 2, so 0x01 becomes 0x11 at 0x6E; clearing bit 9 of 0x8200
    // turns the high byte 0x82 into 0x80.
    const BitCase cases[] = {
        {cmd::kPioBitSet, 9, 0, 0x0200, 0x6C, {}},
        {cmd::kPioBitClear, 9, 0, 0x8200, 0x6C, {0x80}},
        {cmd::kPioBitSet, 9, 0, 0x0000, 0x6C, {0x02}},
        {cmd::kPioBitClear, 0, 0, 0x00FE, 0x6A, {}},
        {cmd::kPioBitSet, 20, 1, 0x0001, 0x6E, {0x11}},
        {cmd::kPioBitSet, 63, 3, 0x0000, 0xD0, {0x80}},
        {cmd::kPioBitClear, 40, 2, 0xFFFF, 0xCC, {0xFE}},
    };
    for (const BitCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int{c.code} << " bit " << std::dec << int{c.bit});
        ASSERT_EQ(Run(cmd::kPioWrite, c.port, c.before), 1u);
        StartTrace();
        EXPECT_EQ(Run(c.code, c.bit), 1u);
        std::vector<Access> expected = {{'R', 8, Adr(c.byteOffset), kAnyValue}};
        for (uint32_t v : c.written) expected.push_back({'W', 8, Adr(c.byteOffset), v});
        EXPECT_THAT(Trace(), ElementsAreArray(Steps(expected)));
    }
}

// Channel 0xFF writes whole bytes without reading them first. Bits 64 and 254 are the two ends of
// the range between the last real bit, 63, and the all-bits value 0xFF.
TEST_F(PioTest, AllBitsWriteEveryOutputByteAndBitSixtyFourDoesNothing) {
    for (const bool set : {true, false}) {
        StartTrace();
        EXPECT_EQ(Run(set ? cmd::kPioBitSet : cmd::kPioBitClear, 0xFF), 1u);
        std::vector<Access> expected;
        for (const uint16_t offset : kOutputBytes) expected.push_back({'W', 8, Adr(offset), set ? 0xFFu : 0u});
        EXPECT_THAT(Trace(), ElementsAreArray(Steps(expected)));
    }
    StartTrace();
    EXPECT_EQ(Run(cmd::kPioBitSet, 64), 1u);
    EXPECT_EQ(Run(cmd::kPioBitClear, 254), 1u);
    EXPECT_EQ(Run(cmd::kPioWrite, 4, 0xFFFF), 1u);
    EXPECT_THAT(Trace(), IsEmpty());
}

class PwmTest : public CommandTest {};

TEST_F(PwmTest, StartAfterResetWritesEnableThenTheResetWord) {
    StartTrace();
    EXPECT_EQ(Run(cmd::kPwmStart, 3), 1u);
    // The result names the enable write, although the channel word goes out after it. Channel 3 is
    // mask bit 0x0008 and word offset 0x80 + 2 * 3 = 0x86.
    EXPECT_EQ(Result(), PortResult(0xA0, 0x0008));
    EXPECT_THAT(Trace(), ElementsAreArray(Steps({{'W', 16, Adr(0xA0), 0x0008}, {'W', 16, Adr(0x86), 0x3200}})));
}

// Duty fills the high byte of the channel word and keeps only eight bits, so 0x140 gives 0x4000;
// the divisor then fills the low byte, giving 0x4007.
TEST_F(PwmTest, DutyAndDivisorGoToTheBoardAtOnceEvenWhenStopped) {
    StartTrace();
    EXPECT_EQ(Run(cmd::kPwmDuty, 3, 0x140), 1u);
    EXPECT_EQ(Result(), PortResult(0x86, 0x4000));
    EXPECT_EQ(Run(cmd::kPwmClock, 3, 0x07), 1u);
    EXPECT_EQ(Result(), PortResult(0x86, 0x4007));
    // The stopped channel's word is what a later start writes again.
    EXPECT_EQ(Run(cmd::kPwmStart, 3), 1u);
    EXPECT_THAT(Trace(), ElementsAreArray(Steps({
                             {'W', 16, Adr(0x86), 0x4000},
                             {'W', 16, Adr(0x86), 0x4007},
                             {'W', 16, Adr(0xA0), 0x0008},
                             {'W', 16, Adr(0x86), 0x4007},
                         })));
}

TEST_F(PwmTest, StopWritesOnlyTheEnableRegisterAndKeepsTheResult) {
    ASSERT_EQ(Run(cmd::kPwmStart, 0xFF), 1u);
    Result() = 0x77;
    StartTrace();
    EXPECT_EQ(Run(cmd::kPwmStop, 5), 1u);
    EXPECT_EQ(Result(), 0x77u);
    // Clearing bit 5 of the full mask turns 0xFFFF into 0xFFDF.
    EXPECT_THAT(Trace(), ElementsAreArray(Steps({{'W', 16, Adr(0xA0), 0xFFDF}})));
}

TEST_F(PwmTest, StartAllWritesEnableThenAllSixteenWords) {
    StartTrace();
    EXPECT_EQ(Run(cmd::kPwmStart, 0xFF), 1u);
    EXPECT_EQ(Result(), PortResult(0xA0, 0xFFFF));
    std::vector<Access> expected = {{'W', 16, Adr(0xA0), 0xFFFF}};
    for (uint16_t n = 0; n < 16; ++n) expected.push_back({'W', 16, Adr(static_cast<uint16_t>(0x80 + 2 * n)), 0x3200});
    EXPECT_THAT(Trace(), ElementsAreArray(Steps(expected)));
}

TEST_F(PwmTest, ChannelsAboveFifteenChangeNothing) {
    StartTrace();
    EXPECT_EQ(Run(cmd::kPwmStart, 20), 1u);
    // An out-of-range start stores all ones and an out-of-range duty stores 0; with the duty sent
    // second, its 0 cannot be a leftover.
    EXPECT_EQ(Result(), 0xFFFFFFFFu);
    EXPECT_EQ(Run(cmd::kPwmDuty, 16, 0x40), 1u);
    EXPECT_EQ(Result(), 0u);
    EXPECT_THAT(Trace(), IsEmpty());
    EXPECT_EQ(State().pwmEnableMask, 0u);
}

TEST_F(PwmTest, DutyForAllChannelsWritesEveryWordAndStoresZero) {
    StartTrace();
    EXPECT_EQ(Run(cmd::kPwmDuty, 0xFF, 0x80), 1u);
    EXPECT_EQ(Result(), 0u);
    std::vector<Access> expected;
    for (uint16_t n = 0; n < 16; ++n) expected.push_back({'W', 16, Adr(static_cast<uint16_t>(0x80 + 2 * n)), 0x8000});
    EXPECT_THAT(Trace(), ElementsAreArray(Steps(expected)));
}

}  // namespace
}  // namespace ktmox::test

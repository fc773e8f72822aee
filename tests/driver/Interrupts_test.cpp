/*
 * Checks the interrupt commands against the control word at LCR offset 0x0E, which has four bits
 * per channel. Enable sets the lowest bit of a channel's group, edge the second and polarity the
 * highest, so channel 2 is enabled by 0x0100. Pending requests are read at offset 0x02 and
 * acknowledged at 0x03, one bit per channel. The driver also keeps its own enable mask, and
 * several tests change the hardware word directly to show which of the two a command goes by.
 */
#include <cstdint>

#include "CommandTestSupport.h"
#include "Interrupts.h"

namespace ktmox::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class InterruptsTest : public CommandTest {
protected:
    // Every access to the control word must come right after a 32-bit 0 to 0x08.
    std::vector<sim::PortAccess> CheckedTrace() {
        // Taking the trace empties it, so a test must keep the returned copy if it needs the
        // accesses again.
        std::vector<sim::PortAccess> trace = Trace();
        for (size_t i = 0; i < trace.size(); ++i) {
            if (trace[i].port != Lcr(0x0E)) continue;
            EXPECT_GT(i, 0u) << "control word access " << i << " without its prepare write";
            // Access 0 has no predecessor; the expectation above has already failed for it, and
            // this test keeps the index from going below zero.
            if (i > 0) {
                EXPECT_THAT(trace[i - 1], IsAccess(Access{'W', 32, Lcr(0x08), 0})) << "before access " << i;
            }
        }
        return trace;
    }
    // Sets the control word on the board behind the driver's back.
    void HardwareControl(uint16_t word) { board().WriteLcr(0x0E, 16, word); }
};

TEST_F(InterruptsTest, EnableDiscardsAPendingRequestBeforeSettingTheBit) {
    // Bit 2 is channel 2, the one enabled next.
    board().SetIntPending(0x04);
    StartTrace();
    EXPECT_EQ(Run(cmd::kIntEnable, 2), 1u);
    // The old request is acknowledged before the enable bit is written, so it is gone by the time
    // the channel is on. The prepare write is repeated because other accesses lie between the two
    // uses of the control word.
    EXPECT_THAT(CheckedTrace(), ElementsAreArray(Steps({
                                    {'W', 32, Lcr(0x08), 0},
                                    {'R', 16, Lcr(0x0E), 0x0000},
                                    {'R', 8, Lcr(0x02), 0x04},
                                    {'W', 8, Lcr(0x03), 0x04},
                                    {'W', 32, Lcr(0x08), 0},
                                    {'W', 16, Lcr(0x0E), 0x0100},
                                })));
    EXPECT_EQ(board().IntPending(), 0u);
    EXPECT_EQ(State().intEnableMask, 0x4u);

    // The driver already shows the channel enabled: nothing to do.
    StartTrace();
    EXPECT_EQ(Run(cmd::kIntEnable, 2), 1u);
    EXPECT_THAT(Trace(), IsEmpty());
}

TEST_F(InterruptsTest, EnableWithoutPendingRequestWritesNoAcknowledge) {
    // Bit 0 belongs to channel 0, while channel 1 is enabled: its own pending bit is clear, so no
    // acknowledge may appear.
    board().SetIntPending(0x01);  // another channel's request stays
    StartTrace();
    EXPECT_EQ(Run(cmd::kIntEnable, 1), 1u);
    EXPECT_THAT(CheckedTrace(), ElementsAreArray(Steps({
                                    {'W', 32, Lcr(0x08), 0},
                                    {'R', 16, Lcr(0x0E), 0x0000},
                                    {'R', 8, Lcr(0x02), 0x01},
                                    {'W', 32, Lcr(0x08), 0},
                                    {'W', 16, Lcr(0x0E), 0x0010},
                                })));
    EXPECT_EQ(board().IntPending(), 0x01u);
}

TEST_F(InterruptsTest, EnableAllWritesOncePerChannelThatChanges) {
    HardwareControl(0x0010);  // channel 1 already on in hardware, not in the driver's mask
    StartTrace();
    EXPECT_EQ(Run(cmd::kIntEnable, 0xFF), 1u);
    // The control word is read once and then carried along: 0x0010, 0x0011, 0x0111, 0x1111.
    // Channel 1 is already on, so it gets neither a pending read nor a write.
    EXPECT_THAT(CheckedTrace(), ElementsAreArray(Steps({
                                    {'W', 32, Lcr(0x08), 0},
                                    {'R', 16, Lcr(0x0E), 0x0010},
                                    {'R', 8, Lcr(0x02), 0},
                                    {'W', 32, Lcr(0x08), 0},
                                    {'W', 16, Lcr(0x0E), 0x0011},
                                    {'R', 8, Lcr(0x02), 0},
                                    {'W', 32, Lcr(0x08), 0},
                                    {'W', 16, Lcr(0x0E), 0x0111},
                                    {'R', 8, Lcr(0x02), 0},
                                    {'W', 32, Lcr(0x08), 0},
                                    {'W', 16, Lcr(0x0E), 0x1111},
                                })));
    // Channel 1 enters the driver's mask as well, although nothing was written for it.
    EXPECT_EQ(State().intEnableMask, 0xFu);
}

TEST_F(InterruptsTest, DisableClearsOnlyEnabledChannels) {
    // Fills the driver's mask with all four channels, so that it disagrees with the hardware word
    // set next.
    ASSERT_EQ(Run(cmd::kIntEnable, 0xFF), 1u);
    HardwareControl(0x1011);  // channel 2 switched off behind the driver's back
    StartTrace();
    EXPECT_EQ(Run(cmd::kIntDisable, 0xFF), 1u);
    const std::vector<sim::PortAccess> trace = CheckedTrace();
    // Channels 0, 1 and 3 are cleared one write at a time: 0x1011, 0x1010, 0x1000, 0. Channel 2 is
    // already off in the word that was read and gets no write.
    EXPECT_THAT(trace, ElementsAreArray(Steps({
                           {'W', 32, Lcr(0x08), 0},
                           {'R', 16, Lcr(0x0E), 0x1011},
                           {'W', 32, Lcr(0x08), 0},
                           {'W', 16, Lcr(0x0E), 0x1010},
                           {'W', 32, Lcr(0x08), 0},
                           {'W', 16, Lcr(0x0E), 0x1000},
                           {'W', 32, Lcr(0x08), 0},
                           {'W', 16, Lcr(0x0E), 0x0000},
                       })));
    EXPECT_EQ(State().intEnableMask, 0u);
}

TEST_F(InterruptsTest, ModeBitsForOneOrAllChannels) {
    const struct {
        uint8_t code;
        uint8_t channel;
        uint32_t flag;
        uint16_t before, after;
        // Values expected at the acknowledge register after the control write; empty when the
        // command must not acknowledge.
        std::vector<uint32_t> acknowledged;
    } cases[] = {
        {cmd::kIntEdge, 0xFF, 1, 0x0001, 0x2223, {}},
        {cmd::kIntEdge, 0xFF, 0, 0x2223, 0x0001, {}},
        {cmd::kIntEdge, 1, 0x10000, 0x0020, 0x0000, {}},  // only the low 16 bits of the flag count
        {cmd::kIntPolarity, 3, 1, 0x0000, 0x8000, {0x08}},
        {cmd::kIntPolarity, 0, 1, 0x0008, 0x0008, {0x01}},  // acknowledged even without a change
        {cmd::kIntPolarity, 0xFF, 1, 0x0101, 0x8989, {0x0F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int{c.code} << ' ' << int{c.channel} << ' ' << c.before);
        HardwareControl(c.before);
        StartTrace();
        EXPECT_EQ(Run(c.code, c.channel, c.flag), 1u);
        // Unlike enabling, a mode change for all channels is a single write, and it is made even
        // when the word stays the same.
        std::vector<Access> expected = {
            {'W', 32, Lcr(0x08), 0},
            {'R', 16, Lcr(0x0E), c.before},
            {'W', 32, Lcr(0x08), 0},
            {'W', 16, Lcr(0x0E), c.after},
        };
        // The acknowledge follows the control write, and one write covers all channels: 0x0F for
        // 0xFF, 0x08 for channel 3.
        for (uint32_t ack : c.acknowledged) expected.push_back({'W', 8, Lcr(0x03), ack});
        EXPECT_THAT(CheckedTrace(), ElementsAreArray(Steps(expected)));
    }
}

TEST_F(InterruptsTest, ChannelsFourTo254AreAcceptedAndTouchNothing) {
    // With every channel on and every request pending, a command that wrongly acted on a channel
    // would have something to change or acknowledge.
    HardwareControl(0x1111);
    board().SetIntPending(0x0F);
    for (const uint8_t code : {cmd::kIntEnable, cmd::kIntDisable, cmd::kIntEdge, cmd::kIntPolarity}) {
        for (const uint8_t channel : {4, 5, 0x80, 0xFE}) {
            SCOPED_TRACE(::testing::Message() << std::hex << int{code} << ' ' << int{channel});
            Result() = 0x77;
            StartTrace();
            // The answer is 1 even though nothing happens, so the caller cannot tell such a
            // channel from a valid one by the answer.
            EXPECT_EQ(Run(code, channel, 1), 1u);
            EXPECT_THAT(Trace(), IsEmpty());
            EXPECT_EQ(Result(), 0x77u);
        }
    }
    // The enable commands in the loop must not have set mask bits for channels that do not exist.
    EXPECT_EQ(State().intEnableMask, 0u);
}

}  // namespace
}  // namespace ktmox::test

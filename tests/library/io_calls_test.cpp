// The per-function calls: what each sends to board 0, the checks that refuse at
// once, and the conversions of the read calls.
#include <functional>

#include "LibraryFixture.h"
#include "LibraryState.h"

namespace ktmox::lib::test {
namespace {

using ::testing::ElementsAre;

// Runs the library's calls on one opened board and judges them from both ends: the requests Sent()
// hands back, and the results and out-parameters the caller gets. Read calls take their reply word
// from AnswerCommand, or from the simulated board when nothing is scripted. State that outlives a
// call, such as the reply slot and the AdCheckData sawtooth, is checked by further calls in the
// same test.
struct SendCase {
    const char* call;
    std::function<int()> run;
    SentCommand sent;
};

TEST_F(LibraryTest, EachCallSendsItsCommand) {
    Open({0});
    // The channel sits in the low bits of the command word, so channel 5 turns 0x2000 into 0x2005.
    // D/A values gain 2048 and are held within 0 to 4095: 5000 becomes 4095, -5000 becomes 0.
    // Oversized arguments show how much of each is sent: PwmStart 8 bits (0x1234 to 0x34),
    // PioWrite 16 (0x12345 to 0x2345), EncWrite all 32.
    const std::vector<SendCase> cases = {
        {"DaWriteData 5000", [] { return DaWriteData(5, 5000); }, {0, 0x2005, 4095}},
        {"DaWriteData -5000", [] { return DaWriteData(5, -5000); }, {0, 0x2005, 0}},
        {"DaWriteData 0", [] { return DaWriteData(5, 0); }, {0, 0x2005, 2048}},
        {"DaWriteData 2046", [] { return DaWriteData(5, 2046); }, {0, 0x2005, 4094}},
        {"DaWriteData -2048", [] { return DaWriteData(5, -2048); }, {0, 0x2005, 0}},
        {"EncStart", [] { return EncStart(2); }, {0, 0x4002, std::nullopt}},
        {"EncStop", [] { return EncStop(2); }, {0, 0x4102, std::nullopt}},
        {"EncClear", [] { return EncClear(2); }, {0, 0x4402, std::nullopt}},
        {"EncSetMode", [] { return EncSetMode(1, 0x10002); }, {0, 0x4201, 2}},
        {"EncWrite", [] { return EncWrite(3, 0x12345678); }, {0, 0x4703, 0x12345678}},
        {"EncZPhase", [] { return EncZPhase(4, 0x10001); }, {0, 0x4504, 1}},
        {"EncZPole", [] { return EncZPole(0x10003); }, {0, 0x4600, 3}},
        {"IntEnable", [] { return IntEnable(2); }, {0, 0x6002, std::nullopt}},
        {"IntDisable", [] { return IntDisable(3); }, {0, 0x6103, std::nullopt}},
        {"IntMode 7", [] { return IntMode(2, 7); }, {0, 0x6202, 1}},
        {"IntMode 0", [] { return IntMode(0, 0); }, {0, 0x6200, 0}},
        {"PioSet on 0", [] { return PioSet(5, 0); }, {0, 0x5305, std::nullopt}},
        {"PioSet on 2", [] { return PioSet(5, 2); }, {0, 0x5205, std::nullopt}},
        {"PioWrite", [] { return PioWrite(1, 0x12345); }, {0, 0x5101, 0x2345}},
        {"PwmStart", [] { return PwmStart(1, 0x1234); }, {0, 0x3001, 0x34}},
        {"PwmStop", [] { return PwmStop(1); }, {0, 0x3101, std::nullopt}},
        {"PwmSetClock", [] { return PwmSetClock(1, 0x1FF01); }, {0, 0x3201, 0xFF01}},
    };
    for (const SendCase& c : cases) {
        EXPECT_EQ(c.run(), 1) << c.call;
        // Sent() returns only what was sent since it was last called, so exactly one command may
        // appear per case.
        EXPECT_THAT(Commands(Sent()), ElementsAre(c.sent)) << c.call;
    }
}

TEST_F(LibraryTest, ArgumentChecksRefuseWithoutSending) {
    Open({0});
    int32_t value = 0;
    EXPECT_EQ(EncSetMode(0, 4), 0);
    // The check looks at the mode after its upper bits are dropped: this one is refused as 4,
    // while 0x10002 in the table above goes out as 2.
    EXPECT_EQ(EncSetMode(0, 0x7FFF0004), 0);
    for (const int channel : {4, -1}) {
        EXPECT_EQ(IntEnable(channel), 0) << channel;
        EXPECT_EQ(IntDisable(channel), 0) << channel;
        EXPECT_EQ(IntMode(channel, 1), 0) << channel;
    }
    EXPECT_EQ(AdCheckData(16, &value), 0);
    EXPECT_EQ(AdCheckData(-1, &value), 1) << "only channels above 15 are refused";
    EXPECT_TRUE(Sent().empty());
}

TEST_F(LibraryTest, RefusedSendsAreReportedAsZero) {
    Open({0});
    Refuse(CTL_COMMAND, STATUS_COMMAND_REFUSED);
    // Three different start values, so that an out-parameter written despite the refusal shows up
    // below.
    int32_t ad = 11;
    uint32_t enc = 12;
    uint16_t pio = 13;
    EXPECT_EQ(AdReadData(0, &ad), 0);
    EXPECT_EQ(EncRead(0, &enc), 0);
    EXPECT_EQ(PioRead(0, &pio), 0);
    EXPECT_EQ(EncWrite(0, 1), 0);
    EXPECT_EQ(DaWriteData(0, 1), 0);
    EXPECT_EQ(PwmStop(0), 0);
    EXPECT_EQ(ad, 11);
    EXPECT_EQ(enc, 12u);
    EXPECT_EQ(pio, 13u);
}

TEST_F(LibraryTest, AdReadDataConvertsTheLowTwelveBits) {
    Open({0});
    struct Case {
        uint32_t word;
        int32_t count;
    };
    // The count is the low twelve bits less 2048: 0xF123 gives 0x123, or 291, and 291 - 2048 =
    // -1757. The upper bits are filled so that a missing mask would show.
    for (const Case c : {Case{0x0800, 0}, Case{0x0FFF, 2047}, Case{0x0000, -2048}, Case{0xF123, -1757}}) {
        AnswerCommand(c.word | 0xBEEF0000u);
        int32_t value = 99;
        EXPECT_EQ(AdReadData(4, &value), 1);
        EXPECT_EQ(value, c.count) << std::hex << c.word;
    }
    EXPECT_THAT(Commands(Sent()).front(), (SentCommand{0, 0x1004, std::nullopt}));
    // The slot held 0xBEEFF123 after the last reading; AdReadData leaves it moved down by 16 bits.
    uint32_t slot = 0;
    ReadDWDataEx(0, &slot);
    EXPECT_EQ(slot, 0xBEEFu) << "the reading shifted the slot";
}

TEST_F(LibraryTest, ReadCallsOnTheSimulatedBoard) {
    Open({0});
    // The board's default wiring: A/D channel n reads D/A channel n; PIO inputs read the outputs.
    ASSERT_EQ(DaWriteData(3, 100), 1);
    int32_t ad = 0;
    ASSERT_EQ(AdReadData(3, &ad), 1);
    EXPECT_EQ(ad, 100);
    ASSERT_EQ(DaWriteData(3, -3000), 1);
    ASSERT_EQ(AdReadData(3, &ad), 1);
    EXPECT_EQ(ad, -2048);

    boards.Board(0).SetPioInput(1, 0xA55A);
    uint16_t pio = 0;
    ASSERT_EQ(PioRead(1, &pio), 1);
    EXPECT_EQ(pio, 0xA55A);

    // EncWrite sends all 32 bits, yet only the low 24 come back: the counter value read is
    // 0x654321, without the 0xFF.
    ASSERT_EQ(EncWrite(2, 0xFF654321), 1);
    uint32_t enc = 0;
    ASSERT_EQ(EncRead(2, &enc), 1);
    EXPECT_EQ(enc, 0x654321u);
}

TEST_F(LibraryTest, EncReadClearsTheTopByte) {
    Open({0});
    AnswerCommand(0xFF123456);
    uint32_t enc = 0;
    ASSERT_EQ(EncRead(0, &enc), 1);
    EXPECT_EQ(enc, 0x123456u);
    uint32_t slot = 0;
    ReadDWDataEx(0, &slot);
    EXPECT_EQ(slot, 0xFF123456u) << "EncRead does not shift the slot";
}

TEST_F(LibraryTest, AdCheckDataIsOneFallingSawtoothForAllChannels) {
    Open({0});
    int32_t value = 0;
    // Each call steps down by 16 from a starting point of 0, so the 128th gives -2048, the lowest
    // count. One more step would leave the range, and the next call gives 2047.
    for (int i = 1; i <= 128; ++i) {
        ASSERT_EQ(AdCheckData(i % 2 == 0 ? 255 : 3, &value), 1);
        ASSERT_EQ(value, -16 * i) << "call " << i;
    }
    ASSERT_EQ(AdCheckData(0, &value), 1);
    EXPECT_EQ(value, 2047) << "the 129th call";
    // From 2047 the steps end at -2033, not -2048; the next would be -2049, so the wrap comes one
    // step after -2033.
    for (int v = 2031; v >= -2033; v -= 16) {
        ASSERT_EQ(AdCheckData(15, &value), 1);
        ASSERT_EQ(value, v);
    }
    ASSERT_EQ(AdCheckData(15, &value), 1);
    EXPECT_EQ(value, 2047);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(LibraryTest, PlaceholdersWithADevice) {
    Open({0});
    EXPECT_EQ(StartTimer(1, 2), 0);
    EXPECT_EQ(StopTimer(1), 0);
    EXPECT_EQ(IniMpuCfg(1), 0);
    EXPECT_EQ(SaveMpuCfg(), 0);
    EXPECT_EQ(DaCheckData(1, 2), 1);
    EXPECT_EQ(TestFunc1(1, 2, 3), 0xFFFF);
    EXPECT_EQ(TestFunc2(1, 2, 3), 0xFFFF);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace ktmox::lib::test

// The command channel: request packing, the per-board result slot and how the
// read functions hand it out.
#include "LibraryFixture.h"

namespace ktmox::lib::test {
namespace {

using ::testing::ElementsAre;

TEST_F(LibraryTest, CommandWordPacking) {
    Open({0});
    SendCmdEx(0, 3, 0x10);
    // The code lands in bits 8..23: the driver, reading the low 16 bits, sees 0x10 on all channels.
    SendCmdEx(0, 0x1FF, 0x110);
    SendCmdDataEx(0, 2, 0x20, 0x12345);
    SendCmdDWDataEx(0, 2, 0x47, 0x12345678);
    SendCmdData(5, 0x51, -1);
    SendCmd(7, 0x41);
    EXPECT_THAT(Commands(Sent()), ElementsAre(SentCommand{0, 0x1003, std::nullopt},
                                              SentCommand{0, 0x110FF, std::nullopt},
                                              SentCommand{0, 0x2002, 0x2345},
                                              SentCommand{0, 0x4702, 0x12345678},
                                              SentCommand{0, 0x5105, 0xFFFF},
                                              SentCommand{0, 0x4107, std::nullopt}));
}

TEST_F(LibraryTest, SendResults) {
    Open({0, 2});
    EXPECT_EQ(SendCmdEx(0, 0, 0x40), 1);
    EXPECT_EQ(SendCmdEx(2, 0, 0x40), 1);
    EXPECT_EQ(SendCmdEx(1, 0, 0x40), 0) << "board absent: the driver refuses";
    EXPECT_EQ(Sent().size(), 3u);
    for (const int index : {4, -1}) {
        EXPECT_EQ(SendCmdEx(index, 0, 0x40), 0);
        EXPECT_EQ(SendCmdDWDataEx(index, 0, 0x20, 1), 0);
        EXPECT_EQ(MpuResetEx(index), 0);
    }
    EXPECT_TRUE(Sent().empty()) << "an index outside the table is not sent";
    EXPECT_EQ(MpuReset(), 1);
    EXPECT_THAT(Commands(Sent()), ElementsAre(SentCommand{0, 0xFF00, std::nullopt}));
    EXPECT_EQ(MpuTest(), SimulatedBoards::AdrBaseOf(0));
    EXPECT_EQ(MpuTestEx(1), -1);
    EXPECT_EQ(MpuTestEx(4), -1);
}

TEST_F(LibraryTest, ReadDataExHandsOutTheSlotSixteenBitsAtATime) {
    Open({0});
    AnswerCommand(0x1234ABCD);
    uint16_t w[2] = {};
    uint32_t dw = 0;

    ASSERT_EQ(SendCmd(0, 0x43), 1);
    EXPECT_EQ(ReadDWDataEx(0, &dw), 1);
    EXPECT_EQ(dw, 0x1234ABCDu);
    EXPECT_EQ(ReadDataEx(0, w, 1), 1);
    EXPECT_EQ(w[0], 0xABCD);
    EXPECT_EQ(ReadDataEx(0, w, 1), 1);
    EXPECT_EQ(w[0], 0x1234);
    EXPECT_EQ(ReadDataEx(0, w, 1), 1);
    EXPECT_EQ(w[0], 0);

    ASSERT_EQ(SendCmd(0, 0x43), 1);
    EXPECT_EQ(ReadDataEx(0, w, 2), 1);
    EXPECT_THAT(w, ElementsAre(0xABCD, 0x1234));
    EXPECT_EQ(ReadDWDataEx(0, &dw), 1);
    EXPECT_EQ(dw, 0x1234u) << "the slot holds the former high half";

    ASSERT_EQ(SendCmd(0, 0x43), 1);
    uint16_t three[3] = {0, 0, 0x7777};
    EXPECT_EQ(ReadDataEx(0, three, 3), 0);
    EXPECT_THAT(three, ElementsAre(0xABCD, 0x1234, 0x7777));

    ASSERT_EQ(SendCmd(0, 0x43), 1);
    w[0] = w[1] = 0x5555;
    EXPECT_EQ(ReadDataEx(0, w, 0), 0);
    EXPECT_EQ(ReadDataEx(0, w, -1), 0);
    EXPECT_EQ(ReadDataEx(4, w, 1), 0);
    EXPECT_EQ(ReadDataEx(-1, w, 1), 0);
    EXPECT_THAT(w, ElementsAre(0x5555, 0x5555));
    EXPECT_EQ(ReadDWDataEx(4, &dw), 0);
    EXPECT_EQ(ReadDWDataEx(0, &dw), 1);
    EXPECT_EQ(dw, 0x1234ABCDu) << "refused reads leave the slot";

    uint16_t one = 0;
    EXPECT_EQ(ReadData(&one, 1), 1);
    EXPECT_EQ(one, 0xABCD);
}

// Against the driver: a refused conversion leaves the library's slot, though the
// driver stored its time-out value, which the next accepted command brings.
TEST_F(LibraryTest, RefusedCommandLeavesTheSlot) {
    sim::SimBoardConfig stuck;
    stuck.adPolls = {std::nullopt, std::nullopt};
    stuck.pioInputs[0] = 0x1234;
    boards.Place(0, stuck);
    session.emplace(boards.Context());

    ASSERT_EQ(SendCmd(0, 0x50), 1);
    uint32_t dw = 0;
    ReadDWDataEx(0, &dw);
    EXPECT_EQ(dw, 0x1234u);

    EXPECT_EQ(SendCmd(3, 0x10), 0);
    ReadDWDataEx(0, &dw);
    EXPECT_EQ(dw, 0x1234u);

    // An encoder start produces no result of its own: the reply carries the driver's word.
    ASSERT_EQ(SendCmd(0, 0x40), 1);
    ReadDWDataEx(0, &dw);
    EXPECT_EQ(dw, 0xFFFFu);

    // After a shift, such a command puts the whole word back.
    uint16_t w = 0;
    ReadData(&w, 1);
    ReadData(&w, 1);
    ASSERT_EQ(SendCmd(0, 0x41), 1);
    ReadDWDataEx(0, &dw);
    EXPECT_EQ(dw, 0xFFFFu);
}

TEST_F(LibraryTest, SlotsAreKeptPerBoard) {
    Open({0, 1});
    boards.Board(1).SetPioInput(0, 0x4321);
    boards.Board(0).SetPioInput(0, 0x0042);
    ASSERT_EQ(SendCmdEx(1, 0, 0x50), 1);
    ASSERT_EQ(SendCmdEx(0, 0, 0x50), 1);
    uint32_t a = 0, b = 0;
    ReadDWDataEx(0, &a);
    ReadDWDataEx(1, &b);
    EXPECT_EQ(a, 0x42u);
    EXPECT_EQ(b, 0x4321u);
}

}  // namespace
}  // namespace ktmox::lib::test

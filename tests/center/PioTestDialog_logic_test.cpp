/*
 * Runs the PIO dialog's logic against a simulated board, with fakes standing in for its controls.
 * A test starts the board, opens the dialog, clicks output bits or polls the inputs, then compares
 * three records: the commands sent, the board's output bytes and what the indicators show. Sent()
 * hands over the commands logged since its last call, so a bare Sent() discards the setup traffic
 * before the step under test. Two plain tests cover the control ID table and the indicator
 * geometry without a board.
 */
#include <gtest/gtest.h>

#include "CommandCodes.h"

#include <array>
#include <string>

#include "CenterLogicFixture.h"
#include "KtMoxPci.h"
#include "PioTestDialog.h"
#include "RobotIoTestDialog.h"
#include "SentCommands.h"

namespace ktmox::center::test {
namespace {

constexpr int kPioRead = cmd::kPioRead;
constexpr int kPioWrite = cmd::kPioWrite;
constexpr int kPioBitSet = cmd::kPioBitSet;
constexpr int kPioBitClear = cmd::kPioBitClear;

// Last state the dialog gave one indicator. The defaults are the opposite of an opened zero bit
// (not pressed, no caption), so a match proves that the dialog set it.
struct FakeIndicator {
    ClientRect rect;
    bool created = false;
    bool pressed = false;
    std::string caption;
    bool enabled = true;
    int updates = 0;
};

class FakeIndicators : public PioIndicatorPanel {
public:
    void CreateIndicator(int bit, const ClientRect& rect) override {
        at[bit].created = true;
        at[bit].rect = rect;
    }
    void SetIndicator(int bit, bool pressed, const std::string& caption) override {
        at[bit].pressed = pressed;
        at[bit].caption = caption;
        // Counting here and not in the create or enable calls makes the total a count of state
        // changes shown, so a test can tell that a poll redrew nothing.
        ++at[bit].updates;
    }
    void EnableIndicator(int bit, bool enabled) override { at[bit].enabled = enabled; }

    int TotalUpdates() const {
        int total = 0;
        for (const FakeIndicator& indicator : at) total += indicator.updates;
        return total;
    }

    // Indexed by bit without a bounds check, so a bit must lie in 0 to kPioBits - 1.
    std::array<FakeIndicator, kPioBits> at{};
};

class PioDialogTest : public CenterLogicTest {
protected:
    // The "PIO Input" group: 570 x 180 gives a pitch of 24 by 30 and a half-row gap of 40.
    static constexpr ClientRect kGroup{10, 200, 580, 380};

    // The board has to run first because opening already sends a write. That write stays in the
    // log until the test calls Sent().
    void Open(const sim::SimBoardConfig& config = {}) {
        StartBoard(config);
        dialog_.Open(kGroup);
    }
    // Each 16-bit port is two output bytes, low byte first: port 3 is byte 6 plus byte 7 shifted
    // up by 8.
    uint16_t OutputWord(unsigned port) const {
        return static_cast<uint16_t>(board_->PioOutputByte(2 * port) | (board_->PioOutputByte(2 * port + 1) << 8));
    }
    void Click(int bit) {
        // The box checks itself before the dialog's handler sets it again.
        surface_[PioOutputId(bit)].checked = !surface_[PioOutputId(bit)].checked;
        dialog_.ToggleOutputBit(bit);
    }

    FakeIndicators indicators_;
    PioTestDialog dialog_{surface_, indicators_};
};

TEST(PioOutputIds, FollowTheBoxTable) {
    // The IDs come in three runs, and the cases sit on their edges: bits 0-8 start at 1130, bits
    // 9-15 at 1151 and bits 16-63 at 1179, so bit 63 is 1179 + 47 = 1226.
    const std::pair<int, int> cases[] = {{0, 1130}, {7, 1137}, {8, 1138}, {9, 1151}, {15, 1157},
                                         {16, 1179}, {31, 1194}, {32, 1195}, {47, 1210}, {48, 1211}, {63, 1226}};
    for (auto [bit, id] : cases) EXPECT_EQ(PioOutputId(bit), id) << bit;
}

TEST(PioIndicatorLayout, RowsOfSixteenWithHalfRowGap) {
    // W - 210 = 367: dx = 24, gap = 7 + 40; H - 90 = 95: dy = 31.
    const auto rects = LayoutPioIndicators(ClientRect{100, 50, 677, 235});
    // The first indicator sits 75 right of and 44 below the group's corner and is 20 square. The 7
    // in the gap is what 367 leaves after 15 steps of 24; the 2 left over from 95 / 3 is dropped.
    EXPECT_EQ(rects[0], (ClientRect{175, 94, 195, 114}));
    EXPECT_EQ(rects[7].left, 175 + 7 * 24);
    EXPECT_EQ(rects[8].left, 175 + 8 * 24 + 47);
    EXPECT_EQ(rects[15].left, 175 + 15 * 24 + 47);
    EXPECT_EQ(rects[16], (ClientRect{175, 125, 195, 145}));
    EXPECT_EQ(rects[63].top, 94 + 3 * 31);
}

TEST_F(PioDialogTest, OpeningDrivesEveryOutputToZero) {
    StartBoard();
    // Nonzero words in the first and last port make the later zeros the dialog's doing and not the
    // board's starting state.
    PioWrite(0, 0xFFFF);
    PioWrite(3, 0x1234);
    Sent();
    dialog_.Open(kGroup);

    // A single write with port number 0xFF clears all four ports; there is no write per port.
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{CmdData(kPioWrite, 0xFF, 0)}));
    for (unsigned port = 0; port < 4; ++port) EXPECT_EQ(OutputWord(port), 0) << port;
    for (int bit = 0; bit < kPioBits; ++bit) {
        const FakeIndicator& indicator = indicators_.at[bit];
        // Pressed with caption "0" stands for a zero bit; a one is shown released with caption
        // "1".
        EXPECT_TRUE(indicator.created && indicator.pressed) << bit;
        EXPECT_EQ(indicator.caption, "0") << bit;
        EXPECT_EQ(indicator.enabled, bit < kPioSwitchableBits) << bit;
        EXPECT_FALSE(surface_[PioOutputId(bit)].checked) << bit;
        EXPECT_EQ(surface_[PioOutputId(bit)].enabled, bit < kPioSwitchableBits) << bit;
    }
    EXPECT_EQ(indicators_.at[0].rect, (ClientRect{85, 244, 105, 264}));
    EXPECT_TRUE(dialog_.PollActive());
}

TEST_F(PioDialogTest, BitClicksWithoutWordTransferSendOneBitEach) {
    Open();
    Sent();
    Click(3);
    EXPECT_TRUE(surface_[PioOutputId(3)].checked);
    EXPECT_EQ(OutputWord(0), 0x0008);
    Click(3);
    EXPECT_FALSE(surface_[PioOutputId(3)].checked);
    EXPECT_EQ(OutputWord(0), 0);
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{Cmd(kPioBitSet, 3), Cmd(kPioBitClear, 3)}));
}

TEST_F(PioDialogTest, WordTransferSendsThePortAsTheBoxesShowIt) {
    Open();
    Click(0);
    Click(2);
    Click(16);
    Sent();
    // Set after the first three clicks, which went out as single bits. The next click must
    // therefore send those earlier bits too: boxes 0, 2 and now 1 give 1 + 4 + 2 = 0x0007.
    surface_[pio_ids::kWordTransfer].checked = true;
    Click(1);
    Click(17);
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{CmdData(kPioWrite, 0, 0x0007), CmdData(kPioWrite, 1, 0x0003)}));
    EXPECT_EQ(OutputWord(0), 0x0007);
    EXPECT_EQ(OutputWord(1), 0x0003);
}

TEST_F(PioDialogTest, OnlySwitchableBitsReachTheBoard) {
    Open();
    Sent();
    // Called directly rather than through Click(), so no box is flipped first and the dialog alone
    // decides to ignore the bit.
    dialog_.ToggleOutputBit(32);
    dialog_.ToggleOutputBit(63);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(dialog_.OutputState(32), 0);
}

TEST_F(PioDialogTest, InputWordReleasesOnlyItsBits) {
    sim::SimBoardConfig config;
    config.pioInputs = {uint16_t{0}, uint16_t{0}, uint16_t{0}, uint16_t{0}};
    Open(config);
    dialog_.PollInputs();
    const int afterOpening = indicators_.TotalUpdates();
    EXPECT_EQ(afterOpening, kPioBits);  // zero inputs change nothing

    // 0x8001 sets the lowest and highest bit of port 2, which are indicators 32 and 47; hence
    // exactly two more updates.
    board_->SetPioInput(2, 0x8001);
    dialog_.PollInputs();
    EXPECT_EQ(indicators_.TotalUpdates(), afterOpening + 2);
    for (int j = 0; j < 16; ++j) {
        const FakeIndicator& indicator = indicators_.at[32 + j];
        const bool set = j == 0 || j == 15;
        EXPECT_EQ(indicator.pressed, !set) << j;
        EXPECT_EQ(indicator.caption, set ? "1" : "0") << j;
        EXPECT_FALSE(indicator.enabled);
    }
    EXPECT_EQ(Sent().size(), 1u + 8u);  // the opening write, then four reads per poll
}

TEST_F(PioDialogTest, OutputsLoopBackToTheIndicators) {
    Open();
    Click(5);
    // With the default board configuration the outputs are read back as inputs, so no input has to
    // be set here.
    dialog_.PollInputs();
    EXPECT_FALSE(indicators_.at[5].pressed);
    EXPECT_EQ(indicators_.at[5].caption, "1");
    EXPECT_EQ(dialog_.InputState(5), 1);
}

// A read that fails fills nothing: that port keeps what it showed, the others go on.
TEST_F(PioDialogTest, FailedReadLeavesItsPortAlone) {
    Open();
    Click(1);
    dialog_.PollInputs();
    ASSERT_EQ(indicators_.at[1].caption, "1");
    // The output is now 0 while the indicator still shows 1. A successful read would change it, so
    // an unchanged "1" proves the failed read was not used.
    Click(1);
    Click(20);
    RefuseCommand(session_->Device(), kPioRead, 0);
    dialog_.PollInputs();
    EXPECT_FALSE(indicators_.at[1].pressed);
    EXPECT_EQ(indicators_.at[1].caption, "1");
    EXPECT_FALSE(indicators_.at[20].pressed);
    EXPECT_EQ(indicators_.at[20].caption, "1");
}

TEST_F(PioDialogTest, MainTimerPollsOnlyWhileTheDialogIsOpen) {
    Open();
    RobotIoTestDialog main(surface_, [](int) {});
    main.SetTestDialog(TestDialogSlot::Pio, &dialog_);
    Sent();
    main.OnMainTimer();
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{Cmd(kPioRead, 0), Cmd(kPioRead, 1), Cmd(kPioRead, 2), Cmd(kPioRead, 3)}));
    // The dialog stays registered in its slot; closing it is enough to stop the reads.
    dialog_.Close();
    main.OnMainTimer();
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace ktmox::center::test

/*
 * Runs the A/D and D/A test dialog's logic against a fake control surface and simulated boards. A
 * test puts text or positions on the surface as a user would, calls the matching dialog handler,
 * then checks both the surface and the board's outputs. Ticks are called by hand, so no result
 * depends on a timer. The ramp value is static and shared by all dialogs, so it is reset before
 * each test that uses a dialog.
 */
#include <gtest/gtest.h>

#include <functional>

#include "AdDaTestDialog.h"
#include "CenterLogicFixture.h"
#include "KtMoxPci.h"

namespace ktmox::center::test {
namespace {

class AdDaTest : public CenterLogicTest {
protected:
    // The ramp value outlives the dialog, so without this reset one test's ramp would start where
    // another's stopped.
    void SetUp() override { AdDaTestDialog::autoDaValue = 0; }
    // The board has to be running before the dialog opens, because opening already writes to the
    // outputs.
    sim::SimBoard& Open(const sim::SimBoardConfig& config = {}) {
        sim::SimBoard& board = StartBoard(config);
        dialog_.OnInitDialog();
        return board;
    }
    // The user drags channel n's D/A track bar to p (one scroll notification).
    void Drag(int n, int p) {
        // The position is stored first: the handler is given only the channel and has to find the
        // new value on the surface.
        surface_[kDaChannelIds[n].slider].position = p;
        dialog_.OnDaSliderMoved(n);
    }
    void Type(int n, const char* text) {
        // Storing the text alone commits nothing, which lets tests plant a bad value in one edit
        // and then commit another.
        surface_[kDaChannelIds[n].edit].text = text;
        dialog_.CommitDaEdit(n);
    }

    AdDaTestDialog dialog_{surface_};
};

// A count is worth 10/2048 volts: 1 gives 0.00488, shown as 0.005, and 2047 gives 9.995, so the
// top of the range stays just short of +10. Padding to the width of "-10.000" keeps the column
// steady.
TEST(Volts, SevenWideThreeDecimals) {
    EXPECT_EQ(VoltsText(-2048), "-10.000");
    EXPECT_EQ(VoltsText(0), "  0.000");
    EXPECT_EQ(VoltsText(1), "  0.005");
    EXPECT_EQ(VoltsText(2047), "  9.995");
}

TEST_F(AdDaTest, OpeningDrivesEveryOutputToZeroAndSetsUpTheControls) {
    StartBoard();
    // Non-zero outputs are set before opening; otherwise the zeros checked below could simply be
    // the board's starting state.
    for (int n = 0; n < kAnalogChannels; ++n) DaWriteData(n, 1000 + n);
    dialog_.OnInitDialog();
    for (int n = 0; n < kAnalogChannels; ++n) {
        EXPECT_EQ(DaCount(boards_.Board(0), n), 0) << n;
        const FakeControl& ad = surface_[kAdChannelIds[n].slider];
        EXPECT_EQ((std::array{ad.minimum, ad.maximum, ad.tickEvery, ad.pageStep, ad.lineStep}),
                  (std::array{-2048, 2047, 512, 256, 4}));
        const FakeControl& da = surface_[kDaChannelIds[n].slider];
        EXPECT_EQ((std::array{da.minimum, da.maximum, da.tickEvery, da.pageStep, da.lineStep}),
                  (std::array{-2048, 2047, 256, 128, 4}));
        // Five characters are just enough for "-2048", the longest valid entry.
        EXPECT_EQ(surface_[kDaChannelIds[n].edit].textLimit, 5);
        EXPECT_EQ(surface_[kDaChannelIds[n].edit].text, "0");
        EXPECT_EQ(surface_[kAdChannelIds[n].count].text, "0");
    }
    // One beep for the whole opening, not one per channel.
    EXPECT_EQ(surface_.beeps, 1);
    EXPECT_EQ(dialog_.tickActive, 1);
    EXPECT_EQ(dialog_.autoDaOn, 0);
}

TEST_F(AdDaTest, ChannelSwitchedOffWritesNothingUntilSwitchedOn) {
    sim::SimBoard& board = Open();
    // Opening has already updated the outputs, so writes are counted from this baseline.
    const uint32_t writes = board.DaUpdateCount();
    // While the channel is off, track bar, edit and volts still follow one another: 1024 * 10 /
    // 2048 is 5 volts, and -512 typed below moves the bar and shows -2.5.
    Drag(3, 1024);
    EXPECT_EQ(surface_[kDaChannelIds[3].edit].text, "1024");
    EXPECT_EQ(surface_[kDaChannelIds[3].volt].text, "  5.000");
    Type(3, "-512");
    EXPECT_EQ(surface_[kDaChannelIds[3].slider].position, -512);
    EXPECT_EQ(surface_[kDaChannelIds[3].volt].text, " -2.500");
    EXPECT_EQ(board.DaUpdateCount(), writes);
    EXPECT_EQ(DaCount(board, 3), 0);

    // The typed -512 left the track bar there, so switching on has a non-zero value to write, and
    // a single update proves that no other channel was written.
    dialog_.ToggleDaChannel(3);
    EXPECT_EQ(DaCount(board, 3), -512) << "switching on writes the track bar's position";
    EXPECT_EQ(board.DaUpdateCount(), writes + 1);
    dialog_.ToggleDaChannel(3);
    EXPECT_EQ(board.DaUpdateCount(), writes + 1) << "switching off writes nothing";
}

TEST_F(AdDaTest, DraggingAnEnabledChannelWritesOnlyNewPositions) {
    sim::SimBoard& board = Open();
    dialog_.ToggleDaChannel(0);
    // Counted after switching on, which makes a write of its own.
    const uint32_t writes = board.DaUpdateCount();
    // Three notifications but two writes: the second 100 repeats the value already written.
    Drag(0, 100);
    Drag(0, 100);
    Drag(0, 300);
    EXPECT_EQ(board.DaUpdateCount(), writes + 2);
    EXPECT_EQ(DaCount(board, 0), 300);
    EXPECT_EQ(dialog_.daValue[0], 300);
}

TEST_F(AdDaTest, BadEditRefusesEveryCommitUntilCorrected) {
    sim::SimBoard& board = Open();
    dialog_.ToggleDaChannel(1);
    const uint32_t writes = board.DaUpdateCount();
    // The bad text sits in channel 9, which is switched off and is not the one committed, yet it
    // must block channel 1: a commit checks all the edits. -2049 is the first value below the
    // range.
    surface_[kDaChannelIds[9].edit].text = "-2049";
    Type(1, "700");
    ASSERT_EQ(surface_.messages.size(), 1u);
    EXPECT_EQ(surface_.messages[0], "Please enter an integer between -2048 and 2047.");
    EXPECT_EQ(surface_.focus, kDaChannelIds[9].edit);
    surface_[kDaChannelIds[9].edit].text = "abc";
    Type(1, "700");
    ASSERT_EQ(surface_.messages.size(), 2u);
    EXPECT_EQ(surface_.messages[1], "Please enter an integer.");
    // Neither refused commit may write anything, not even channel 1's own valid 700.
    EXPECT_EQ(board.DaUpdateCount(), writes);

    surface_[kDaChannelIds[9].edit].text = "0";
    Type(1, "700");
    EXPECT_EQ(DaCount(board, 1), 700);
    EXPECT_EQ(surface_[kDaChannelIds[1].slider].position, 700);
}

TEST_F(AdDaTest, AutoDaRampAcrossEnabledChannels) {
    sim::SimBoard& board = Open();
    dialog_.ToggleDaChannel(0);
    dialog_.ToggleDaChannel(5);
    dialog_.ToggleAutoDa();
    // Each enabled channel takes the ramp value and moves it on by 20; the channels between them
    // use up no step. Channel 0 gets 0 and channel 5 gets 20, leaving 40 for the next tick.
    dialog_.Tick();
    EXPECT_EQ(DaCount(board, 0), 0);
    EXPECT_EQ(DaCount(board, 5), 20);
    EXPECT_EQ(surface_[kDaChannelIds[5].edit].text, "20");
    EXPECT_EQ(surface_[kDaChannelIds[5].slider].position, 20);
    EXPECT_EQ(AdDaTestDialog::autoDaValue, 40);
    dialog_.Tick();
    EXPECT_EQ(DaCount(board, 0), 40);
    EXPECT_EQ(DaCount(board, 5), 60);
}

// A D/A edit being typed into ("" or "-" on the way to a negative number) holds
// the ramp back rather than having every tick's commit refuse it with a prompt.
TEST_F(AdDaTest, AutoDaWaitsWhileADaEditIsBeingTyped) {
    sim::SimBoard& board = Open();
    dialog_.ToggleDaChannel(1);
    dialog_.ToggleAutoDa();
    // A start other than zero makes any step visible, both as a write to channel 1 and as a
    // changed ramp value.
    AdDaTestDialog::autoDaValue = 100;
    const uint32_t writes = board.DaUpdateCount();
    const int edit = kDaChannelIds[3].edit;
    surface_.SetFocus(edit);
    // The last text, "-5", is already a valid number but must hold the ramp as well, since the
    // edit still has the focus and its change is not committed.
    for (const char* typing : {"", "-", "-5"}) {
        surface_[edit].text = typing;
        dialog_.Tick();
    }
    EXPECT_TRUE(surface_.messages.empty());
    EXPECT_EQ(board.DaUpdateCount(), writes);
    EXPECT_EQ(AdDaTestDialog::autoDaValue, 100);

    // Left with a good value, the ramp goes on; an edit only clicked into does not stop it.
    surface_.SetFocus(kDaChannelIds[3].toggle);
    // Committing -5 ends the wait. Channel 3 is off, so only channel 1 takes part in the next
    // step, getting 100 and moving the ramp to 120.
    dialog_.CommitDaEdit(3);
    surface_.SetFocus(kDaChannelIds[7].edit);
    dialog_.Tick();
    EXPECT_EQ(DaCount(board, 1), 100);
    EXPECT_EQ(AdDaTestDialog::autoDaValue, 120);
    EXPECT_TRUE(surface_.messages.empty());
}

TEST_F(AdDaTest, AutoDaWrapsAndContinuesAcrossReopening) {
    sim::SimBoard& board = Open();
    // From 2040 the next step would be 2060, above 2047, so the ramp restarts at -2048 rather than
    // carrying the excess over. The second tick writes that and leaves -2028.
    AdDaTestDialog::autoDaValue = 2040;
    dialog_.ToggleDaChannel(2);
    dialog_.ToggleAutoDa();
    dialog_.Tick();
    EXPECT_EQ(DaCount(board, 2), 2040);
    dialog_.Tick();
    EXPECT_EQ(DaCount(board, 2), -2048);
    dialog_.ToggleAutoDa();
    dialog_.Tick();
    EXPECT_EQ(AdDaTestDialog::autoDaValue, -2028) << "off: the ramp stands";
    dialog_.OnCancel();
    EXPECT_EQ(dialog_.tickActive, 0);

    FakeSurface again;
    // A new dialog on a fresh surface shares only the static ramp value with the old one. Opening
    // zeroes the outputs but not the ramp, so the first tick writes -2028.
    AdDaTestDialog reopened(again);
    reopened.OnInitDialog();
    reopened.ToggleDaChannel(2);
    reopened.ToggleAutoDa();
    reopened.Tick();
    EXPECT_EQ(DaCount(board, 2), -2028);
}

TEST_F(AdDaTest, AdReadOutsFollowTheLoopBack) {
    Open();
    dialog_.ToggleAdChannel(4);
    // Written through the library, not the dialog, so the read-out can only have come from the A/D
    // input that the simulated board loops back from output 4.
    DaWriteData(4, -2048);
    dialog_.Tick();
    EXPECT_EQ(surface_[kAdChannelIds[4].count].text, "-2048");
    EXPECT_EQ(surface_[kAdChannelIds[4].volt].text, "-10.000");
    EXPECT_EQ(surface_[kAdChannelIds[4].slider].position, -2048);
    DaWriteData(4, 2047);
    dialog_.Tick();
    EXPECT_EQ(surface_[kAdChannelIds[4].count].text, "2047");
    EXPECT_EQ(surface_[kAdChannelIds[4].volt].text, "  9.995");
    EXPECT_EQ(surface_[kAdChannelIds[5].count].text, "0") << "a channel not switched on is not read";
}

TEST_F(AdDaTest, FailingReadsBeepPerChannelAndReportTheLastOneRead) {
    sim::SimBoardConfig config;
    config.adPolls[0] = std::nullopt;  // the unit of channels 0..7 never gets ready
    Open(config);
    // Opening the dialog beeps too, so the count restarts here.
    surface_.beeps = 0;
    dialog_.ToggleAdChannel(3);
    dialog_.ToggleAdChannel(7);
    // Channels 3 and 7 belong to the unit that never gets ready and cost one beep each per tick;
    // channel 12 is on the other unit and adds none.
    dialog_.ToggleAdChannel(12);
    dialog_.Tick();
    EXPECT_EQ(surface_.beeps, 2);
    EXPECT_EQ(surface_[adda_ids::kStatus].text, "AdRead error, ch=4");
    EXPECT_EQ(surface_[kAdChannelIds[3].count].text, "0");
    EXPECT_EQ(dialog_.adLast[3], 0);
    dialog_.Tick();
    EXPECT_EQ(surface_.beeps, 4) << "failing reads repeat on every tick";
}

// A tick arriving while the exchange's prompt is up skips the Auto Da step: no
// second prompt on top of the first.
class PromptTickingSurface : public FakeSurface {
public:
    // Runs inside ShowMessage, as a timer can fire while a message box is open. The message is
    // recorded first, so it is already counted when the callback starts; left empty, nothing extra
    // happens.
    std::function<void()> whilePrompting;
    void ShowMessage(const std::string& text) override {
        FakeSurface::ShowMessage(text);
        if (whilePrompting) whilePrompting();
    }
};

TEST(AdDaPrompt, TickUnderAnOpenPromptSkipsTheAutoDaStep) {
    lib::test::SimulatedBoards boards;
    boards.Place(0);
    lib::test::InProcessSession session(boards.Context());
    AdDaTestDialog::autoDaValue = 0;
    PromptTickingSurface surface;
    AdDaTestDialog dialog(surface);
    dialog.OnInitDialog();
    dialog.ToggleDaChannel(0);
    dialog.ToggleAdChannel(0);
    dialog.ToggleAutoDa();
    // This text makes the exchange of the Auto Da step fail and prompt, although channel 15 itself
    // is off.
    surface[kDaChannelIds[15].edit].text = "x";
    int nestedTicks = 0;
    surface.whilePrompting = [&] {
        ++nestedTicks;
        // The limit matters only when the test fails: if nested ticks prompted again, they would
        // call each other without end, and this turns that into a wrong count.
        if (nestedTicks < 3) dialog.Tick();
    };
    DaWriteData(0, 111);
    dialog.Tick();
    EXPECT_EQ(surface.messages.size(), 1u);
    EXPECT_EQ(nestedTicks, 1);
    EXPECT_EQ(surface[kAdChannelIds[0].count].text, "111") << "the inputs are still read under the prompt";
    // Two ticks ran, the outer and the nested one, but the ramp moved by a single step of 20 for
    // the one enabled channel.
    EXPECT_EQ(AdDaTestDialog::autoDaValue, 20);
}

TEST_F(AdDaTest, OkNeedsAGoodExchangeCancelDoesNot) {
    Open();
    // Switched on so that the test can see a refused OK leave the ramp running and an accepted one
    // stop it.
    dialog_.ToggleAutoDa();
    // 5000 fits the five-character limit but lies above 2047, so it is the range check that
    // refuses it.
    surface_[kDaChannelIds[0].edit].text = "5000";
    EXPECT_FALSE(dialog_.OnOk());
    EXPECT_EQ(dialog_.tickActive, 1);
    EXPECT_EQ(dialog_.autoDaOn, 1);
    surface_[kDaChannelIds[0].edit].text = "0";
    EXPECT_TRUE(dialog_.OnOk());
    EXPECT_EQ(dialog_.tickActive, 0);
    EXPECT_EQ(dialog_.autoDaOn, 0);
}

}  // namespace
}  // namespace ktmox::center::test

/*
 * Checks the PWM and encoder dialog's logic through fake controls and a simulated board, along
 * with the text made from a clock divisor. A test puts a value into a fake control, calls the
 * matching handler and compares the commands sent, the status field and the values the dialog
 * remembers. Channels are numbered from zero in groups of four, and a group's slider, divisor
 * field and frequency text serve the channel selected in its list. Open() in the fixture discards
 * the opening commands, so later checks see just what the test caused.
 */
#include <gtest/gtest.h>

#include "CommandCodes.h"

#include <string>
#include <vector>

#include "CenterLogicFixture.h"
#include "CommandStatus.h"
#include "KtMoxPci.h"
#include "PwmEncTestDialog.h"
#include "PwmFrequency.h"
#include "SentCommands.h"
#include "TextFormat.h"

namespace ktmox::center::test {
namespace {

using namespace pwm_ids;

constexpr int kPwmStart = cmd::kPwmStart;
constexpr int kPwmStop = cmd::kPwmStop;
constexpr int kPwmClock = cmd::kPwmClock;
constexpr int kPwmDuty = cmd::kPwmDuty;
constexpr int kEncClear = cmd::kEncClear;

TEST(PwmFrequency, TableOfDivisors) {
    // The texts follow 40000 / (256 - divisor) Hz: divisor 100 gives 40000 / 156 = 256.410Hz.
    // Divisors 215 and 216 straddle the change of unit at 1000 Hz, and the number is padded to six
    // characters, hence the space in " 1.000KHz".
    const std::pair<int, const char*> cases[] = {{0, "156.250Hz"},  {128, "312.500Hz"}, {215, "975.610Hz"},
                                                 {216, " 1.000KHz"}, {250, " 6.667KHz"}, {255, "40.000KHz"},
                                                 {100, "256.410Hz"}};
    for (auto [divisor, expected] : cases) {
        std::string text;
        ASSERT_TRUE(FormatPwmFrequency(divisor, 32, text)) << divisor;
        EXPECT_EQ(text, expected) << divisor;
    }
}

TEST(PwmFrequency, RefusesWithoutTouchingTheText) {
    // The divisors -1 and 256 lie just outside 0 to 255. The last pair has a valid divisor but too
    // small a capacity for its nine-character text.
    for (auto [divisor, capacity] : {std::pair{-1, 32}, {256, 32}, {0, 10}}) {
        std::string text = "kept";
        EXPECT_FALSE(FormatPwmFrequency(divisor, static_cast<std::size_t>(capacity), text));
        EXPECT_EQ(text, "kept");
    }
}

class PwmDialogTest : public CenterLogicTest {
protected:
    void Open() {
        StartBoard();
        dialog_.Open();
        Sent();
    }
    // The handler receives just the group, so the new position has to be in the control before the
    // call. Select() relies on the same order.
    void MoveSlider(int g, int position) {
        surface_[kTrackBarBase + g].position = position;
        dialog_.OnPwmSliderMoved(g);
    }
    void Select(int g, int p) {
        surface_[kChannelListBase + g].selection = p;
        dialog_.SelectPwmChannel(g);
    }
    // The word the status field is expected to show, as eight hex digits. It is read at the time
    // of the call, so compare it before sending another command, which may change it.
    static std::string ResultWord() {
        uint32_t word = 0;
        ReadDWDataEx(0, &word);
        return Format("%08X", word);
    }

    PwmEncTestDialog dialog_{surface_};
};

TEST_F(PwmDialogTest, OpeningStopsEveryChannelWithDivisorZeroAndDutyFifty) {
    StartBoard();
    // A channel already running makes the zero enable mask below a result of opening the dialog.
    PwmStart(4, 0);
    Sent();
    dialog_.Open();

    std::vector<SentCommand> expected;
    // The comparison is exact in order as well as content: stop, clock and duty for one channel
    // before the next, and the encoder clears after all channels.
    for (int ch = 0; ch < kPwmChannels; ++ch) {
        expected.push_back(Cmd(kPwmStop, ch));
        expected.push_back(CmdData(kPwmClock, ch, 0));
        expected.push_back(CmdData(kPwmDuty, ch, 50));
    }
    for (int e = 0; e < kEncoders; ++e) expected.push_back(Cmd(kEncClear, e));
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(board_->PwmEnable(), 0);

    for (int g = 0; g < kPwmGroups; ++g) {
        const FakeControl& bar = surface_[kTrackBarBase + g];
        // The slider's range equals the divisor's, 0 to 255, which is also why the field takes
        // three characters.
        EXPECT_EQ(bar.maximum, 255);
        EXPECT_EQ(bar.tickEvery, 32);
        EXPECT_EQ(bar.pageStep, 16);
        EXPECT_EQ(bar.lineStep, 1);
        EXPECT_EQ(bar.position, 0);
        EXPECT_EQ(surface_[kDivisorBase + g].text, "0");
        EXPECT_EQ(surface_[kDivisorBase + g].textLimit, 3);
        EXPECT_EQ(surface_[kFrequencyBase + g].text, "156.250Hz");
        EXPECT_EQ(surface_[kChannelListBase + g].selection, 0);
    }
    for (int ch = 0; ch < kPwmChannels; ++ch) {
        EXPECT_EQ(surface_[kDutyBase + ch].text, "50");
        EXPECT_EQ(surface_[kSpinBase + ch].position, 50);
        EXPECT_EQ(surface_[kSpinBase + ch].maximum, 100);
    }
    EXPECT_EQ(surface_[kStatusFieldId].text, "");
    EXPECT_TRUE(dialog_.RefreshActive());
}

TEST_F(PwmDialogTest, EachChannelKeepsItsOwnDivisor) {
    Open();
    // No list selection was made, so the move applies to channel 0, the group's first.
    MoveSlider(0, 100);
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{CmdData(kPwmClock, 0, 100)}));
    EXPECT_EQ(surface_[kDivisorBase].text, "100");
    EXPECT_EQ(surface_[kFrequencyBase].text, "256.410Hz");
    EXPECT_EQ(surface_[kStatusFieldId].text, ResultWord());

    // The shared controls must now show channel 1's divisor, still 0 from opening, and going back
    // must bring channel 0's 100 back from the dialog's memory.
    Select(0, 1);
    EXPECT_EQ(surface_[kDivisorBase].text, "0");
    EXPECT_EQ(surface_[kTrackBarBase].position, 0);
    EXPECT_EQ(surface_[kFrequencyBase].text, "156.250Hz");
    Select(0, 0);
    EXPECT_EQ(surface_[kDivisorBase].text, "100");
    EXPECT_EQ(surface_[kTrackBarBase].position, 100);
    EXPECT_EQ(surface_[kFrequencyBase].text, "256.410Hz");
    EXPECT_TRUE(Sent().empty());  // selecting sends nothing

    // The position equals the divisor remembered for the channel, so there is nothing to send.
    MoveSlider(0, 100);  // same position again
    EXPECT_TRUE(Sent().empty());
}

TEST_F(PwmDialogTest, DivisorTypedIntoTheFieldMovesTheTrackBar) {
    Open();
    Select(3, 2);  // channel 15
    surface_[kDivisorBase + 3].text = "216";
    dialog_.CommitDivisorEdit(3);
    // Group 3, entry 2 is index 3 * 4 + 2 = 14 in the command.
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{CmdData(kPwmClock, 14, 216)}));
    EXPECT_EQ(surface_[kTrackBarBase + 3].position, 216);
    EXPECT_EQ(surface_[kFrequencyBase + 3].text, " 1.000KHz");
    dialog_.CommitDivisorEdit(3);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(PwmDialogTest, FailedClockIsReportedAndNotResent) {
    Open();
    RefuseCommand(session_->Device(), kPwmClock);
    MoveSlider(1, 7);
    EXPECT_EQ(surface_[kStatusFieldId].text, "ERROR: Set Pwm Clock!");
    // Channel 4 is the first of group 1. The divisor is remembered although the board refused it,
    // so repeating the same position counts as no change.
    EXPECT_EQ(dialog_.ClockDivisor(4), 7u);
    Sent();
    MoveSlider(1, 7);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(PwmDialogTest, DutyIsSentOnlyWhenItChanges) {
    Open();
    dialog_.CommitDutyEdit(5);  // still the 50 that was sent
    EXPECT_TRUE(Sent().empty());
    surface_[kDutyBase + 5].text = "75";
    dialog_.CommitDutyEdit(5);
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{CmdData(kPwmDuty, 5, 75)}));
    EXPECT_EQ(dialog_.LastDutySent(5), 75u);
    EXPECT_EQ(surface_[kStatusFieldId].text, ResultWord());
    dialog_.CommitDutyEdit(5);
    EXPECT_TRUE(Sent().empty());

    RefuseCommand(session_->Device(), kPwmDuty);
    // A new value is needed here, since an unchanged 75 would send nothing and the refusal would
    // never be met.
    surface_[kDutyBase + 5].text = "10";
    dialog_.CommitDutyEdit(5);
    EXPECT_EQ(surface_[kStatusFieldId].text, "ERROR: SendCmdData!");
}

TEST_F(PwmDialogTest, StartSendsTheLastDutyAndShowsTheResultWordEvenOnFailure) {
    Open();
    surface_[kDutyBase + 2].text = "30";
    dialog_.CommitDutyEdit(2);
    Sent();
    // A marker text shows whether a toggle writes the status field: a start replaces it, a stop
    // leaves it alone.
    surface_[kStatusFieldId].text = "before";
    dialog_.TogglePwmChannel(2);
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{CmdData(kPwmStart, 2, 30)}));
    EXPECT_NE(board_->PwmEnable() & (1u << 2), 0u);
    EXPECT_EQ(surface_[kStatusFieldId].text, ResultWord());

    surface_[kStatusFieldId].text = "before";
    dialog_.TogglePwmChannel(2);
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{Cmd(kPwmStop, 2)}));
    EXPECT_EQ(surface_[kStatusFieldId].text, "before");

    RefuseCommand(session_->Device(), kPwmStart);
    // The channel is stopped at this point, so this toggle is a start. Even when refused, it
    // leaves the channel marked as running, and the status shows the result word instead of an
    // error text.
    dialog_.TogglePwmChannel(2);
    EXPECT_TRUE(dialog_.PwmRunning(2));
    EXPECT_EQ(surface_[kStatusFieldId].text, ResultWord());
}

TEST_F(PwmDialogTest, ValidationPromptsAndFocus) {
    Open();
    struct Case {
        int id;
        const char* text;
        const char* prompt;
    };
    const Case cases[] = {
        {kDutyBase + 3, "", "Please enter a positive integer."},
        {kDutyBase + 3, "150", "Please enter an integer between 0 and 100."},
        {kDivisorBase + 1, "256", "Please enter an integer between 0 and 255."},
        {kDivisorBase + 2, "x", "Please enter a positive integer."},
    };
    for (const Case& c : cases) {
        // Messages and focus are reset for each case, with -1 as a focus no case expects, so a
        // result from the case before cannot pass for this one.
        surface_.messages.clear();
        surface_.focus = -1;
        const std::string kept = surface_[c.id].text;
        surface_[c.id].text = c.text;
        // Duty 0 itself is valid. Committing it still prompts because a commit validates the other
        // fields too, and the focus goes to the one that failed.
        dialog_.CommitDutyEdit(0);
        EXPECT_EQ(surface_.messages, std::vector<std::string>{c.prompt}) << c.id << " " << c.text;
        EXPECT_EQ(surface_.focus, c.id);
        // Restored so that the next case has a single bad field; otherwise the earlier one could
        // be reported again.
        surface_[c.id].text = kept;
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(PwmDialogTest, ValidationReadsGroupThreeBeforeGroupTwo) {
    Open();
    surface_[kDutyBase + 0].text = "20";  // read before the failure: keeps its new value
    surface_[kDivisorBase + 2].text = "300";
    surface_[kDivisorBase + 3].text = "300";
    EXPECT_FALSE(dialog_.Validate());
    // Both divisors are out of range, so the focus tells which was read first. Validation ends at
    // that first failure, and values taken before it, such as duty 0, are kept.
    EXPECT_EQ(surface_.focus, kDivisorBase + 3);
    EXPECT_EQ(dialog_.DutyPercent(0), 20u);
}

TEST_F(PwmDialogTest, OkWithABadDutyKeepsTheDialogRefreshing) {
    Open();
    surface_[kDutyBase + 9].text = "150";
    EXPECT_FALSE(dialog_.Ok());
    EXPECT_TRUE(dialog_.RefreshActive());
    EXPECT_EQ(surface_.messages.size(), 1u);
    // The upper limit of 100 is itself accepted, so the second Ok() succeeds and ends the
    // refreshing.
    surface_[kDutyBase + 9].text = "100";
    EXPECT_TRUE(dialog_.Ok());
    EXPECT_FALSE(dialog_.RefreshActive());

    PwmEncTestDialog other(surface_);
    other.Open();
    // Cancelling also ends the refreshing.
    other.Cancel();
    EXPECT_FALSE(other.RefreshActive());
}

TEST_F(PwmDialogTest, ReopeningStopsRunningChannels) {
    Open();
    MoveSlider(0, 100);
    dialog_.TogglePwmChannel(0);
    dialog_.TogglePwmChannel(9);
    ASSERT_NE(board_->PwmEnable(), 0);
    dialog_.Cancel();

    // A new dialog on a new surface carries nothing over from the first, so the zero divisor, the
    // duty of 50 and the stopped state come from opening it. The enable mask is read after that,
    // so the test says nothing about what Cancel() does to running channels.
    FakeSurface second;
    PwmEncTestDialog reopened(second);
    reopened.Open();
    EXPECT_EQ(board_->PwmEnable(), 0);
    EXPECT_EQ(reopened.ClockDivisor(0), 0u);
    EXPECT_EQ(reopened.LastDutySent(0), 50u);
    EXPECT_FALSE(reopened.PwmRunning(0));
}

}  // namespace
}  // namespace ktmox::center::test

/*
 * The tests work the interrupt and timer dialog by setting a control and calling its handler, and
 * they deliver interrupts by calling HandleIrqMessage directly. The results are read from three
 * places: the fake controls, the board commands, and the other driver requests that Sent() can
 * collect separately. Interrupt numbers run from 1 for the inputs, while IrqCount and the bar
 * frames are indexed from 0. The bar tests compare the rectangles to be painted, so no drawing
 * takes place.
 */
#include <gtest/gtest.h>

#include "CommandCodes.h"

#include <algorithm>
#include <string>
#include <vector>

#include "CenterLogicFixture.h"
#include "IntTimerDialog.h"
#include "KtMoxPci.h"
#include "SentCommands.h"

namespace ktmox::center::test {
namespace {

using namespace int_ids;

constexpr int kIntEnable = cmd::kIntEnable;
constexpr int kIntDisable = cmd::kIntDisable;
constexpr int kIntEdge = cmd::kIntEdge;
constexpr int kIntClearFlag = cmd::kIntClearFlag;
constexpr int kIntPole = cmd::kIntPolarity;
// The window handle must not be zero, since a null window is refused before any request goes out.
// The message number is simply passed along.
constexpr uintptr_t kWindow = 0x3A00007;
constexpr uint32_t kMessage = 1001;

class IntTimerTest : public CenterLogicTest {
protected:
    void Open() {
        StartBoard();
        dialog_.Open();
        Sent();
    }
    void ClickMessageBox() {
        // The box changes before the handler runs, as with a real click, so the handler sees the
        // new state and may set it back.
        surface_[kEnableMessage].checked = !surface_[kEnableMessage].checked;
        dialog_.ToggleIntMessages(kWindow, kMessage);
    }
    void GraphOn() {
        surface_[kEnableGraph].checked = true;
        dialog_.ToggleGraph();
    }

    IntTimerDialog dialog_{surface_};
};

TEST_F(IntTimerTest, OpeningDisablesTheInputsAndSwitchesMessagesOff) {
    StartBoard();
    // Only two inputs are on, yet opening must send a disable for all four, whatever their state.
    IntEnable(1);
    IntEnable(3);
    Sent();
    dialog_.Open();
    std::vector<uint32_t> others;
    EXPECT_EQ(Sent(&others), (std::vector<SentCommand>{Cmd(kIntDisable, 0), Cmd(kIntDisable, 1),
                                                       Cmd(kIntDisable, 2), Cmd(kIntDisable, 3)}));
    EXPECT_EQ(others, std::vector<uint32_t>{CTL_ENABLE_INT_MSG});
    for (int i = 0; i < kTimers; ++i) {
        const FakeControl& bar = surface_[kTimerTrackBar[i]];
        EXPECT_EQ(bar.maximum, 60000);
        EXPECT_EQ(bar.pageStep, 100);
        EXPECT_EQ(bar.lineStep, 10);
        EXPECT_EQ(bar.position, 100);
        EXPECT_EQ(bar.tickEvery, 1000);
        EXPECT_EQ(surface_[kTimerPeriod[i]].text, "100");
        EXPECT_EQ(surface_[kTimerPeriod[i]].textLimit, 5);
    }
    EXPECT_FALSE(dialog_.MessageEnabled());
    EXPECT_FALSE(dialog_.GraphEnabled());
}

// This driver serves neither notification request, so the box unchecks itself.
TEST_F(IntTimerTest, EnableMessageFailsAgainstThisDriver) {
    Open();
    ClickMessageBox();
    std::vector<uint32_t> others;
    EXPECT_TRUE(Sent(&others).empty());
    // The failed window request ends the attempt: no enable request follows it.
    EXPECT_EQ(others, std::vector<uint32_t>{CTL_SET_WND_MSG});
    EXPECT_FALSE(surface_[kEnableMessage].checked);
    EXPECT_FALSE(dialog_.MessageEnabled());

    // A null window is refused by the library before any request.
    surface_[kEnableMessage].checked = true;
    dialog_.ToggleIntMessages(0, kMessage);
    EXPECT_FALSE(surface_[kEnableMessage].checked);
    others.clear();
    Sent(&others);
    EXPECT_TRUE(others.empty());
}

TEST_F(IntTimerTest, EnableMessageWithADriverThatServesIt) {
    Open();
    // Switching messages on takes both requests, so both have to be accepted for the box to stay
    // checked.
    AcceptControlCodes(session_->Device(), {CTL_SET_WND_MSG, CTL_ENABLE_INT_MSG});
    ClickMessageBox();
    EXPECT_TRUE(dialog_.MessageEnabled());
    EXPECT_TRUE(surface_[kEnableMessage].checked);
    EXPECT_EQ(Sent(), std::vector<SentCommand>{Cmd(kIntClearFlag, 0)});

    // Switching off fails: the box is checked again and messages stay on.
    session_->Device().SetIntercept({});
    ClickMessageBox();
    EXPECT_TRUE(surface_[kEnableMessage].checked);
    EXPECT_TRUE(dialog_.MessageEnabled());
}

TEST_F(IntTimerTest, MessageShowsNumberAndCounterButGraphsOnlyInputs) {
    Open();
    GraphOn();
    struct Case {
        uintptr_t w;
        intptr_t l;
        const char* intNum;
        const char* counter;
    };
    // The number is shown as its low eight bits in binary: 5 gives 00000101, and 0x1FF loses its
    // ninth bit and gives 11111111. None of the four numbers is an input from 1 to 4, so no bar
    // may count them.
    const Case cases[] = {
        {0, 12, "00000000", "12"},
        {7, 0, "00000111", "0"},
        {0x1FF, -42, "11111111", "-42"},
        {5, 2147483647, "00000101", "2147483647"},
    };
    for (const Case& c : cases) {
        dialog_.HandleIrqMessage(c.w, c.l);
        EXPECT_EQ(surface_[kIntNum].text, c.intNum);
        EXPECT_EQ(surface_[kIntCounter].text, c.counter);
        // Each message is answered by clearing the interrupt flag, even when its number belongs to
        // no input.
        EXPECT_EQ(Sent(), std::vector<SentCommand>{Cmd(kIntClearFlag, 0)});
    }
    for (int n = 0; n < kExtInputs; ++n) {
        EXPECT_EQ(dialog_.IrqCount(n), 0);
        EXPECT_EQ(surface_[kBarFrameBase + n].redraws, 0);
    }
}

TEST_F(IntTimerTest, GraphOffCountsNothing) {
    Open();
    // Interrupt 2 belongs to index 1. The number field is updated even though nothing is counted.
    dialog_.HandleIrqMessage(2, 1);
    EXPECT_EQ(dialog_.IrqCount(1), 0);
    EXPECT_EQ(surface_[kIntNum].text, "00000010");
}

// Frame 203 pixels high: 4-pixel segments, the bar's top 7 pixels under the frame's.
constexpr ClientRect kFrame{10, 20, 50, 223};
// 49 segments of 4 pixels take 196, so the bar begins at 223 - 196 = 27.
constexpr int kBarTop = 223 - 49 * 4;

// Segments count from 1 at the bottom: segment 1 spans 219 to 223 and segment 49 spans 27 to 31.
ClientRect SegmentRect(int k) { return {10, 223 - 4 * k, 50, 223 - 4 * (k - 1)}; }

TEST_F(IntTimerTest, BarFillsToFortyNineThenEmptiesAndStartsAgain) {
    Open();
    // An empty bar is one rectangle over its whole height that is not green.
    const auto empty = std::vector<IrqBarRect>{{{10, kBarTop, 50, 223}, false}};
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(dialog_.DrawIrqBar(n, true, kFrame), empty) << n;

    GraphOn();
    for (int i = 1; i <= 49; ++i) {
        dialog_.HandleIrqMessage(2, i);
        // Without a full redraw only the newest segment is returned, because the ones below it are
        // already painted.
        EXPECT_EQ(dialog_.DrawIrqBar(2, false, kFrame), (std::vector<IrqBarRect>{{SegmentRect(i), true}})) << i;
    }
    EXPECT_EQ(surface_[kBarFrameBase + 1].redraws, 49);
    std::vector<IrqBarRect> full = dialog_.DrawIrqBar(2, true, kFrame);
    ASSERT_EQ(full.size(), 50u);
    EXPECT_TRUE(std::all_of(full.begin(), full.end() - 1, [](const IrqBarRect& r) { return r.green; }));
    EXPECT_EQ(full[48].rect, SegmentRect(49));
    // The background above the segments is still listed when the bar is full, with no height left.
    EXPECT_EQ(full[49], (IrqBarRect{{10, kBarTop, 50, kBarTop}, false}));

    // The fiftieth interrupt sets the count back to 0 instead of adding a segment. At 0 even a
    // partial draw returns the whole empty bar, which wipes the 49 painted segments.
    dialog_.HandleIrqMessage(2, 50);
    EXPECT_EQ(dialog_.IrqCount(1), 0);
    EXPECT_EQ(dialog_.DrawIrqBar(2, false, kFrame), empty);
    EXPECT_EQ(dialog_.DrawIrqBar(2, true, kFrame), empty);

    dialog_.HandleIrqMessage(2, 51);
    EXPECT_EQ(dialog_.DrawIrqBar(2, true, kFrame),
              (std::vector<IrqBarRect>{{SegmentRect(1), true}, {{10, kBarTop, 50, 223 - 4}, false}}));
    for (int n : {1, 3, 4}) EXPECT_EQ(dialog_.IrqCount(n - 1), 0);
    // Numbers outside 1 to 4 have no bar and give no rectangles.
    EXPECT_TRUE(dialog_.DrawIrqBar(0, true, kFrame).empty());
    EXPECT_TRUE(dialog_.DrawIrqBar(5, true, kFrame).empty());
}

TEST_F(IntTimerTest, InputButtonsAndPoleAndEdgeBoxes) {
    Open();
    // No control holds this state: the dialog itself remembers that the first press enabled the
    // input, so the second one disables it.
    dialog_.ToggleExtInput(2);
    dialog_.ToggleExtInput(2);
    surface_[kPoleBase + 3].checked = true;
    dialog_.TogglePole(3);
    surface_[kPoleBase + 3].checked = false;
    dialog_.TogglePole(3);
    surface_[kEdgeBase + 0].checked = true;
    dialog_.ToggleEdge(0);
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{Cmd(kIntEnable, 2), Cmd(kIntDisable, 2), CmdData(kIntPole, 3, 1),
                                                CmdData(kIntPole, 3, 0), CmdData(kIntEdge, 0, 1)}));
}

TEST_F(IntTimerTest, TimerPanelOperations) {
    Open();
    surface_[kTimerTrackBar[1]].position = 2500;
    dialog_.PeriodFromTrackBar(1);
    EXPECT_EQ(surface_[kTimerPeriod[1]].text, "2500");
    EXPECT_EQ(dialog_.TimerPeriod(1), 2500);

    // 70000 fits the five characters the field allows, so the range check has to catch it.
    surface_[kTimerPeriod[0]].text = "70000";
    dialog_.PeriodFromEdit(0);
    EXPECT_EQ(surface_.messages, std::vector<std::string>{"Please enter an integer between 0 and 65535."});
    EXPECT_EQ(surface_.focus, kTimerPeriod[0]);
    surface_[kTimerPeriod[0]].text = "4000";
    dialog_.PeriodFromEdit(0);
    EXPECT_EQ(surface_[kTimerTrackBar[0]].position, 4000);

    dialog_.ToggleTimer(0);
    EXPECT_FALSE(surface_[kTimerTrackBar[0]].enabled);
    EXPECT_FALSE(surface_[kTimerPeriod[0]].enabled);
    // Starting a timer clears the interrupt flag and locks both period controls. Stopping it
    // unlocks them and sends no board command.
    EXPECT_EQ(Sent(), std::vector<SentCommand>{Cmd(kIntClearFlag, 0)});
    dialog_.ToggleTimer(0);
    EXPECT_TRUE(surface_[kTimerTrackBar[0]].enabled);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace ktmox::center::test

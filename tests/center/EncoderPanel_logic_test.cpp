/*
 * The tests act as the user of the dialog's encoder panel: they set a control, call its handler,
 * run refresh ticks, and then compare the fields with the commands the simulated board received.
 * Sent() empties the record, so each expectation covers only what was sent since the previous
 * call. Time comes from a stepped clock, which makes the speed figures exact. In pulse mode a
 * field shows the count in hexadecimal, in diagnostic mode a signed decimal speed.
 */
#include <gtest/gtest.h>

#include "CommandCodes.h"

#include <string>
#include <vector>

#include "CenterLogicFixture.h"
#include "CommandStatus.h"
#include "KtMoxPci.h"
#include "PwmEncTestDialog.h"
#include "SentCommands.h"
#include "TextFormat.h"

namespace ktmox::center::test {
namespace {

using namespace enc_ids;

constexpr int kEncStart = cmd::kEncStart;
constexpr int kEncMode = cmd::kEncMode;
constexpr int kEncRead = cmd::kEncRead;
constexpr int kEncClear = cmd::kEncClear;
constexpr int kEncLoad = cmd::kEncLoad;

// Ticks of 100 ms on a 1 MHz counter, one per refresh.
class SteppedClock : public HighResClock {
public:
    int64_t Frequency() const override { return 1000000; }
    // Every call moves the time on, so the expected speeds hold only while a refresh reads the
    // clock once.
    int64_t Now() const override { return now += 100000; }
    mutable int64_t now = 0;
};

class EncoderPanelTest : public CenterLogicTest {
protected:
    // The closing Sent() throws away the commands that opening issues, such as the sixteen clears.
    void Open() {
        StartBoard();
        dialog_.Open();
        Sent();
    }
    EncoderPanel& Panel() { return dialog_.Encoders(); }
    // The target is the selection index of the list: an encoder, kWriteTargetAll, or -1 for
    // nothing chosen.
    void Write(int target, const char* text) {
        surface_[kWriteTarget].selection = target;
        surface_[kWriteValue].text = text;
        Panel().WriteEncoder();
    }
    void Tick(int times = 1) {
        for (int i = 0; i < times; ++i) dialog_.RefreshEncoders();
    }
    const std::string& Field(int e) { return surface_[kCountBase + e].text; }

    SteppedClock clock_;
    PwmEncTestDialog dialog_{surface_, clock_};
};

TEST(EncoderWriteValue, CleanHexadecimalOnly) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Values beyond 32 bits saturate by sign: the nine digits 7FFFFFFFF give 0x7FFFFFFF and
    // -FFFFFFFFF gives INT32_MIN. Leading blanks are skipped, but a trailing blank is refused.
    const Case cases[] = {
        {"1A2B", true, 0x1A2B},       {"0x10", true, 0x10},          {"  -0X1f", true, -0x1F},
        {"7FFFFFFFF", true, 0x7FFFFFFF}, {"-FFFFFFFFF", true, INT32_MIN}, {"12G", false, 0},
        {"0x", false, 0},             {" ", false, 0},               {"", false, 0},
        {"10 ", false, 0},
    };
    for (const Case& c : cases) {
        int32_t value = 0;
        EXPECT_EQ(ParseEncoderWriteValue(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(EncoderPanelTest, OpeningClearsEveryCounterAndShowsPulse) {
    StartBoard();
    // A nonzero count set before opening shows that the clear really reaches the board.
    board_->SetEncoderCount(3, 0x123);
    dialog_.Open();
    std::vector<SentCommand> clears;
    for (const SentCommand& c : Sent()) {
        if (c.code == kEncClear) clears.push_back(c);
    }
    ASSERT_EQ(clears.size(), 16u);
    EXPECT_EQ(board_->EncoderCount(3), 0u);
    for (int e = 0; e < kEncoders; ++e) {
        EXPECT_EQ(Field(e), "0");
        EXPECT_EQ(surface_[kModeBase + e].selection, 0);
    }
    EXPECT_FALSE(Panel().SpeedMode());
}

TEST_F(EncoderPanelTest, WriteLoadsOneOrAllCountersAndIgnoresBadText) {
    Open();
    for (const char* bad : {"12G", "0x", " "}) Write(2, bad);
    Write(-1, "55");   // no encoder chosen
    Write(4, "");      // no value
    EXPECT_TRUE(Sent().empty());

    Write(2, "1a2b");
    Write(kWriteTargetAll, "-1");
    // Writing to all counters is a single command with 0xFF as its channel, not one command for
    // each encoder.
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{CmdData(kEncLoad, 2, 0x1A2B), CmdData(kEncLoad, 0xFF, 0xFFFFFFFF)}));
    // The counters hold 24 bits, so 0xFFFFFFFF reads back as 0xFFFFFF. It has also replaced the
    // 0x1A2B loaded into encoder 2 just before.
    EXPECT_EQ(board_->EncoderCount(2), 0xFFFFFFu);
    EXPECT_EQ(board_->EncoderCount(15), 0xFFFFFFu);
}

TEST_F(EncoderPanelTest, OnlyStartedEncodersAreRead) {
    Open();
    Write(1, "2F");
    Tick();
    EXPECT_EQ(Field(1), "0");  // not started: its field keeps its text
    EXPECT_EQ(Sent().size(), 1u);  // the load only

    Panel().ToggleEncoder(1);
    Tick();
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{Cmd(kEncStart, 1), Cmd(kEncRead, 1)}));
    EXPECT_EQ(Field(1), "2F");

    Panel().ClearEncoder(1);
    Tick();
    EXPECT_EQ(Field(1), "0");
}

TEST_F(EncoderPanelTest, FailedReadEndsTheTick) {
    Open();
    for (int e : {0, 1, 2}) Panel().ToggleEncoder(e);
    Sent();
    // Encoder 1's read is refused, so encoder 2 must not be read in this tick although it was
    // started too.
    RefuseCommand(session_->Device(), kEncRead, 1);
    Tick();
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{Cmd(kEncRead, 0), Cmd(kEncRead, 1)}));
}

TEST_F(EncoderPanelTest, ModeIsSentOnlyWhenItChanges) {
    Open();
    // Opening left the selection at 0, so choosing 0 again is no change.
    surface_[kModeBase + 4].selection = 0;
    Panel().SelectEncoderMode(4);
    EXPECT_TRUE(Sent().empty());
    surface_[kModeBase + 4].selection = 3;
    Panel().SelectEncoderMode(4);
    EXPECT_EQ(Sent(), (std::vector<SentCommand>{CmdData(kEncMode, 4, 3)}));
    EXPECT_EQ(board_->EncoderMode(4), 3);
}

TEST_F(EncoderPanelTest, ZPoleAndZPhaseReportInTheStatusField) {
    Open();
    surface_[kZPole].checked = true;
    Panel().ToggleZPole();
    uint32_t word = 0;
    // The expected text is the data word read back after the toggle, as eight hexadecimal digits.
    ReadDWDataEx(0, &word);
    EXPECT_EQ(surface_[kStatusFieldId].text, Format("%08X", word));
    EXPECT_EQ(board_->ZPole() & reg::kEncZPoleBit, reg::kEncZPoleBit);
    RefuseCommand(session_->Device(), cmd::kEncZPole);
    Panel().ToggleZPole();
    EXPECT_EQ(surface_[kStatusFieldId].text, "ERROR: EncZPole!");
    RefuseCommand(session_->Device(), cmd::kEncZPhase);
    Panel().ToggleZPhase(0);
    EXPECT_EQ(surface_[kStatusFieldId].text, "ERROR: SendCmdData!");
}

TEST_F(EncoderPanelTest, HotSpotIsTheFramesTopLeftTenByTen) {
    Open();
    const ClientRect frame{300, 40, 600, 500};
    // With the frame's corner at 300,40 the spot covers x 300 to 309 and y 40 to 49. The first
    // four points each miss it by one pixel, on the right, bottom, left and top.
    for (auto [x, y] : {std::pair{310, 40}, {300, 50}, {299, 45}, {305, 39}, {450, 200}}) {
        Panel().ToggleDiagnostics(x, y, frame);
        EXPECT_FALSE(Panel().SpeedMode()) << x << "," << y;
    }
    EXPECT_TRUE(surface_[kStatusFieldId].visible);  // the fake's default: never touched

    Panel().ToggleDiagnostics(300, 40, frame);
    EXPECT_TRUE(Panel().SpeedMode());
    EXPECT_TRUE(surface_[kStatusFieldId].visible);
    // The last pixel inside the spot. This second hit switches speed mode off again and hides the
    // status field.
    Panel().ToggleDiagnostics(309, 49, frame);
    EXPECT_FALSE(Panel().SpeedMode());
    EXPECT_FALSE(surface_[kStatusFieldId].visible);
}

// Ten reads fill the window; from the eleventh on the field shows counts per
// second over the last ten ticks, the short way round a counter's wrap.
TEST_F(EncoderPanelTest, SpeedStartsAtTheEleventhReadAndWrapsAround) {
    Open();
    Panel().ToggleDiagnostics(0, 0, ClientRect{0, 0, 100, 100});
    surface_[kCountBase + 0].text = "untouched";
    Panel().ToggleEncoder(0);
    // Two counts below the 24-bit wrap. Going on to 3 is therefore 5 counts forward, and ten steps
    // of 100 ms make the span one second, hence "5".
    board_->SetEncoderCount(0, 0xFFFFFE);
    Tick(10);
    EXPECT_EQ(Panel().SampleCount(0), 10);
    EXPECT_EQ(Field(0), "untouched");

    board_->SetEncoderCount(0, 3);
    Tick();
    EXPECT_EQ(Field(0), "5");
    Tick();  // the window's oldest read is now 0xFFFFFE too
    EXPECT_EQ(Field(0), "5");

    // The read ten ticks back is 0xFFFFFE, so the difference is 0xFFFFF0 - 0xFFFFFE = -14.
    board_->SetEncoderCount(0, 0xFFFFF0);
    Tick();
    EXPECT_EQ(Field(0), "-14");
}

// A counter reading far from zero: the window's span must come out as exactly one second.
TEST_F(EncoderPanelTest, SpeedOverACounterFarFromZero) {
    Open();
    // At 2^60 neighbouring doubles are 256 apart, so readings must be subtracted as integers
    // before any conversion. Rounded first, offsets of 100000 and 1100000 would become 100096 and
    // 1100032, a span of 999936 instead of 1000000, and the speed would come out near 1000064.
    clock_.now = int64_t{1} << 60;
    Panel().ToggleDiagnostics(0, 0, ClientRect{0, 0, 100, 100});
    Panel().ToggleEncoder(3);
    Tick(10);
    board_->SetEncoderCount(3, 1000000);
    Tick();
    EXPECT_EQ(Field(3), "1000000");
}

TEST_F(EncoderPanelTest, RestartedEncoderShowsSpeedAtOnce) {
    Open();
    Panel().ToggleEncoder(6);
    Tick(10);
    // The encoder reads in ticks 1 to 10, stops for 11 to 15 and reads again in tick 16. Ten ticks
    // back is tick 6, which read 0. The samples must survive the stop, or the field would wait for
    // the window to refill.
    Panel().ToggleEncoder(6);
    Tick(5);
    board_->SetEncoderCount(6, 0x100);
    Panel().ToggleDiagnostics(0, 0, ClientRect{0, 0, 100, 100});
    Panel().ToggleEncoder(6);
    Tick();
    // 0x100 counts against the read of ten ticks ago (one second).
    EXPECT_EQ(Field(6), "256");

    // Leaving diagnostic mode leaves the speed until the count changes.
    Panel().ToggleDiagnostics(0, 0, ClientRect{0, 0, 100, 100});
    Tick();
    EXPECT_EQ(Field(6), "256");
    board_->SetEncoderCount(6, 0x101);
    Tick();
    // Back in pulse mode the new count appears in hexadecimal; a decimal field would show 257.
    EXPECT_EQ(Field(6), "101");
}

}  // namespace
}  // namespace ktmox::center::test

/*
 * The tests fill in the loop test dialog, run the whole loop in one call and then read the count,
 * error, result and time fields. A recording platform stands in for priority, sleeping and the
 * counter, and the surface's dropped input goes into the same event list, so the order of all
 * these steps can be checked. Board settings make a channel read back the written code, a fixed
 * code or nothing. The last test leaves the dialog aside and changes the real scheduling class of
 * the process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sched.h>

#include "CenterLogicFixture.h"
#include "LoopTestDialog.h"
#include "ProcessPriority.h"

namespace ktmox::center::test {
namespace {

using namespace loop_ids;

// Records priority changes and pauses; the counter advances 1 tick per read at 1 kHz.
class RecordingPlatform : public LoopTestPlatform {
public:
    void RaisePriority() override { events.push_back("raise"); }
    void NormalPriority() override { events.push_back("normal"); }
    void SleepMs(int ms) override { events.push_back("sleep " + std::to_string(ms)); }
    int64_t CounterFrequency() override { return 1000; }
    // Each reading is 5 ticks after the last, which at 1 kHz is 5 ms. A run that reads the counter
    // once before and once after the loop therefore shows 5.0000ms, however many loops it makes.
    int64_t Counter() override { return counter += 5; }
    std::vector<std::string> events;
    int64_t counter = 0;
};

class LoopTest : public CenterLogicTest {
protected:
    void SetUp() override {
        surface_.onDropQueuedInput = [this] { platform_.events.push_back("drop input"); };
    }
    sim::SimBoard& Open(const sim::SimBoardConfig& config = {}) {
        sim::SimBoard& board = StartBoard(config);
        dialog_.OnInitDialog();
        return board;
    }
    void Start(const char* data, int channel, int item, const char* loops = "1000") {
        surface_[kDigitalData].text = data;
        surface_[kChannel].selection = channel;
        surface_[kTestItem].selection = item;
        surface_[kTestLoop].text = loops;
        // RunLoopTest returns only when the loop has ended, so tests can check the outcome
        // straight after Start().
        surface_[kStartTest].checked = true;  // the push-like toggle goes down as it is clicked
        dialog_.RunLoopTest();
    }
    void ExpectButtonRestored() {
        EXPECT_FALSE(surface_[kStartTest].checked);
        EXPECT_TRUE(surface_[kStartTest].enabled);
        EXPECT_EQ(surface_.focus, kStartTest);
        // Guards the back() below, which is undefined on an empty vector.
        ASSERT_FALSE(platform_.events.empty());
        EXPECT_EQ(platform_.events.back(), "normal");
    }

    RecordingPlatform platform_;
    LoopTestDialog dialog_{surface_, platform_};
};

TEST_F(LoopTest, InitialisationFillsTheControls) {
    Open();
    EXPECT_EQ(surface_[kTestLoop].text, "1000");
    // Ten characters leave room for numbers past 32 bits, so the exchange must still refuse those.
    EXPECT_EQ(surface_[kTestLoop].textLimit, 10);
    EXPECT_EQ(surface_[kDigitalData].text, "0");
    EXPECT_EQ(surface_[kDigitalData].textLimit, 5);
    EXPECT_EQ(surface_[kVolt].text, "0.000");
    EXPECT_EQ(surface_[kVolt].textLimit, 9);
    EXPECT_EQ(surface_[kChannel].selection, 0);
    EXPECT_EQ(surface_[kTestItem].selection, 0);
}

TEST_F(LoopTest, AdReadLoopBackRunsToTheEnd) {
    Open();
    Start("2048", 0, kItemAdRead);
    EXPECT_EQ(surface_[kCount].text, "nCount=1000");
    EXPECT_EQ(surface_[kError].text, "err=0");
    EXPECT_EQ(surface_[kResult].text, "avg=0.000000");
    EXPECT_EQ(surface_[kTime].text, "    5.0000ms");
    EXPECT_TRUE(surface_.messages.empty());
    // Queued input is dropped once before the fields are read and again after the loop. A run
    // refused at its fields has only the first drop.
    EXPECT_EQ(platform_.events, (std::vector<std::string>{"raise", "sleep 500", "drop input", "drop input", "normal"}));
    ExpectButtonRestored();
}

TEST_F(LoopTest, ReadBackOutsideTheWindowStopsWithErr2) {
    sim::SimBoardConfig config;
    // 2069 is 21 away from the written 2048, one more than the 20 that is tolerated.
    config.adInputs[0] = 2069;
    Open(config);
    Start("2048", 0, kItemAdRead);
    EXPECT_EQ(surface_[kCount].text, "nCount=1");
    EXPECT_EQ(surface_[kError].text, "err=2");
    ASSERT_EQ(surface_.messages.size(), 1u);
    EXPECT_EQ(surface_.messages[0], "error.\nabnormal quit @1.");
    // On an abnormal stop the result field shows the two codes compared, in place of the average.
    EXPECT_EQ(surface_[kResult].text, "nData=2069, nDaData=2048");
    ExpectButtonRestored();
}

TEST_F(LoopTest, ReadBackWithinTwentyAddsItsDeviation) {
    sim::SimBoardConfig config;
    // Exactly 20 away still passes. Ten loops add 10 * 20 = 200, and 200 / 10 gives the average of
    // 20.
    config.adInputs[2] = 2068;
    Open(config);
    Start("2048", 2, kItemAdRead, "10");
    EXPECT_EQ(surface_[kError].text, "err=0");
    EXPECT_EQ(surface_[kResult].text, "avg=20.000000");
}

TEST_F(LoopTest, FailedReadStopsWithErr3) {
    sim::SimBoardConfig config;
    config.adPolls[1] = std::nullopt;
    Open(config);
    Start("2048", 9, kItemAdRead);
    EXPECT_EQ(surface_[kCount].text, "nCount=1");
    // The failed read shows 65535, which is also far outside the tolerated 20, but failure has its
    // own code, 3, and must not be reported as 2.
    EXPECT_EQ(surface_[kError].text, "err=3");
    ASSERT_EQ(surface_.messages.size(), 1u);
    EXPECT_EQ(surface_.messages[0], "error.\nabnormal quit @1.");
    EXPECT_EQ(surface_[kResult].text, "nData=65535, nDaData=2048");
    ExpectButtonRestored();
}

TEST_F(LoopTest, DaWriteWritesTheFirstCodeToTheChannelAndTheLoopToChannelZero) {
    sim::SimBoard& board = Open();
    Start("1000", 7, kItemDaWrite, "3");
    // DaCount takes 2048 off the register's code, so the written 1000 appears as -1048.
    EXPECT_EQ(DaCount(board, 7), 1000 - 2048);
    EXPECT_EQ(DaCount(board, 0), 1000 - 2048);
    EXPECT_EQ(surface_[kCount].text, "nCount=3");
    EXPECT_EQ(surface_[kResult].text, "avg=0.000000");
}

TEST_F(LoopTest, AllChannelOnlySaysSo) {
    sim::SimBoard& board = Open();
    // Taken after opening, so updates made by the opening itself do not count.
    const uint32_t writes = board.DaUpdateCount();
    // Index 16 is the entry after channels 0 to 15. It is refused before the priority is raised,
    // so the time field stays empty too.
    Start("2048", 16, kItemAdRead);
    ASSERT_EQ(surface_.messages.size(), 1u);
    EXPECT_EQ(surface_.messages[0], "ch value not correct.");
    EXPECT_FALSE(surface_[kStartTest].checked);
    EXPECT_TRUE(platform_.events.empty()) << "the priority is not touched";
    EXPECT_EQ(board.DaUpdateCount(), writes);
    EXPECT_EQ(surface_[kTime].text, "");
}

TEST_F(LoopTest, RefusedFieldsSendNothing) {
    const struct {
        const char* loops;
        const char* prompt;
    } cases[] = {
        {"100000001", "Please enter an integer between 0 and 100000000."},
        {"9999999999", "Please enter an integer between 0 and 100000000."},  // ten digits, past 32 bits
        {"abc", "Please enter a positive integer."},
    };
    sim::SimBoard& board = Open();
    const uint32_t writes = board.DaUpdateCount();
    for (const auto& c : cases) {
        surface_.messages.clear();
        platform_.events.clear();
        // All rows share one dialog, so the field is emptied to show that this run wrote the
        // "0.#".
        surface_[kTime].text = "";
        Start("2048", 0, kItemAdRead, c.loops);
        ASSERT_EQ(surface_.messages.size(), 1u) << c.loops;
        EXPECT_EQ(surface_.messages[0], c.prompt);
        EXPECT_EQ(surface_[kTime].text, "0.#");
        EXPECT_EQ(surface_[kCount].text, "");
        EXPECT_EQ(board.DaUpdateCount(), writes);
        // The priority goes up before the fields are checked, so a refusal must also bring it back
        // to normal.
        EXPECT_EQ(platform_.events, (std::vector<std::string>{"raise", "sleep 500", "drop input", "normal"}));
        EXPECT_FALSE(surface_[kStartTest].checked);
        EXPECT_TRUE(surface_[kStartTest].enabled);
    }
}

TEST_F(LoopTest, ZeroLoopsShowAZeroMean) {
    Open();
    Start("2048", 0, kItemAdRead, "0");
    EXPECT_EQ(surface_[kCount].text, "nCount=0");
    // With no loops there is nothing to divide by: the mean must read as zero, not as the result
    // of 0 / 0.
    EXPECT_EQ(surface_[kResult].text, "avg=0.000000");
}

TEST_F(LoopTest, DigitalDataLeftShowsItsVolts) {
    Open();
    surface_[kDigitalData].text = "2047";
    dialog_.OnDigitalDataLeft();
    // 2047 / 2048 of 10 V is 9.99512, shown with three decimals in a width of eight.
    EXPECT_EQ(surface_[kVolt].text, "   9.995");
    surface_[kDigitalData].text = "x";
    dialog_.OnDigitalDataLeft();
    ASSERT_EQ(surface_.messages.size(), 1u);
    EXPECT_EQ(surface_.messages[0], "Please enter an integer.");
    // The refused text leaves the earlier voltage standing.
    EXPECT_EQ(surface_[kVolt].text, "   9.995");
}

// Granted or refused (without the right to it), the raise always ends in the
// normal class.
TEST(ProcessPriority, RaiseThenReturnEndsInTheNormalClass) {
    const bool granted = RaiseToRealTimePriority();
    const int raised = sched_getscheduler(0);
    if (granted) {
        // EXPECT rather than ASSERT lets the test go on after a failure, so the return to the
        // normal class below still runs and later tests do not inherit a real-time one.
        EXPECT_TRUE(raised == SCHED_FIFO || raised == SCHED_RR) << raised;
    } else {
        EXPECT_EQ(raised, SCHED_OTHER);
    }
    ReturnToNormalPriority();
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

}  // namespace
}  // namespace ktmox::center::test

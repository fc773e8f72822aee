// Wait-loop calibration: the cached figures and the measurement arithmetic, fed
// from a scripted counter.
#include <vector>

#include "LibraryFixture.h"
#include "WaitLoop.h"

namespace ktmox::lib::test {
namespace {

// Feeds the calibration fixed counter readings, so that its result can be computed by hand.
// MeasurePlain installs such a counter for one measurement; modes 100 and 101 then read back the
// cached plain and port figures. When the script runs out the last reading repeats, so the list
// must not be empty.
class ScriptedCounter : public HighResolutionCounter {
public:
    ScriptedCounter(int64_t frequency, std::vector<int64_t> reads) : frequency_(frequency), reads_(std::move(reads)) {}
    int64_t Frequency() override { return frequency_; }
    int64_t Read() override { return next_ < reads_.size() ? reads_[next_++] : reads_.back(); }

private:
    int64_t frequency_;
    std::vector<int64_t> reads_;
    size_t next_ = 0;
};

class WaitLoopTest : public LibraryTest {
protected:
    void SetUp() override { Open({0}); }
    void TearDown() override { SetHighResolutionCounter(nullptr); }
    // The result is 10000 passes * frequency / (t1 - t0) / 1000. With 25 counts at 1 MHz that is
    // 400000 loops per millisecond. The counter is local and must be uninstalled before returning.
    int32_t MeasurePlain(int64_t frequency, int64_t t0, int64_t t1) {
        ScriptedCounter counter(frequency, {t0, t1});
        SetHighResolutionCounter(&counter);
        const int32_t loops = GetWait1msLoops(0, 0);
        SetHighResolutionCounter(nullptr);
        return loops;
    }
};

TEST_F(WaitLoopTest, CachedFiguresAfterLoad) {
    EXPECT_EQ(GetWait1msLoops(100, 0), 1000000);
    EXPECT_EQ(GetWait1msLoops(101, 0x1234), 10000);
    EXPECT_EQ(GetWait1msLoops(100, 0), 1000000);
}

TEST_F(WaitLoopTest, PlainMeasurement) {
    EXPECT_EQ(MeasurePlain(1000000, 500, 525), 400000);
    EXPECT_EQ(GetWait1msLoops(100, 0), 400000);
    EXPECT_EQ(GetWait1msLoops(101, 0), 10000) << "the port figure is untouched";
    EXPECT_EQ(MeasurePlain(10000000, -20, 20), 2500000);
    EXPECT_EQ(GetWait1msLoops(100, 0), 2500000);
    // 10000 passes in 3 counts of 1 MHz: 3333333.33 truncates.
    EXPECT_EQ(MeasurePlain(1000000, 0, 3), 3333333);
}

TEST_F(WaitLoopTest, NoUsableCounterGivesZero) {
    // A zero frequency or two equal readings give no usable time; the resulting 0 also replaces
    // the cached figure.
    EXPECT_EQ(MeasurePlain(0, 0, 25), 0);
    EXPECT_EQ(MeasurePlain(1000000, 7, 7), 0);
    EXPECT_EQ(GetWait1msLoops(100, 0), 0);
    // The true result, 10^19, does not fit, so it is held at INT32_MAX.
    EXPECT_EQ(LoopsPerMillisecond(10000, 1, 1000000000000000000), INT32_MAX);
}

TEST_F(WaitLoopTest, PortLoopMeasuresNothing) {
    for (const int mode : {1, 2, -1}) {
        SCOPED_TRACE(mode);
        // Brings back the default figures, so each mode is seen to clear only the port figure.
        ResetLibraryState();
        EXPECT_EQ(GetWait1msLoops(mode, 0xD100), 0);
        EXPECT_EQ(GetWait1msLoops(101, 0), 0);
        EXPECT_EQ(GetWait1msLoops(100, 0), 1000000);
    }
    EXPECT_TRUE(Sent().empty()) << "the calibration does not talk to the driver";
}

TEST_F(WaitLoopTest, TheMonotonicClockGivesAFigure) {
    EXPECT_GT(GetWait1msLoops(0, 0), 0);
}

}  // namespace
}  // namespace ktmox::lib::test

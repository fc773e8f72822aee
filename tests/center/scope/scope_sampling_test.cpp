// The scope's sampling without a window or a thread: the sampler stepped on a
// clock the test moves, reading a simulated board through libktmox's command
// lists over an in-process driver, and what the history, the chart's columns and
// the CSV export make of the samples.
#include <gtest/gtest.h>

#include <limits>

#include <set>

#include <array>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChartBins.h"
#include "ControlCodes.h"
#include "CsvExport.h"
#include "Device.h"
#include "InProcessChannel.h"
#include "InProcessDevice.h"
#include "KtMoxSource.h"
#include "Sampler.h"
#include "ScopeHistory.h"
#include "ScopeScale.h"
#include "ScopeSession.h"
#include "ScopeTestSupport.h"

namespace ktmox::center::scope::test {
namespace {

// Nanoseconds in a millisecond; the clock and the sample times here count nanoseconds.
constexpr int64_t kMs = 1000000;

// A sampler over a simulated board, stepped by hand.
class SamplingTest : public ::testing::Test {
protected:
    // The board is placed before any channel opens on the shared context. Two devices are then
    // opened on it: one goes to the source under test, the other stays as `writer`, so the setup
    // writes do not pass through the channel whose requests are counted.
    void Open(const sim::SimBoardConfig& config = {}) {
        boards.Place(0, config);
        auto owned = std::make_unique<native::test::InProcessChannel>(boards.Context());
        // The device takes the channel over, so a plain pointer is kept to look at the requests
        // sent. It is good only as long as that device is open.
        channel = owned.get();
        ktmox_dev* dev = nullptr;
        ASSERT_EQ(native::OpenDevice(std::move(owned), &dev), KTMOX_SUCCESS);
        source = std::make_unique<KtMoxSource>(dev);
        // The test's own handle for setting the board up, as another program would.
        ASSERT_EQ(native::OpenDevice(std::make_unique<native::test::InProcessChannel>(boards.Context()), &writer),
                  KTMOX_SUCCESS);
        sampler = std::make_unique<Sampler>(clock, *source, ring, control, status, 0);
    }
    // Closes only the handle the fixture kept for itself; the sampled device was handed to
    // `source` in Open.
    void TearDown() override { ktmox_close(writer); }

    // Drains after all the steps and from the kept cursor, so a second Run appends only its own
    // samples. The steps of one Run must stay within the ring's 1024 places, or the oldest samples
    // are lost before they reach the history.
    void Run(int steps) {
        for (int i = 0; i < steps; ++i) sampler->Step();
        std::vector<Sample> taken;
        ring.Drain(cursor, taken);
        for (const Sample& sample : taken) history.Append(sample);
    }

    lib::test::SimulatedBoards boards;
    native::test::InProcessChannel* channel = nullptr;
    ktmox_dev* writer = nullptr;
    std::unique_ptr<KtMoxSource> source;
    SteppingClock clock;
    SampleRing ring{1024};
    SamplerControl control;
    SamplerStatus status;
    // Declared after the clock, source, ring, control and status it works on, so it is destroyed
    // before them. The tests change `control` after construction and the sampler follows.
    std::unique_ptr<Sampler> sampler;
    ScopeHistory history;
    uint64_t cursor = 0;
};

// Rises 7 raw steps per millisecond from -2048 and wraps at 4096. At 10 ms it is -2048 + 70 =
// -1978; at 590 ms 4130 % 4096 = 34 gives -2014, so the last of 60 samples at 10 ms spacing is
// past the wrap.
int32_t Ramp(int64_t timeNs) { return static_cast<int32_t>(-2048 + (timeNs / kMs) * 7 % 4096); }

TEST_F(SamplingTest, DaRampOnChannelAppearsOnItsAdTraceWithItsTimes) {
    Open();
    constexpr int kChannel = 5, kOther = 11;
    // Signal indices count from 0 and the displayed names from 1, so index 2 here is the encoder
    // called 3.
    control.chosen = SignalBit(AdSignal(kChannel)) | SignalBit(AdSignal(kOther)) | SignalBit(EncoderSignal(2));
    control.rateHz = 100;
    // At each sample time the D/A of kChannel holds the ramp's value for that time;
    // kOther and encoder 3 hold what was set once.
    ASSERT_EQ(ktmox_da_write(writer, 0, kOther, 1000), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_enc_load(writer, 0, 2, 123456), KTMOX_SUCCESS);
    // The write happens when the clock wakes the sampler, before it reads, so each sample must
    // show the value for its own time. A reading taken at any other moment would be off by at
    // least one ramp step.
    clock.onWake = [this](int64_t now) { ktmox_da_write(writer, 0, kChannel, Ramp(now)); };
    Run(60);

    ASSERT_EQ(history.Size(), 60u);
    EXPECT_EQ(status.state.load(), SamplerState::Running);
    for (size_t i = 0; i < history.Size(); ++i) {
        // At 100 Hz sample i is due at i × 10 ms, with no drift over the run.
        const int64_t timeNs = static_cast<int64_t>(i) * 10 * kMs;
        EXPECT_DOUBLE_EQ(history.Time(i), timeNs / 1e9) << i;
        // Raw values scale by 10 V / 2048: -2048 gives -10 V, and the constant 1000 on the other
        // channel gives about 4.883 V.
        EXPECT_FLOAT_EQ(history.Value(i, AdSignal(kChannel)), static_cast<float>(Ramp(timeNs) * 10.0 / 2048)) << i;
        EXPECT_FLOAT_EQ(history.Value(i, AdSignal(kOther)), 1000 * 10.0f / 2048) << i;
        EXPECT_FLOAT_EQ(history.Value(i, EncoderSignal(2)), 123456.0f) << i;
        EXPECT_TRUE(std::isnan(history.Value(i, AdSignal(0)))) << "a signal not chosen is not read";
        // The first sample has nothing before it to join, so it counts as following a gap; a
        // steady run has no other.
        EXPECT_EQ(history.GapBefore(i), i == 0);
    }
}

TEST_F(SamplingTest, EachSampleIsOneCommandListOfTheChosenSignals) {
    Open();
    control.chosen = SignalBit(AdSignal(0)) | SignalBit(AdSignal(15)) | SignalBit(EncoderSignal(7));
    control.board = 0;
    // Throws away the requests made while opening, so that the count below covers the three steps
    // alone.
    channel->TakeSent();
    Run(3);
    const std::vector<native::test::SentRequest> sent = channel->TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    for (const native::test::SentRequest& request : sent) {
        EXPECT_EQ(request.code, CTL_COMMAND_LIST);
        // That is 4 + 3 × 12 = 40 bytes. The size grows only with the signals chosen, so reading
        // the whole board each time would fail here.
        EXPECT_EQ(request.input.size(), 4u + 3 * 12) << "three entries: A/D 1, A/D 16, ENC 8";
    }
}

TEST_F(SamplingTest, AFailedReadingLeavesAGapInItsTraceOnly) {
    sim::SimBoardConfig config;
    config.adPolls = {1u, std::nullopt};  // the second converter never finishes
    Open(config);
    // Channel 0 belongs to the first converter, channels 8 and 9 to the second, so one good signal
    // is read together with two failing ones.
    control.chosen = SignalBit(AdSignal(0)) | SignalBit(AdSignal(8)) | SignalBit(AdSignal(9));
    Run(4);
    ASSERT_EQ(history.Size(), 4u);
    for (size_t i = 0; i < history.Size(); ++i) {
        EXPECT_FALSE(std::isnan(history.Value(i, AdSignal(0))));
        EXPECT_TRUE(std::isnan(history.Value(i, AdSignal(8))));
        EXPECT_TRUE(std::isnan(history.Value(i, AdSignal(9))));
    }
    EXPECT_EQ(status.state.load(), SamplerState::Running);
    // Failed readings are counted per signal and not per sample: 4 samples × 2 signals = 8. The
    // state stays Running because the list itself still succeeds.
    EXPECT_EQ(status.failedReadings.load(), 8u);
    EXPECT_EQ(status.readingError.load(), KTMOX_E_AD_TIMEOUT);

    const std::string csv = CsvText(history, 0, 1, control.chosen);
    // The inner find gives the end of the header and the outer one the end of the first row, so
    // just these two lines are compared. Signals without a value leave empty cells, which keeps
    // the columns aligned.
    EXPECT_EQ(csv.substr(0, csv.find('\n', csv.find('\n') + 1) + 1),
              "time_s,ad1_V,ad9_V,ad10_V\n0.000000,0.0000,,\n");
}

TEST_F(SamplingTest, AnAbsentBoardIsRetriedAtAModestRate) {
    Open();
    control.chosen = SignalBit(AdSignal(0));
    // Only board 0 was placed, so the present mask stays 0x1 while this index fails.
    control.board = 2;
    Run(3);
    EXPECT_EQ(history.Size(), 0u);
    EXPECT_EQ(status.state.load(), SamplerState::Failing);
    EXPECT_EQ(status.error.load(), KTMOX_E_BOARD_ABSENT);
    EXPECT_EQ(status.presentBoards.load(), 0x1u);
    // Three tries, kRetryNs apart.
    EXPECT_EQ(clock.Now(), 3 * kRetryNs);
}

TEST(CsvExport, HeaderNamesUnitsAndRowsCoverTheWindow) {
    ScopeHistory history;
    for (int i = 0; i < 5; ++i) {
        Sample sample;
        // The samples lie at 1.5, 1.75, 2.0, 2.25 and 2.5 s. The window 1.75 to 2.25 takes in both
        // its ends and so gives three rows.
        sample.timeNs = 1500 * kMs + i * 250 * kMs;
        sample.valid = SignalBit(AdSignal(0)) | SignalBit(EncoderSignal(15));
        sample.value[AdSignal(0)] = static_cast<float>(AdVolts(-2048 + i));
        // 0xFFFFFF is 16777215, just below 2^24, so a float still holds these counts exactly and
        // the export must print them without rounding.
        sample.value[EncoderSignal(15)] = static_cast<float>(0xFFFFFF - i);
        history.Append(sample);
    }
    EXPECT_EQ(CsvText(history, 1.75, 2.25, SignalBit(AdSignal(0)) | SignalBit(EncoderSignal(15))),
              "time_s,ad1_V,enc16_counts\n"
              "1.750000,-9.9951,16777214\n"
              "2.000000,-9.9902,16777213\n"
              "2.250000,-9.9854,16777212\n");
    // With no signal chosen the rows remain, with their times only.
    EXPECT_EQ(CsvText(history, 0, 10, 0), "time_s\n1.500000\n1.750000\n2.000000\n2.250000\n2.500000\n");
}

// The sampler's pacing and its answers to a source that fails, on a scripted source.
class PacingTest : public ::testing::Test {
protected:
    // The sampler is initialised from members declared above it, so their order in the class
    // matters. The settings are filled in afterwards, before the first step, with a period of 1
    // ms.
    PacingTest() : sampler(clock, source, ring, control, status, 0) {
        control.chosen = SignalBit(AdSignal(0));
        control.rateHz = 1000;
    }
    // Returns only what came since the last call, as the cursor is kept between calls.
    std::vector<Sample> Drain() {
        std::vector<Sample> taken;
        ring.Drain(cursor, taken);
        return taken;
    }

    SteppingClock clock;
    ScriptedSource source;
    SampleRing ring{1024};
    SamplerControl control;
    SamplerStatus status;
    Sampler sampler;
    uint64_t cursor = 0;
};

TEST_F(PacingTest, SamplesFollowAnAbsoluteScheduleAndSkipWhatARunLateReadingMissed) {
    int reads = 0;
    source.SetAnswer([&](int32_t, SignalMask) {
        // The fourth reading takes 3.5 periods.
        if (++reads == 4) clock.Advance(3500000);
        return SampleRead{};
    });
    // The fourth sample keeps its time of 3 ms although its reading ends at 6.5 ms, so the stamp
    // is taken before the reading. The step after it finds itself past its due time and reads at
    // once.
    for (int i = 0; i < 7; ++i) sampler.Step();
    std::vector<int64_t> times;
    for (const Sample& sample : Drain()) times.push_back(sample.timeNs);
    // 4 and 5 ms are passed over; 6 ms is taken late, at 6.5 ms, and the schedule goes on.
    EXPECT_EQ(times, (std::vector<int64_t>{0, 1 * kMs, 2 * kMs, 3 * kMs, 6500000, 7 * kMs, 8 * kMs}));
    // Only the slots at 4 and 5 ms count as missed. The one at 6 ms was late but still gave a
    // sample.
    EXPECT_EQ(status.missed.load(), 2u);
}

TEST_F(PacingTest, HostAwayIsRetriedEveryRetryPeriodAndSamplingResumesOnANewSchedule) {
    for (int i = 0; i < 3; ++i) sampler.Step();
    source.SetAnswer([](int32_t, SignalMask) { return HostAway(); });
    // The first of these steps reads at 3 ms and fails. Each failure is followed by a wait of
    // kRetryNs within the same step, so the clock ends four retry periods after 3 ms.
    for (int i = 0; i < 4; ++i) sampler.Step();
    EXPECT_EQ(status.state.load(), SamplerState::HostAway);
    EXPECT_EQ(status.error.load(), KTMOX_E_NO_HOST);
    const int64_t awayAt = 3 * kMs;
    EXPECT_EQ(clock.Now(), awayAt + 4 * kRetryNs);

    // Clearing the answer puts the scripted source back to its own successful readings.
    source.SetAnswer(nullptr);
    for (int i = 0; i < 3; ++i) sampler.Step();
    EXPECT_EQ(status.state.load(), SamplerState::Running);
    const std::vector<Sample> samples = Drain();
    ASSERT_EQ(samples.size(), 6u);
    // The first good reading starts a new schedule at this moment. Carrying on with the old one
    // would report every slot of the absence as due, and the next sample would not come exactly 1
    // ms later.
    const int64_t back = awayAt + 4 * kRetryNs;
    EXPECT_EQ(samples[3].timeNs, back);
    EXPECT_EQ(samples[4].timeNs, back + kMs);
    EXPECT_TRUE(samples[0].gapBefore);
    EXPECT_FALSE(samples[2].gapBefore);
    EXPECT_TRUE(samples[3].gapBefore) << "the trace is broken where the host was away";
    EXPECT_FALSE(samples[4].gapBefore);
}

TEST_F(PacingTest, APausedSamplerReadsNothingAndResumesWithAGap) {
    sampler.Step();
    control.paused = true;
    for (int i = 0; i < 5; ++i) sampler.Step();
    EXPECT_EQ(status.state.load(), SamplerState::Paused);
    EXPECT_EQ(source.Reads(), 1);
    control.paused = false;
    sampler.Step();
    const std::vector<Sample> samples = Drain();
    ASSERT_EQ(samples.size(), 2u);
    // The first step leaves the clock at 0, since the wait for the next slot belongs to the
    // following step. Five paused steps each wait kPausedPollNs, and the sixth then reads at once.
    EXPECT_EQ(samples[1].timeNs, 5 * kPausedPollNs);
    EXPECT_TRUE(samples[1].gapBefore);
}

TEST_F(PacingTest, NothingChosenReadsNothingButKeepsTheDeviceOpen) {
    control.chosen = 0;
    for (int i = 0; i < 3; ++i) sampler.Step();
    EXPECT_TRUE(Drain().empty());
    // The source is still called with an empty mask, once per step, but no sample goes into the
    // ring. That way a lost host is noticed even with nothing chosen.
    EXPECT_EQ(source.Reads(), 3);
    EXPECT_EQ(status.state.load(), SamplerState::Running);
}

TEST(StatusLine, SaysWhatIsSampledOrWhyNothingIs) {
    ScopeSettings settings;
    settings.board = 1;
    // Bits 0 to 15 are the A/D inputs and bits 16 to 31 the encoders, so this mask chooses A/D 1
    // and 2 and ENC 1 and 2. The failing mask 0x00020001 below has bits 0 and 17, hence A/D 1 and
    // ENC 2.
    settings.chosen = 0x00030003;
    settings.rateHz = 1000;
    struct Case {
        SamplerState state;
        std::string error;
        FailingSignals failing;
        std::string line;
    };
    const Case cases[] = {
        {SamplerState::Starting, "", {}, "connecting to the driver host..."},
        {SamplerState::Running, "", {}, "sampling 4 signals of board 1 at 1000 Hz"},
        {SamplerState::Running, "", {0x00020001, 3},
         "sampling 4 signals of board 1 at 1000 Hz; A/D 1, ENC 2 failing (3 readings in a row; last: oops)"},
        {SamplerState::Running, "", {0x00000002, 1},
         "sampling 4 signals of board 1 at 1000 Hz; A/D 2 failing (1 reading in a row; last: oops)"},
        {SamplerState::Paused, "", {}, "paused"},
        {SamplerState::HostAway, "gone", {}, "host not answering \u2014 paused; retrying"},
        {SamplerState::Failing, "no board at that index", {},
         "board 1: no board at that index \u2014 paused; retrying"},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusLine(c.state, c.error, settings, c.failing, "oops"), c.line);
    // With all 32 signals failing only the first four are named and the other 28 are counted,
    // which keeps the line short.
    settings.chosen = 0xFFFFFFFF;
    EXPECT_EQ(StatusLine(SamplerState::Running, "", settings, {0xFFFFFFFF, 64}, "oops"),
              "sampling 32 signals of board 1 at 1000 Hz; A/D 1, A/D 2, A/D 3, A/D 4 and 28 more failing "
              "(64 readings in a row; last: oops)");
    settings.chosen = 0;
    EXPECT_EQ(StatusLine(SamplerState::Running, "", settings, {}, ""), "no signal chosen");
}

TEST(SampleRing, AConsumerThatFellBehindLosesTheOldestAndIsTold) {
    SampleRing ring(8);
    Sample sample;
    // 13 pushes into 8 places overwrite times 0 to 4. The drain reports those 5 as lost and gives
    // 5 to 12 in order.
    for (int i = 0; i < 13; ++i) {
        sample.timeNs = i;
        ring.Push(sample);
    }
    uint64_t cursor = 0;
    std::vector<Sample> taken;
    EXPECT_EQ(ring.Drain(cursor, taken), 5u);
    ASSERT_EQ(taken.size(), 8u);
    EXPECT_EQ(taken.front().timeNs, 5);
    EXPECT_EQ(taken.back().timeNs, 12);
    taken.clear();
    // The cursor now stands after the newest sample, so the lost ones are not reported a second
    // time.
    EXPECT_EQ(ring.Drain(cursor, taken), 0u);
    EXPECT_TRUE(taken.empty());
}

TEST(ScopeHistory, KeepsTheNewestAndFindsByTime) {
    ScopeHistory history;
    Sample sample;
    // Ten more than fit, so samples 0 to 9 drop out and index i holds sample i + 10. The sequence
    // number keeps counting from the start, which gives a sample a fixed name while its index
    // moves.
    const size_t total = ScopeHistory::kCapacity + 10;
    for (size_t i = 0; i < total; ++i) {
        sample.timeNs = static_cast<int64_t>(i) * kMs;
        sample.valid = 1;
        sample.value[0] = static_cast<float>(i);
        history.Append(sample);
    }
    ASSERT_EQ(history.Size(), ScopeHistory::kCapacity);
    EXPECT_EQ(history.Appended(), total);
    EXPECT_EQ(history.Value(0, 0), 10.0f);
    EXPECT_EQ(history.SequenceOf(0), 10u);
    EXPECT_EQ(history.LowerBound(0.0), 0u);
    EXPECT_EQ(history.LowerBound(0.0205), 11u);  // sample 21 at 21 ms
    // 20.4 ms lies nearer to sample 20, index 10, and 20.6 ms nearer to sample 21, index 11.
    EXPECT_EQ(history.Nearest(0.0204), 10u);
    EXPECT_EQ(history.Nearest(0.0206), 11u);
    // A time after the newest sample gives the size, one past the last index, so the result must
    // be checked before it is used as one.
    EXPECT_EQ(history.LowerBound(1e9), history.Size());
    history.Clear();
    EXPECT_EQ(history.Size(), 0u);
}

// Samples every 1 ms, half-way between column edges, for columns of 10 ms: a sawtooth
// of period 20 ms in signal 0, a falling line on every other sample in signal 20.
ScopeHistory Sawtooth(int samples, int gapAt = -1) {
    ScopeHistory history;
    for (int i = 0; i < samples; ++i) {
        Sample sample;
        // The half millisecond keeps every sample off the column edges, so rounding in the
        // division by the column width cannot move one into the next column.
        sample.timeNs = i * kMs + kMs / 2;
        sample.valid = SignalBit(0) | (i % 2 == 0 ? SignalBit(20) : 0);
        sample.value[0] = static_cast<float>(i % 20);
        sample.value[20] = static_cast<float>(-i);
        sample.gapBefore = i == gapAt;
        history.Append(sample);
    }
    return history;
}

TEST(ChartBins, ColumnsHoldTheMinimumAndMaximumOfTheirSamples) {
    const ScopeHistory history = Sawtooth(40, 25);
    ChartBins bins;
    bins.Reset(0.010, 16);
    bins.Follow(history, 0);
    for (int64_t k = 0; k < 4; ++k) {
        const ChartBins::Column* column = bins.At(k);
        ASSERT_NE(column, nullptr) << k;
        EXPECT_EQ(column->samples, 10u);
        EXPECT_EQ(column->lo[0], k % 2 == 0 ? 0.0f : 10.0f);
        EXPECT_EQ(column->hi[0], k % 2 == 0 ? 9.0f : 19.0f);
        // Signal 20 is there on even samples only and falls, so a column's lowest value comes from
        // its last even sample: number 8 in column 0, giving -8, and number 38 in column 3, giving
        // -38.
        EXPECT_EQ(column->lo[20], -(10.0f * k + 8));
        EXPECT_EQ(column->valid, SignalBit(0) | SignalBit(20));
        // The break was set before sample 25, at 25.5 ms, so it marks column 2 and no other.
        EXPECT_EQ(column->gapBefore, k == 2);
    }
    EXPECT_EQ(bins.At(4), nullptr);
    // The range spans both signals together: the low end comes from signal 20 in column 3, the
    // high end from signal 0 in an odd column.
    const ValueRange range = bins.RangeOf(0, 3, SignalBit(0) | SignalBit(20));
    EXPECT_EQ(range.lo, -38.0);
    EXPECT_EQ(range.hi, 19.0);
}

TEST(ChartBins, FollowingSampleBySampleGivesWhatBinningAtOnceGives) {
    const ScopeHistory whole = Sawtooth(1000);
    ChartBins once;
    once.Reset(0.007, 64);
    once.Follow(whole, 0);

    ScopeHistory growing;
    ChartBins followed;
    followed.Reset(0.007, 64);
    for (size_t i = 0; i < whole.Size(); ++i) {
        Sample sample;
        // The history gives seconds as a double. Rounding to the nearest nanosecond gets the
        // original time back, where truncating could land one below it.
        sample.timeNs = static_cast<int64_t>(std::llround(whole.Time(i) * 1e9));
        sample.valid = SignalBit(0);
        sample.value[0] = whole.Value(i, 0);
        growing.Append(sample);
        // Every 13 samples against columns 7 samples wide, so a Follow often ends inside a column,
        // and the next one must extend that column without counting its samples twice.
        if (i % 13 == 0) followed.Follow(growing, 0);
    }
    // The last Follow in the loop came at sample 988, so this one brings in 989 to 999.
    followed.Follow(growing, 0);
    // The last sample lies at 999.5 ms, in column 142 of 7 ms each. With room for 64 columns, 79
    // to 142 remain and 78 must be gone.
    const int64_t last = once.ColumnOf(whole.Time(whole.Size() - 1));
    for (int64_t k = last - 63; k <= last; ++k) {
        ASSERT_NE(once.At(k), nullptr);
        ASSERT_NE(followed.At(k), nullptr);
        EXPECT_EQ(once.At(k)->lo[0], followed.At(k)->lo[0]) << k;
        EXPECT_EQ(once.At(k)->hi[0], followed.At(k)->hi[0]) << k;
        EXPECT_EQ(once.At(k)->samples, followed.At(k)->samples) << k;
    }
    EXPECT_EQ(once.At(last - 64), nullptr) << "only the last 64 columns are kept";
}

TEST(ScopeScale, RoomAroundTheDataAndRoundTicks) {
    const ValueRange shown = ShownRange({-1.0, 1.0, true}, 0.1, {});
    EXPECT_DOUBLE_EQ(shown.lo, -1.1);
    EXPECT_DOUBLE_EQ(shown.hi, 1.1);
    // A flat trace has no height of its own, so it is shown in the middle of a range 0.1 wide.
    const ValueRange flat = ShownRange({2.0, 2.0, true}, 0.1, {});
    EXPECT_DOUBLE_EQ(flat.lo, 1.95);
    EXPECT_DOUBLE_EQ(flat.hi, 2.05);
    // Without data the fallback range is taken as it stands.
    EXPECT_EQ(ShownRange({}, 0.1, {-10, 10, true}).hi, 10);
    EXPECT_EQ(Ticks(-10, 10, 5), (std::vector<double>{-10, -5, 0, 5, 10}));
    const std::vector<double> fine = Ticks(0.3, 1.1, 4);
    ASSERT_EQ(fine.size(), 4u);
    for (size_t i = 0; i < fine.size(); ++i) EXPECT_NEAR(fine[i], 0.4 + 0.2 * static_cast<double>(i), 1e-12);
    EXPECT_EQ(Ticks(0, 16777215, 4).size(), 4u);

    // An automatic axis moves by whole ticks: small changes of the data leave it be.
    const ValueRange snapped = SnapToTicks({-7.3, 6.1, true}, 10);
    // The step is 2 here: -7.3 goes down to -8 and 6.1 up to 8, giving the nine ticks counted
    // below. Data at -7.9 still fits, so the axis does not move.
    EXPECT_DOUBLE_EQ(snapped.lo, -8);
    EXPECT_DOUBLE_EQ(snapped.hi, 8);
    EXPECT_DOUBLE_EQ(SnapToTicks({-7.9, 7.2, true}, 10).lo, -8);
    EXPECT_EQ(Ticks(snapped.lo, snapped.hi, 10).size(), 9u);

}

// Ticks are distinct round values whatever the range: their labels never repeat.
TEST(ScopeScale, TickLabelsAreDistinctRoundValues) {
    struct Case {
        double lo, hi, minimumStep;
    };
    const Case cases[] = {
        {-10, 10, 0},          {0, 16777215, 1},    {4.5, 5.5, 1},       {173000, 173001, 1}, {173000, 173010, 1},
        {-0.05, 0.05, 0},      {9.95, 10.0, 0},     {-3, -2.9999, 0},    {0, 3, 0},           {-60, 0, 0},
        {1e-6, 2e-6, 0},       {16777205, 16777215, 1},
    };
    for (const Case& c : cases) {
        const TickSet ticks = NiceTicks(c.lo, c.hi, 6, c.minimumStep);
        ASSERT_FALSE(ticks.values.empty()) << c.lo << ".." << c.hi;
        // Six ticks are asked for and one more is tolerated, since rounding the step to a round
        // value can change the number.
        EXPECT_LE(ticks.values.size(), 7u) << c.lo << ".." << c.hi;
        EXPECT_GE(ticks.step, c.minimumStep);
        std::set<std::string> labels;
        for (double v : ticks.values) {
            EXPECT_GE(v, c.lo - ticks.step * 1e-6);
            EXPECT_LE(v, c.hi + ticks.step * 1e-6);
            const std::string text = TickText(v, ticks.decimals);
            // `insert` reports false for a text already in the set, which is how two ticks with
            // the same label are caught. This happens when too few decimals are used for a small
            // step.
            EXPECT_TRUE(labels.insert(text).second) << c.lo << ".." << c.hi << " repeats " << text;
            EXPECT_NE(text, "-0");
        }
    }
    // Degenerate ranges have no ticks rather than nonsense.
    EXPECT_TRUE(NiceTicks(5, 5, 6).values.empty());
    EXPECT_TRUE(NiceTicks(5, 4, 6).values.empty());
    EXPECT_TRUE(NiceTicks(0, std::numeric_limits<double>::infinity(), 6).values.empty());
    EXPECT_TRUE(NiceTicks(std::nan(""), 1, 6).values.empty());
    // Rounded to two decimals this is zero, and the sign must go with it.
    EXPECT_EQ(TickText(-0.0001, 2), "0.00");
}

// Automatic axes stay within what the board gives; a flat trace gets a small
// range around it; fixed ends are taken in either order, within the same limits.
TEST(ScopeScale, RangesStayWithinTheBoardsValues) {
    struct Case {
        const char* what;
        ValueRange data;
        const AxisLimits* limits;
        double lo, hi;  // expected bounds the range must lie inside and cover the data
    };
    const Case cases[] = {
        {"full scale volts", {-10, 9.995, true}, &kVoltsLimits, -10, 10},
        {"flat volts", {2, 2, true}, &kVoltsLimits, 1.5, 2.5},
        {"flat zero counts", {0, 0, true}, &kCountsLimits, 0, 20},
        {"flat counts", {5, 5, true}, &kCountsLimits, 0, 20},
        {"flat top counts", {16777215, 16777215, true}, &kCountsLimits, 16777195, 16777215},
        {"full counts", {0, 16777215, true}, &kCountsLimits, 0, 16777215},
        {"no data", {}, &kVoltsLimits, -10, 10},
    };
    for (const Case& c : cases) {
        const ValueRange range = AutoRange(c.data, *c.limits, 6);
        EXPECT_GE(range.lo, c.lo) << c.what;
        EXPECT_LE(range.hi, c.hi) << c.what;
        EXPECT_LT(range.lo, range.hi) << c.what;
        // The case without data has no values to cover, so only the limits apply to it.
        if (c.data.any) {
            EXPECT_LE(range.lo, c.data.lo) << c.what;
            EXPECT_GE(range.hi, c.data.hi) << c.what;
        }
        // An axis needs at least two ticks for a scale to be read from it, also where the range is
        // small or lies against a limit.
        EXPECT_GE(NiceTicks(range.lo, range.hi, 6, c.limits->minimumStep).values.size(), 2u) << c.what;
    }

    struct Fixed {
        double from, to;
        const AxisLimits* limits;
        double lo, hi;
    };
    const Fixed fixed[] = {
        {-5, 5, &kVoltsLimits, -5, 5},           {5, -5, &kVoltsLimits, -5, 5},
        {2, 2, &kVoltsLimits, 1.95, 2.05},       {10, 10, &kVoltsLimits, 9.9, 10},
        {173000, 173000, &kCountsLimits, 172995, 173005}, {0, 0, &kCountsLimits, 0, 10},
        {-20, 20, &kVoltsLimits, -10, 10},
    };
    for (const Fixed& f : fixed) {
        // Equal ends are widened, and at a limit the range is moved inward instead of cut: 10 to
        // 10 V becomes 9.9 to 10, and 0 to 0 counts becomes 0 to 10. Ends beyond the limits are
        // cut back to them.
        const ValueRange range = FixedRange(f.from, f.to, *f.limits);
        EXPECT_NEAR(range.lo, f.lo, 1e-9) << f.from << " to " << f.to;
        EXPECT_NEAR(range.hi, f.hi, 1e-9) << f.from << " to " << f.to;
    }
}

// Sixteen traces of one kind in sixteen colours that can be told apart, on the
// white plot and from one another.
TEST(ScopeSignals, ColoursAreFarApart) {
    // Straight-line distance between two colours in RGB, on which black and white are about 442
    // apart.
    auto distance = [](uint32_t a, uint32_t b) {
        double sum = 0;
        for (int shift : {16, 8, 0}) {
            const double d = static_cast<double>((a >> shift) & 0xFF) - static_cast<double>((b >> shift) & 0xFF);
            sum += d * d;
        }
        return std::sqrt(sum);
    };
    // Colours are compared within one kind only. Across kinds the last loop asks just that an A/D
    // input and the encoder with the same number differ.
    for (int base : {AdSignal(0), EncoderSignal(0)}) {
        for (int i = 0; i < kChannels; ++i) {
            EXPECT_GT(distance(SignalColour(base + i), 0xFFFFFF), 120) << SignalName(base + i);
            for (int j = i + 1; j < kChannels; ++j) {
                EXPECT_GE(distance(SignalColour(base + i), SignalColour(base + j)), 50)
                    << SignalName(base + i) << " and " << SignalName(base + j);
            }
        }
    }
    for (int n = 0; n < kChannels; ++n) EXPECT_NE(SignalColour(AdSignal(n)), SignalColour(EncoderSignal(n)));
}

}  // namespace
}  // namespace ktmox::center::scope::test

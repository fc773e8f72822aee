// The bridge's pieces without DDS or a host: its command line, the conversions
// between topics and board, and the output lists it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Options.h"
#include "Outputs.h"
#include "Signals.h"
#include "Topics.h"

namespace ktmox::dds {
namespace {

// Checks option parsing, unit conversions, encoder tracking and output lists through plain calls,
// with no device or transport. The output tests share one cycle: a Set call or SafeState records
// what is wanted, WriteList returns the entries still to be written, the test fills in each
// entry's error as a board would, and Written hands the results back so that later lists leave out
// what succeeded. Parse puts a program name before the arguments and passes the domain text from
// the environment separately, with null for none.
ParseResult Parse(std::vector<const char*> args, const char* domainEnv = nullptr) {
    args.insert(args.begin(), "ktmoxpci-dds");
    return ParseOptions(static_cast<int>(args.size()), args.data(), domainEnv);
}

TEST(DdsOptions, DefaultsAndEveryOption) {
    auto r = Parse({});
    ASSERT_EQ(r.outcome, ParseOutcome::Run);
    EXPECT_EQ(r.options.boards, std::vector<int32_t>{0});
    EXPECT_EQ(r.options.rateHz, 100);
    EXPECT_EQ(r.options.domain, 0u);
    EXPECT_EQ(r.options.ns, "ktmoxpci");
    EXPECT_EQ(r.options.device, "");
    EXPECT_EQ(r.options.commandTimeoutMs, 500);

    // The environment text says domain 7 and the option says 42, so expecting 42 shows that the
    // command line wins. Boards keep the order given, 2 before 0, and a value may follow a space
    // or an equals sign.
    r = Parse({"--board", "2", "--board=0", "--rate", "1000", "--domain=42", "--namespace", "cell_1/io", "--device",
               "/tmp/x", "--command-timeout-ms", "0"},
              "7");
    ASSERT_EQ(r.outcome, ParseOutcome::Run) << r.error;
    EXPECT_EQ(r.options.boards, (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(r.options.rateHz, 1000);
    EXPECT_EQ(r.options.domain, 42u);
    EXPECT_EQ(r.options.ns, "cell_1/io");
    EXPECT_EQ(r.options.device, "/tmp/x");
    EXPECT_EQ(r.options.commandTimeoutMs, 0);

    EXPECT_EQ(Parse({}, "17").options.domain, 17u);
    EXPECT_EQ(Parse({"--help"}).outcome, ParseOutcome::Help);
    EXPECT_EQ(Parse({"--rate", "5", "--version"}).outcome, ParseOutcome::Version);
    EXPECT_NE(HelpText().find("--command-timeout-ms"), std::string::npos);
}

TEST(DdsOptions, BadUsageIsRefusedWithAReason) {
    // Each case pairs arguments with text that the error must contain. Several values sit just
    // past a limit: rate 1000 is accepted above, 1001 is refused here.
    const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
        {{"--board", "4"}, "--board"},       {{"--board", "-1"}, "--board"},
        {{"--board", "1", "--board", "1"}, "twice"},
        {{"--rate", "0"}, "--rate"},         {{"--rate", "1001"}, "--rate"},
        {{"--rate", "10x"}, "--rate"},       {{"--domain", "233"}, "--domain"},
        {{"--namespace", "/a"}, "--namespace"}, {{"--namespace", "a//b"}, "--namespace"},
        {{"--namespace", "1a"}, "--namespace"}, {{"--namespace", "a-b"}, "--namespace"},
        {{"--device", ""}, "--device"},      {{"--command-timeout-ms", "-5"}, "--command-timeout-ms"},
        {{"--rate"}, "needs a value"},       {{"--frobnicate"}, "unknown option"},
        {{"extra"}, "unknown option"},
    };
    for (const auto& [args, text] : cases) {
        const auto r = Parse(args);
        EXPECT_EQ(r.outcome, ParseOutcome::UsageError) << args[0];
        EXPECT_NE(r.error.find(text), std::string::npos) << r.error;
    }
    EXPECT_EQ(Parse({}, "abc").outcome, ParseOutcome::UsageError);
    EXPECT_EQ(Parse({}, "").outcome, ParseOutcome::Run);
}

TEST(DdsSignals, VoltsCountsAndDuties) {
    EXPECT_DOUBLE_EQ(CountToVolts(-2048), -10.0);
    // The scale is 2048 counts per 10 V, so the top count, 2047, is about 9.995 V and not a full
    // 10 V.
    EXPECT_DOUBLE_EQ(CountToVolts(2047), 2047 * 10.0 / 2048);
    EXPECT_EQ(VoltsToCount(0.0), 0);
    // 1.0 V is 204.8 counts, rounded to the nearest count, 205.
    EXPECT_EQ(VoltsToCount(1.0), 205);
    EXPECT_EQ(VoltsToCount(-10.0), -2048);
    // 10.0 V scales to 2048, one more than the largest count, yet it is accepted and held at 2047.
    // Anything beyond 10 V is refused instead of clamped.
    EXPECT_EQ(VoltsToCount(10.0), 2047);
    EXPECT_EQ(VoltsToCount(10.001), std::nullopt);
    EXPECT_EQ(VoltsToCount(std::nan("")), std::nullopt);
    EXPECT_EQ(VoltsToCount(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(DutyToStep(0.0), 0);
    EXPECT_EQ(DutyToStep(0.5), 128);
    EXPECT_EQ(DutyToStep(1.0), 255);
    EXPECT_EQ(DutyToStep(1.01), std::nullopt);
    EXPECT_EQ(DutyToStep(std::nan("")), std::nullopt);
}

TEST(DdsSignals, EncoderPositionContinuesAcrossTheWrapBothWays) {
    EncoderTrack track;
    // The first update only sets the starting point, so there is no velocity yet.
    track.Update(0xFFFFF0, 0);
    EXPECT_EQ(track.Position(), double{0xFFFFF0});
    EXPECT_EQ(track.Velocity(), 0.0);
    // The counter is 24 bits wide: 0x000010 minus 0xFFFFF0, modulo 2^24, is +32. The position
    // therefore runs on to 0x1000010, and 32 counts over 0.01 s give 3200 counts per second.
    track.Update(0x000010, 10'000'000);  // 32 counts in 10 ms, across the wrap
    EXPECT_EQ(track.Position(), double{0x1000010});
    EXPECT_DOUBLE_EQ(track.Velocity(), 3200.0);
    track.Update(0xFFFFF0, 20'000'000);  // and back
    EXPECT_EQ(track.Position(), double{0xFFFFF0});
    EXPECT_DOUBLE_EQ(track.Velocity(), -3200.0);
    EncoderTrack down;
    down.Update(5, 0);
    // From 5 to 0xFFFFFB the shorter way is 10 counts down, so the position becomes -5 and does
    // not jump to a large positive number.
    down.Update(0xFFFFFB, 1'000'000'000);
    EXPECT_EQ(down.Position(), -5.0);
}

// Stands in for a board that accepts every entry. Without the call to Written, the same entries
// would come back in the next WriteList.
std::vector<ktmox_entry> RunAll(Outputs& outputs) {
    auto list = outputs.WriteList();
    for (auto& e : list) e.error = KTMOX_SUCCESS;
    outputs.Written(list);
    return list;
}

TEST(DdsOutputs, WritesOnlyWhatChanged) {
    Outputs outputs(2);
    EXPECT_TRUE(outputs.WriteList().empty());
    std::string why;
    std::vector<double> volts(16, 1.0);
    ASSERT_TRUE(outputs.SetDa(volts.data(), volts.size(), why));
    auto list = RunAll(outputs);
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list[3].board, 2);
    EXPECT_EQ(list[3].op, KTMOX_OP_DA_WRITE);
    EXPECT_EQ(list[3].value, 205);
    // Only channel 4 differs from what was written, so one entry is expected: -1.0 V is -204.8
    // counts, rounded to -205.
    volts[4] = -1.0;
    ASSERT_TRUE(outputs.SetDa(volts.data(), volts.size(), why));
    list = RunAll(outputs);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].channel, 4);
    EXPECT_EQ(list[0].value, -205);
    EXPECT_TRUE(outputs.WriteList().empty());

    // A negative duty asks for a stopped channel. Fifteen stops plus a duty and a start for
    // channel 1 make 17 entries; channel 0's stop comes first, which puts channel 1 at indexes 1
    // and 2.
    std::vector<double> duties(16, -1.0);
    duties[1] = 1.0;
    ASSERT_TRUE(outputs.SetPwm(duties.data(), duties.size(), why));
    list = RunAll(outputs);
    // Unknown channels are stopped once; channel 1 gets its duty, then starts.
    ASSERT_EQ(list.size(), 17u);
    EXPECT_EQ(list[1].op, KTMOX_OP_PWM_DUTY);
    EXPECT_EQ(list[1].value, 255);
    EXPECT_EQ(list[2].op, KTMOX_OP_PWM_START);
    // Channel 1 is already running, so a new duty needs no second start.
    duties[1] = 0.5;
    ASSERT_TRUE(outputs.SetPwm(duties.data(), duties.size(), why));
    list = RunAll(outputs);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].op, KTMOX_OP_PWM_DUTY);
}

TEST(DdsOutputs, ABadCommandChangesNothingAndSaysWhy) {
    Outputs outputs(0);
    std::string why;
    std::vector<double> shortDa(15, 1.0);
    EXPECT_FALSE(outputs.SetDa(shortDa.data(), shortDa.size(), why));
    EXPECT_EQ(why, "da_cmd with 15 values, not 16");
    std::vector<double> outOfRange(16, 1.0);
    // The bad value is the last one, so values stored before the whole command was checked would
    // show up in the final WriteList.
    outOfRange[15] = -11.0;
    EXPECT_FALSE(outputs.SetDa(outOfRange.data(), outOfRange.size(), why));
    std::vector<uint16_t> words(5, 1);
    EXPECT_FALSE(outputs.SetDout(words.data(), words.size(), why));
    std::vector<double> duties(16, 0.5);
    duties[0] = 2.0;
    EXPECT_FALSE(outputs.SetPwm(duties.data(), duties.size(), why));
    EXPECT_FALSE(outputs.SetPwm(nullptr, 0, why));
    EXPECT_TRUE(outputs.WriteList().empty());
}

TEST(DdsOutputs, SafeStateWritesEverythingUntilTheBoardTookIt) {
    Outputs outputs(1);
    std::string why;
    std::vector<uint16_t> words = {1, 2, 3, 4};
    ASSERT_TRUE(outputs.SetDout(words.data(), words.size(), why));
    RunAll(outputs);
    outputs.SafeState();
    auto list = outputs.WriteList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].op, KTMOX_OP_DA_WRITE);
    EXPECT_EQ(list[0].channel, KTMOX_ALL);
    EXPECT_EQ(list[1].op, KTMOX_OP_PWM_STOP);
    EXPECT_EQ(list[2].op, KTMOX_OP_PIO_WRITE);
    EXPECT_EQ(list[2].value, 0);
    // A refused entry: the whole safe state is written again next time.
    for (auto& e : list) e.error = KTMOX_SUCCESS;
    // Only the PWM stop is refused, yet all three entries must return. Calling WriteList alone
    // marks nothing as done, so RunAll still gets them afterwards.
    list[1].error = KTMOX_E_REFUSED;
    outputs.Written(list);
    EXPECT_EQ(outputs.WriteList().size(), 3u);
    RunAll(outputs);
    EXPECT_TRUE(outputs.WriteList().empty());
    // After the host went away everything desired is written again.
    outputs.Forget();
    // 16 analog channels, 4 digital output words and 16 PWM channels, now as single entries and no
    // longer as the three of the safe state.
    EXPECT_EQ(outputs.WriteList().size(), 16u + 4u + 16u);
}

TEST(DdsTopics, WireNamesCarryTheRos2Prefix) {
    EXPECT_EQ(WireTopicName("ktmoxpci", 3, "da_cmd"), "rt/ktmoxpci/b3/da_cmd");
    EXPECT_EQ(WireTopicName("cell/io", 0, "encoders"), "rt/cell/io/b0/encoders");
}

}  // namespace
}  // namespace ktmox::dds

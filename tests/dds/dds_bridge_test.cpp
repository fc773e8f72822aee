// ktmoxpci-dds against ktmoxpcid --simulate and real Cyclone DDS on the loopback
// interface: the topics as ROS 2 sees them, commands read back through the
// simulated board's wiring (A/D n reads D/A n, PIO inputs read the outputs, an
// encoder counts at the rate of its PWM channel's duty), and the safe state.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "DdsPeer.h"
#include "NativeHost.h"
#include "ktmox.h"

namespace ktmox::dds::test {
namespace {

// Volts for one converter code: ten volts spread over 2048 codes on either side of zero, about
// 4.88 mV. The expected codes in these tests are volts divided by this and rounded to nearest, so
// 3.0 V is 614.4 and reads back as 614.
constexpr double kVoltsPerCode = 10.0 / 2048.0;

// Gives each test its own directory, host process and device handle. The handle goes to the host
// directly, so a test can set up or read the board without passing through the bridge or DDS. The
// bridge is not started here: each test does that itself, and may first preset encoders or arm the
// watchdog.
class DdsBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        // The device path lies in the test's own directory, so tests running side by side do not
        // meet on one device.
        device = dir / "KTMOXPCI";
        StartHost();
        // The host has to be serving at this path before the handle can be opened, so StartHost
        // comes first.
        ASSERT_EQ(ktmox_open(device.c_str(), 10000, &dev), KTMOX_SUCCESS);
    }
    // The default simulated machine (one board), or the given machine file's boards.
    void StartHost() {
        std::vector<std::string> args = {"--device", device};
        if (machine.empty()) {
            args.push_back("--simulate");
        } else {
            ktmox::test::WriteText(dir / "machine.json", machine);
            args.insert(args.end(), {"--machine", dir / "machine.json"});
        }
        ASSERT_TRUE(host.StartServing(args, device, dir / "host.log")) << host.Stderr();
    }
    // The bridge goes first, while the host is still there. When none was started, or the test has
    // already reaped it, Kill answers -1 at once and does nothing.
    void TearDown() override {
        bridge.Kill(SIGKILL);
        ktmox_close(dev);
    }

    // Starts the bridge on board 0 with extra options, and the test's peer; waits
    // until the peer's command writers have met the bridge.
    void StartBridge(std::vector<std::string> extra = {"--command-timeout-ms", "0"}) {
        std::vector<std::string> args = {"--device", device, "--domain", std::to_string(names.domain), "--namespace",
                                         names.ns};
        // Extra options replace the default argument as a whole. A caller that passes its own list
        // and still wants the time-out setting has to repeat it, as the two-board test does.
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(bridge.Start(args, dir / "bridge.log"));
        // This peer speaks for board 0 whatever boards the options name. A test of another board
        // makes a second DdsPeer.
        peer = std::make_unique<DdsPeer>(names.domain, names.ns, 0);
        ASSERT_TRUE(peer->Ready());
        // Discovery takes time, and a command written before the bridge's readers are matched
        // could reach nobody. After this wait a test may send at once.
        ASSERT_TRUE(peer->WaitMatched()) << bridge.Log();
    }

    // The newest A/D sample that satisfies done, within the time-out.
    bool WaitForAd(const std::function<bool(const std::vector<double>&)>& done, std::vector<double>* last = nullptr) {
        // Each poll empties the A/D reader and tries the samples oldest first. The first match
        // ends the wait, and later samples of the same batch are gone for the next call. After a
        // time-out, last holds the final sample looked at, or stays as it was if none came.
        return WaitUntil([&] {
            for (const auto& sample : peer->TakeAd()) {
                if (last) *last = sample;
                if (done(sample)) return true;
            }
            return false;
        });
    }

    // Reads the raw D/A code of board 0 through the test's own handle, so it shows what the board
    // holds and not what the bridge reports.
    int32_t DaReadBack(int32_t channel) {
        // No code of a ±10 V output comes near 99999, so a failed read cannot pass for an expected
        // value.
        int32_t value = 99999;
        EXPECT_EQ(ktmox_da_read_back(dev, 0, channel, &value), KTMOX_SUCCESS);
        return value;
    }

    // Members are destroyed in reverse order: the peer's participant goes first, then the bridge,
    // later the host, and the directory last, so it outlives the processes whose files lie in it.
    ktmox::test::TempDir dir;
    ktmox::test::HostProcess host;
    std::string device;
    ktmox_dev* dev = nullptr;
    TestNames names;
    BridgeProcess bridge;
    std::unique_ptr<DdsPeer> peer;
    std::string machine;  // set before SetUp for a machine of its own
};

// Distinct values make a swapped or shifted channel visible: neighbours differ by at least 1 V,
// about 205 codes, far beyond the tolerance of one code.
std::vector<double> Ramp() {
    // 1.0, 2.0, ... 8.0, then -1.0 ... -8.0: sixteen distinct volts within -10..10 V.
    std::vector<double> volts;
    // Index 7 gives 8.0, index 8 gives -1.0 and index 15 gives -8.0.
    for (int i = 0; i < 16; ++i) volts.push_back(i < 8 ? i + 1.0 : -(i - 7.0));
    return volts;
}

// The lengths must agree before any value is compared, so a short or empty sample never matches
// sixteen wanted values. A difference equal to the tolerance still counts as near: 1.0 V held as
// code 205 reads about 1.00098 V, well within one code.
bool Near(const std::vector<double>& got, const std::vector<double>& want, double tolerance) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::fabs(got[i] - want[i]) > tolerance) return false;
    }
    return true;
}

// Runs the program once per case with no DDS peer, as each of these command lines must make it
// exit by itself.
TEST_F(DdsBridgeTest, ExitStatusSaysWhatWentWrong) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    // Status 0 goes with the informational options, 2 with a command line that is refused, and 1
    // with a valid one whose device or board cannot be used. Board 3 is absent because the default
    // simulated machine has one board.
    const std::vector<Case> cases = {
        {{"--help"}, 0, "--command-timeout-ms N"},
        {{"--version"}, 0, "ktmoxpci-dds "},
        {{"--rate", "2000"}, 2, "--rate takes 1..1000 Hz"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--device", device, "--board", "3"}, 1, "board 3 is not present"},
        {{"--device", dir / "nothing-here"}, 1, "cannot open the device"},
    };
    for (const Case& c : cases) {
        // A new process object per case starts with a truncated log, so the text found below comes
        // from this run alone.
        BridgeProcess run;
        ASSERT_TRUE(run.Start(c.args, dir / "run.log"));
        // Waiting for the exit comes before reading the log, so the output is complete when it is
        // searched.
        EXPECT_EQ(run.Wait(), c.status) << c.args[0];
        EXPECT_NE(run.Log().find(c.text), std::string::npos) << run.Log();
    }
}

TEST_F(DdsBridgeTest, BuiltInTopicsShowTheRos2NamesAndTypes) {
    StartBridge();
    // ROS 2 puts "rt/" before topic names on the wire, and its DDS type names carry the "dds_"
    // namespace and a trailing underscore. A ROS 2 node finds the bridge only if both match
    // exactly.
    const std::string base = "rt/" + names.ns + "/b0/";
    const std::map<std::string, std::string> published = {
        {base + "encoders", "sensor_msgs::msg::dds_::JointState_"},
        {base + "ad", "std_msgs::msg::dds_::Float64MultiArray_"},
        {base + "din", "std_msgs::msg::dds_::UInt16MultiArray_"}};
    const std::map<std::string, std::string> subscribed = {
        {base + "da_cmd", "std_msgs::msg::dds_::Float64MultiArray_"},
        {base + "dout_cmd", "std_msgs::msg::dds_::UInt16MultiArray_"},
        {base + "pwm_cmd", "std_msgs::msg::dds_::Float64MultiArray_"}};
    // What the bridge's participant announces, seen through DDS's built-in topics.
    dds_instance_handle_t own = 0;
    // The peer has endpoints on these same six topics. Its participant handle is what tells them
    // apart from the bridge's.
    ASSERT_EQ(dds_get_instance_handle(peer->participant, &own), DDS_RETCODE_OK);
    // Makes one built-in reader and returns a function that drains it into the maps. The maps are
    // captured by reference and must outlive that function; the reader handle and own are copied.
    auto collect = [&](dds_entity_t builtin, std::map<std::string, std::string>& seen,
                       std::map<std::string, dds_reliability_kind_t>& reliability) {
        const dds_entity_t reader = dds_create_reader(peer->participant, builtin, nullptr, nullptr);
        EXPECT_GT(reader, 0);
        return [&seen, &reliability, reader, own] {
            void* samples[32] = {nullptr};
            dds_sample_info_t infos[32];
            // Taking removes the announcements from the reader, so the maps have to gather them
            // over repeated polls. One call handles up to 32.
            const dds_return_t n = dds_take(reader, samples, infos, 32, 32);
            for (dds_return_t i = 0; i < n; ++i) {
                const auto* e = static_cast<const dds_builtintopic_endpoint_t*>(samples[i]);
                // A sample without valid data, such as that of an endpoint that has gone, carries
                // no usable topic or type name and is skipped before those fields are read.
                if (!infos[i].valid_data || e->participant_instance_handle == own) continue;
                seen[e->topic_name] = e->type_name;
                dds_reliability_kind_t kind{};
                dds_duration_t blocking = 0;
                if (dds_qget_reliability(e->qos, &kind, &blocking)) reliability[e->topic_name] = kind;
            }
            // The samples are on loan from Cyclone DDS, so they are returned only after their
            // names have been copied into the maps.
            if (n > 0) dds_return_loan(reader, samples, n);
        };
    };
    std::map<std::string, std::string> writers, readers;
    std::map<std::string, dds_reliability_kind_t> reliability;
    auto takeWriters = collect(DDS_BUILTIN_TOPIC_DCPSPUBLICATION, writers, reliability);
    auto takeReaders = collect(DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION, readers, reliability);
    ASSERT_TRUE(WaitUntil([&] {
        takeWriters();
        takeReaders();
        // At least as many, not exactly as many: a surplus topic also ends the wait, and the
        // comparisons below then show which one it is.
        return writers.size() >= published.size() && readers.size() >= subscribed.size();
    })) << bridge.Log();
    EXPECT_EQ(writers, published);
    EXPECT_EQ(readers, subscribed);
    // Both collectors fill this one map. The published and commanded topic names do not overlap,
    // so no entry hides another.
    for (const auto& [topic, kind] : reliability) EXPECT_EQ(kind, DDS_RELIABILITY_RELIABLE) << topic;
}

TEST_F(DdsBridgeTest, DaCommandReadsBackOnAdWithinOneCode) {
    StartBridge();
    const auto volts = Ramp();
    peer->SendDoubles(peer->daCmd, volts);
    std::vector<double> last;
    // The factor 1.001 leaves room for floating-point rounding when a reading is off by exactly
    // one code.
    EXPECT_TRUE(WaitForAd([&](const auto& ad) { return Near(ad, volts, kVoltsPerCode * 1.001); }, &last))
        << "last ad sample has " << last.size() << " values; log:\n" << bridge.Log();
    // Channel 1 carries the 2.0 V of Ramp. The integer division 4096 / 10 gives 409, and the added
    // one rounds 409.6 up.
    EXPECT_EQ(DaReadBack(1), 2 * 2048 / 10 + 1);  // 2.0 V is 409.6 counts: 410
}

TEST_F(DdsBridgeTest, DoutCommandReadsBackOnDin) {
    StartBridge();
    // Words with unequal bytes would show a byte swap, and 0x0001 and 0x8000 show the lowest and
    // highest bit. Four different words also reveal exchanged ports.
    const std::vector<uint16_t> words = {0x1234, 0xABCD, 0x0001, 0x8000};
    peer->SendWords(words);
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& din : peer->TakeDin()) {
            // Vector equality checks the length too, so a sample with more or fewer ports does not
            // pass.
            if (din == words) return true;
        }
        return false;
    })) << bridge.Log();
}

TEST_F(DdsBridgeTest, EncoderPresetNearTheWrapContinuesPastIt) {
    // Encoder 3 is loaded 300 counts below the wrap and counts at 2000 counts/s once
    // PWM channel 3 runs at full duty.
    constexpr uint32_t kPreset = 0xFFFFFF - 300;
    // Loading and starting the encoder before the bridge runs means that even its first sample
    // must begin at the preset.
    ASSERT_EQ(ktmox_enc_load(dev, 0, 3, kPreset), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_enc_start(dev, 0, 3), KTMOX_SUCCESS);
    StartBridge();
    // A PWM command carries all sixteen duties, so the other channels need a value as well. They
    // get -1.0, the bottom of the range, and only channel 3 runs at full duty.
    std::vector<double> duties(16, -1.0);
    duties[3] = 1.0;
    peer->SendDoubles(peer->pwmCmd, duties);

    std::vector<DdsPeer::Joints> seen;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& j : peer->TakeEncoders()) seen.push_back(std::move(j));
        // The size is checked before the index is used. The goal is 200 counts beyond the 24-bit
        // wrap, 501 above the preset, which takes about a quarter of a second at 2000 counts/s.
        return !seen.empty() && seen.back().position.size() == 16 && seen.back().position[3] > 0x1000000 + 200;
    })) << bridge.Log();
    std::vector<std::string> expected;
    for (int i = 0; i < 16; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "enc%02d", i);
        expected.push_back(name);
    }
    EXPECT_EQ(seen.front().names, expected);
    // The published position starts from the board's count, not from zero at the bridge's start.
    EXPECT_GE(seen.front().position[3], kPreset);
    for (size_t i = 1; i < seen.size(); ++i) {
        // If the wrap reached the topic, the position would fall by about 16.7 million between two
        // samples here.
        EXPECT_GE(seen[i].position[3], seen[i - 1].position[3]) << "sample " << i;
        EXPECT_GE(seen[i].stampNs, seen[i - 1].stampNs);
    }
    // The board's own count has wrapped to a small number meanwhile.
    uint32_t count = 0;
    ASSERT_EQ(ktmox_enc_read(dev, 0, 3, &count), KTMOX_SUCCESS);
    // The limit is 1048576 counts, more than eight minutes of counting from zero at this rate, so
    // only a count that did not wrap could exceed it.
    EXPECT_LT(count, 0x100000u);
    // Velocity in counts/s, averaged over the run (one period's may be 0 or twice it).
    double sum = 0;
    size_t n = 0;
    for (const auto& j : seen) {
        // Samples within ten counts of the preset are left out, as the encoder may not have been
        // moving yet and would pull the average down.
        if (j.position[3] > kPreset + 10) {
            sum += j.velocity[3];
            ++n;
        }
    }
    ASSERT_GT(n, 0u);
    EXPECT_NEAR(sum / n, 2000.0, 600.0);
    // A stamp is the wall-clock time of the read.
    EXPECT_LT(std::llabs(seen.back().stampNs - NowNs(CLOCK_REALTIME)), int64_t{10} * 1000000000);
}

TEST_F(DdsBridgeTest, ACommandOfTheWrongLengthChangesNothing) {
    StartBridge();
    // A known value is put on every channel first; "changes nothing" can only be seen against it.
    peer->SendDoubles(peer->daCmd, std::vector<double>(16, 1.0));
    ASSERT_TRUE(WaitForAd([&](const auto& ad) { return Near(ad, std::vector<double>(16, 1.0), kVoltsPerCode); }));
    peer->SendDoubles(peer->daCmd, std::vector<double>(15, 5.0));
    peer->SendDoubles(peer->daCmd, std::vector<double>(17, 5.0));
    // One log line for each; then every channel still holds 1.0 V.
    ASSERT_TRUE(WaitUntil([&] { return bridge.LogCount("dropped da_cmd with") == 2; })) << bridge.Log();
    EXPECT_EQ(bridge.LogCount("dropped da_cmd with 15 values, not 16"), 1u);
    EXPECT_EQ(bridge.LogCount("dropped da_cmd with 17 values, not 16"), 1u);
    // Discards samples published before the refused commands were handled, so the one examined
    // next is later than both refusals.
    peer->TakeAd();
    std::vector<double> last;
    ASSERT_TRUE(WaitForAd([](const auto&) { return true; }, &last));
    EXPECT_TRUE(Near(last, std::vector<double>(16, 1.0), kVoltsPerCode));
    // 1.0 V is 204.8 codes, rounded to 205. Had a refused command been applied, 5.0 V would read
    // 1024.
    for (int32_t ch = 0; ch < 16; ++ch) EXPECT_EQ(DaReadBack(ch), 205) << ch;
    // A value out of range is refused whole as well.
    auto bad = std::vector<double>(16, 2.0);
    // Only channel 7 is out of the ±10 V range. The other fifteen values are valid and differ from
    // the 1.0 V now held, so a partial write would show.
    bad[7] = 10.5;
    peer->SendDoubles(peer->daCmd, bad);
    ASSERT_TRUE(WaitUntil([&] { return bridge.LogCount("dropped da_cmd channel 7") == 1; })) << bridge.Log();
    // Channel 0 comes before the bad one, so it would already hold 410 if values were written
    // while still being checked.
    EXPECT_EQ(DaReadBack(0), 205);
}

TEST_F(DdsBridgeTest, CommandTimeOutDrivesTheOutputsToTheSafeState) {
    constexpr int kTimeoutMs = 300;
    // At 100 Hz the bridge's period is 10 ms, short against the 300 ms time-out.
    StartBridge({"--command-timeout-ms", std::to_string(kTimeoutMs), "--rate", "100"});
    // Commands keep coming for a while: nothing times out. (The bridge may have timed
    // out once before the first da_cmd came: it counts from its start.)
    peer->SendDoubles(peer->daCmd, std::vector<double>(16, 3.0));
    ASSERT_TRUE(WaitUntil([&] { return DaReadBack(0) == 614; })) << bridge.Log();
    // The count is taken after the first command has arrived, so a possible time-out during
    // start-up does not disturb the comparisons below.
    const size_t timeoutsBefore = bridge.LogCount("outputs to the safe state");
    std::vector<double> duties(16, -1.0);
    duties[5] = 0.5;
    peer->SendWords({0xFFFF, 0x00FF, 0, 0x8001});
    peer->SendDoubles(peer->pwmCmd, duties);
    int64_t lastSentNs = 0;
    // Twenty commands 75 ms apart last 1.5 s, five times the time-out. A timer that was not
    // restarted by each da_cmd would run out within the loop.
    for (int i = 0; i < 20; ++i) {
        peer->SendDoubles(peer->daCmd, std::vector<double>(16, 3.0));
        // Noted after each send, so that the last round leaves the start of the silence measured
        // below.
        lastSentNs = NowNs();
        std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs / 4));
    }
    EXPECT_EQ(DaReadBack(0), 614);
    EXPECT_EQ(bridge.LogCount("outputs to the safe state"), timeoutsBefore) << bridge.Log();
    uint32_t din = 0;
    // PIO inputs read the outputs, so port 0 shows the first word of the dout_cmd sent before the
    // loop.
    ASSERT_EQ(ktmox_pio_read(dev, 0, 0, &din), KTMOX_SUCCESS);
    EXPECT_EQ(din, 0xFFFFu);

    // Then none: every output is safe within the time-out and a period (here with
    // generous slack for a loaded machine; the figure is in the log of this test).
    ASSERT_TRUE(WaitUntil([&] { return DaReadBack(0) == 0 && DaReadBack(15) == 0; })) << bridge.Log();
    const int64_t safeAfterMs = (NowNs() - lastSentNs) / 1000000;
    std::printf("outputs safe %lld ms after the last da_cmd (time-out %d ms, period 10 ms)\n",
                static_cast<long long>(safeAfterMs), kTimeoutMs);
    // The clock was read only after the write had returned, so the measured span can be slightly
    // shorter than the one the bridge saw; 20 ms are allowed for that.
    EXPECT_GE(safeAfterMs, kTimeoutMs - 20);
    EXPECT_LT(safeAfterMs, kTimeoutMs + 5000);
    // The wait looked at the first and last channel only; this covers the ones between.
    for (int32_t ch = 0; ch < 16; ++ch) EXPECT_EQ(DaReadBack(ch), 0) << ch;
    for (int32_t port = 0; port < 4; ++port) {
        ASSERT_EQ(ktmox_pio_read(dev, 0, port, &din), KTMOX_SUCCESS);
        EXPECT_EQ(din, 0u) << port;
    }
    // PWM 5 stopped: encoder 5, started, no longer counts.
    ASSERT_EQ(ktmox_enc_start(dev, 0, 5), KTMOX_SUCCESS);
    uint32_t before = 0, after = 0;
    ASSERT_EQ(ktmox_enc_read(dev, 0, 5, &before), KTMOX_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(ktmox_enc_read(dev, 0, 5, &after), KTMOX_SUCCESS);
    EXPECT_EQ(before, after);
    // Said once, however long it lasts; dout_cmd does not drive the outputs again.
    peer->SendWords({1, 2, 3, 4});
    // 900 ms is three time-outs, enough for a message repeated at each expiry to appear more than
    // once.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kTimeoutMs));
    EXPECT_EQ(bridge.LogCount("outputs to the safe state"), timeoutsBefore + 1) << bridge.Log();
    ASSERT_EQ(ktmox_pio_read(dev, 0, 0, &din), KTMOX_SUCCESS);
    EXPECT_EQ(din, 0u);
    // A da_cmd brings the commands back.
    peer->SendDoubles(peer->daCmd, std::vector<double>(16, -2.0));
    // -2.0 V is -409.6 codes, rounded to -410, a value none of the earlier commands could have
    // left behind.
    ASSERT_TRUE(WaitUntil([&] { return DaReadBack(3) == -410; })) << bridge.Log();
    // There is one recovery for each time-out, including one that may have happened before the
    // first da_cmd, hence the same count as above.
    EXPECT_EQ(bridge.LogCount("da_cmd again"), timeoutsBefore + 1);
}

TEST_F(DdsBridgeTest, SigtermLeavesTheOutputsSafe) {
    StartBridge();
    peer->SendDoubles(peer->daCmd, std::vector<double>(16, 4.0));
    // 4.0 V is 819.2 codes, read back as 819. Waiting for it makes sure there is an output to
    // bring down.
    ASSERT_TRUE(WaitUntil([&] { return DaReadBack(15) == 819; })) << bridge.Log();
    // Kill waits for the process to end, so the read-back below comes after its shutdown is
    // complete. Status 0 tells an orderly exit from death by the signal.
    EXPECT_EQ(bridge.Kill(SIGTERM), 0);
    EXPECT_EQ(DaReadBack(15), 0);
}

// A captured sample of each published type, decoded by a ROS 2 decoder that knows
// nothing of this project: @foxglove/rosmsg2-serialization with the ROS 2 message
// definitions of @foxglove/rosmsg-msgs-common, installed from the pinned lock file.
TEST_F(DdsBridgeTest, SamplesDecodeWithTheRos2Decoder) {
    const std::string npmDir = KTMOX_NPM_DIR;
    const std::string modules = npmDir + "/node_modules/@foxglove/rosmsg2-serialization";
    // An existing module directory counts as installed, so npm and the network are needed only
    // when it is absent.
    if (!ktmox::test::PathExists(modules)) {
        std::filesystem::create_directories(npmDir);
        for (const char* file : {"package.json", "package-lock.json"}) {
            std::filesystem::copy_file(std::string(KTMOX_NPM_SOURCE) + "/" + file, npmDir + "/" + file,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        // "npm ci" installs exactly what the lock file names, and --ignore-scripts keeps the
        // packages' install scripts from running. The time limit of 300 s stops a dead network
        // from hanging the test.
        const std::string install = "cd '" + npmDir +
                                    "' && timeout 300 npm ci --no-audit --no-fund --ignore-scripts "
                                    "--cache '" + npmDir + "/cache' > install.log 2>&1";
        // Both the exit status and the directory are checked. A machine without access to the
        // registry skips the test, since that says nothing about the bridge.
        if (std::system(install.c_str()) != 0 || !ktmox::test::PathExists(modules)) {
            GTEST_SKIP() << "npm could not install the ROS 2 decoder (no registry?): see " << npmDir << "/install.log";
        }
    }
    // Beside its modules, where node looks for them.
    std::filesystem::copy_file(std::string(KTMOX_NPM_SOURCE) + "/decode.js", npmDir + "/decode.js",
                               std::filesystem::copy_options::overwrite_existing);
    // Encoder 2 is loaded but not started, so its position stays at 0x123456 and can be compared
    // exactly in the decoded message.
    ASSERT_EQ(ktmox_enc_load(dev, 0, 2, 0x123456), KTMOX_SUCCESS);
    StartBridge();
    const auto volts = Ramp();
    peer->SendDoubles(peer->daCmd, volts);
    peer->SendWords({0x0102, 0x0304, 0xF00F, 0x8000});
    // This and the wait for din take the older samples off the readers, so the ones captured below
    // already show the commanded values.
    ASSERT_TRUE(WaitForAd([&](const auto& ad) { return Near(ad, volts, kVoltsPerCode); }));
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& din : peer->TakeDin()) {
            if (din[2] == 0xF00F) return true;
        }
        return false;
    }));
    const std::map<std::string, dds_entity_t> readers = {
        {"sensor_msgs/JointState", peer->encoders},
        {"std_msgs/Float64MultiArray", peer->ad},
        {"std_msgs/UInt16MultiArray", peer->din}};
    std::string command = "cd '" + npmDir + "' && node decode.js";
    for (const auto& [type, reader] : readers) {
        const auto bytes = peer->CaptureSerialized(reader);
        // The first four bytes are the encapsulation header, so a sample with content has to be
        // longer.
        ASSERT_GT(bytes.size(), 4u) << type;
        // Plain CDR, little-endian: the encapsulation XCDR1 ROS 2 nodes read.
        EXPECT_EQ(bytes[0], 0x00);
        EXPECT_EQ(bytes[1], 0x01);
        // The command grows with each round, so its length serves as a file name that does not
        // repeat.
        std::string file = dir / (std::to_string(command.size()) + ".cdr");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        command += " '" + type + "' '" + file + "'";
    }
    // The slash binds tighter than the plus signs, so each path is joined before it is set between
    // its quotes.
    command += " > '" + dir / "decoded.json" + "' 2> '" + dir / "decode.err" + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << ktmox::test::ReadText(dir / "decode.err");
    const auto decoded = nlohmann::json::parse(ktmox::test::ReadText(dir / "decoded.json"));

    const auto& joints = decoded["sensor_msgs/JointState"];
    EXPECT_FALSE(joints["trailingBytes"].get<bool>());
    EXPECT_EQ(joints["message"]["name"][0], "enc00");
    EXPECT_EQ(joints["message"]["name"][15], "enc15");
    EXPECT_EQ(joints["message"]["position"].size(), 16u);
    // A 24-bit count fits a double exactly, so plain equality is right here.
    EXPECT_EQ(joints["message"]["position"][2].get<double>(), double{0x123456});
    EXPECT_EQ(joints["message"]["effort"].size(), 0u);
    const int64_t sec = joints["message"]["header"]["stamp"]["sec"].get<int64_t>();
    EXPECT_LT(std::llabs(sec - NowNs(CLOCK_REALTIME) / 1000000000), 60);

    const auto& ad = decoded["std_msgs/Float64MultiArray"];
    EXPECT_FALSE(ad["trailingBytes"].get<bool>());
    ASSERT_EQ(ad["message"]["data"].size(), 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(ad["message"]["data"][i].get<double>(), volts[i], kVoltsPerCode);
    EXPECT_EQ(ad["message"]["layout"]["dim"][0]["size"], 16);

    const auto& din = decoded["std_msgs/UInt16MultiArray"];
    EXPECT_FALSE(din["trailingBytes"].get<bool>());
    // The words sent above in decimal: 0x0102 is 258, 0x0304 is 772, 0xF00F is 61455 and 0x8000 is
    // 32768.
    EXPECT_EQ(din["message"]["data"], nlohmann::json::parse("[258, 772, 61455, 32768]"));
    EXPECT_EQ(din["message"]["layout"]["dim"][0]["label"], "port");
}

}  // namespace
}  // namespace ktmox::dds::test

namespace ktmox::dds::test {
namespace {

// Adds the steps the watchdog tests share: bring the outputs to known non-zero values, take the
// bridge away in some manner, then check that the board went to zero and what its watchdog
// recorded.
class DdsWatchdogTest : public DdsBridgeTest {
protected:
    ktmox_watchdog_state Status() {
        ktmox_watchdog_state state{};
        EXPECT_EQ(ktmox_watchdog_status(dev, 0, &state), KTMOX_SUCCESS);
        return state;
    }
    // Drives every D/A channel to 4 V through the bridge and waits until the board holds it.
    void Drive() {
        peer->SendDoubles(peer->daCmd, std::vector<double>(16, 4.0));
        peer->SendWords({0x00F0, 0, 0, 0});
        ASSERT_TRUE(WaitUntil([&] { return DaReadBack(15) == 819; })) << bridge.Log();
        uint32_t word = 0;
        // The PIO word is awaited too. It travels on another topic than the voltages, and without
        // it the later check for zero could pass on a port that was never driven.
        ASSERT_TRUE(WaitUntil([&] { return ktmox_pio_read(dev, 0, 0, &word) == KTMOX_SUCCESS && word == 0xF0; }));
    }
    // Waits until every D/A output reads 0 V and PIO port 0 reads 0; answers how long it took.
    int64_t WaitSafeMs() {
        // The time counts from this call, so whatever the test did before it, such as reaping a
        // killed bridge, is not included.
        const int64_t from = NowNs();
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // this method has to answer one.
        EXPECT_TRUE(WaitUntil([&] { return DaReadBack(0) == 0 && DaReadBack(15) == 0; }));
        const int64_t ms = (NowNs() - from) / 1000000;
        for (int32_t ch = 0; ch < 16; ++ch) EXPECT_EQ(DaReadBack(ch), 0) << ch;
        // Starting at 1 keeps a read that fails from looking like a port at zero.
        uint32_t word = 1;
        EXPECT_EQ(ktmox_pio_read(dev, 0, 0, &word), KTMOX_SUCCESS);
        EXPECT_EQ(word, 0u);
        return ms;
    }
};

TEST_F(DdsWatchdogTest, TheBridgeArmsEachBoardItDrives) {
    StartBridge();
    // The bridge arms the watchdog in its own time, so its log line is awaited before the state is
    // read.
    ASSERT_TRUE(WaitUntil([&] { return bridge.LogCount("watchdog armed") == 1; })) << bridge.Log();
    const auto state = Status();
    EXPECT_EQ(state.armed, 1);
    EXPECT_EQ(state.owned, 0);  // the bridge's, not this handle's
    EXPECT_EQ(state.timeout_us, 200000u);
    // A clean stop disarms it: no bite, the outputs safe all the same.
    Drive();
    EXPECT_EQ(bridge.Kill(SIGTERM), 0);
    EXPECT_EQ(DaReadBack(15), 0);
    const auto after = Status();
    EXPECT_EQ(after.armed, 0);
    // A disarmed watchdog that has not bitten shows that the bridge itself brought the outputs to
    // zero.
    EXPECT_EQ(after.bitten, 0);
}

TEST_F(DdsWatchdogTest, AKilledBridgeLeavesTheOutputsSafe) {
    StartBridge();
    Drive();
    // A child ended by a signal is reported as 128 plus the signal's number, 137 for SIGKILL.
    ASSERT_EQ(bridge.Kill(SIGKILL), 128 + SIGKILL);
    const int64_t ms = WaitSafeMs();
    std::printf("outputs safe %lld ms after SIGKILL reaped (watchdog time-out 200 ms)\n", static_cast<long long>(ms));
    EXPECT_LT(ms, 5000);
    const auto state = Status();
    EXPECT_EQ(state.bitten, 1);
    // The system closes a dead process's connections, so the cause is the disconnect and not the
    // time-out.
    EXPECT_EQ(state.last_cause, KTMOX_WATCHDOG_CAUSE_DISCONNECT);
}

TEST_F(DdsWatchdogTest, AHungBridgeIsBittenAndWaitsForAClearBeforeDrivingAgain) {
    StartBridge();
    Drive();
    // A stopped process keeps its connections open and merely falls silent, so here the time-out
    // has to catch it, as the cause below confirms.
    ASSERT_EQ(kill(bridge.Pid(), SIGSTOP), 0);
    const int64_t ms = WaitSafeMs();
    std::printf("outputs safe %lld ms after SIGSTOP (watchdog time-out 200 ms)\n", static_cast<long long>(ms));
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(Status().last_cause, KTMOX_WATCHDOG_CAUSE_TIMEOUT);
    ASSERT_EQ(kill(bridge.Pid(), SIGCONT), 0);
    // Back, it finds the bite, says so once, and writes nothing however it is commanded.
    ASSERT_TRUE(WaitUntil([&] { return bridge.LogCount("the watchdog bit") == 1; })) << bridge.Log();
    // Ten commands over a second give the bridge ample chance to drive the outputs wrongly or to
    // repeat its message.
    for (int i = 0; i < 10; ++i) {
        peer->SendDoubles(peer->daCmd, std::vector<double>(16, 2.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(DaReadBack(0), 0);
    EXPECT_EQ(bridge.LogCount("the watchdog bit"), 1u) << bridge.Log();
    // Cleared, it arms again and follows the commands.
    ASSERT_EQ(ktmox_watchdog_clear(dev, 0), KTMOX_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return bridge.LogCount("the bite was cleared") == 1; })) << bridge.Log();
    // The command is sent anew after the clear. Its 2.0 V reads 410, not the 819 held before the
    // bite, so the value shows that new commands are followed.
    peer->SendDoubles(peer->daCmd, std::vector<double>(16, 2.0));
    EXPECT_TRUE(WaitUntil([&] { return DaReadBack(0) == 410; })) << bridge.Log();
    EXPECT_EQ(Status().armed, 1);
}

TEST_F(DdsWatchdogTest, ABoardAnotherProgramArmedIsNotBridged) {
    // The test's own handle plays the other program and holds the watchdog before the bridge
    // starts.
    ASSERT_EQ(ktmox_watchdog_arm(dev, 0, 1000000, nullptr), KTMOX_SUCCESS);
    BridgeProcess run;
    ASSERT_TRUE(run.Start({"--device", device, "--domain", std::to_string(names.domain), "--namespace", names.ns},
                          dir / "run.log"));
    // The bridge has to give up by itself with status 1; no signal is sent and no peer is needed.
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_NE(run.Log().find("board 0 is driven by another program"), std::string::npos) << run.Log();
    ASSERT_EQ(ktmox_watchdog_disarm(dev, 0), KTMOX_SUCCESS);
}

}  // namespace
}  // namespace ktmox::dds::test

namespace ktmox::dds::test {
namespace {

class DdsTwoBoardTest : public DdsBridgeTest {
protected:
    void SetUp() override {
        // The base SetUp starts the host from this string, so it has to be filled before that
        // call.
        machine = ktmox::native::test::MachineFile(ktmox::native::test::WorkingBoards(2));
        DdsBridgeTest::SetUp();
    }
};

TEST_F(DdsTwoBoardTest, EachBoardHasItsOwnTopicsAndWatchdog) {
    // The boards are named in reverse order, so a bridge that matched topics to boards by position
    // in the list would be found out.
    StartBridge({"--board", "1", "--board", "0", "--command-timeout-ms", "0"});
    // A second participant in the same domain and namespace; only the board number in the topic
    // names separates it from the fixture's peer.
    DdsPeer board1(names.domain, names.ns, 1);
    ASSERT_TRUE(board1.Ready());
    ASSERT_TRUE(board1.WaitMatched()) << bridge.Log();
    board1.SendDoubles(board1.daCmd, std::vector<double>(16, -3.0));
    peer->SendDoubles(peer->daCmd, std::vector<double>(16, 1.0));
    ASSERT_TRUE(WaitUntil([&] {
        int32_t b0 = 0, b1 = 0;
        // Values of opposite sign on the same channel, 1.0 V as 205 and -3.0 V as -614, show at
        // once if the boards were crossed.
        return ktmox_da_read_back(dev, 0, 7, &b0) == KTMOX_SUCCESS && ktmox_da_read_back(dev, 1, 7, &b1) == KTMOX_SUCCESS &&
               b0 == 205 && b1 == -614;
    })) << bridge.Log();
    std::vector<double> last;
    ASSERT_TRUE(WaitUntil([&] {
        // The latest sample is kept from one poll to the next, so a poll that finds nothing new
        // compares the previous one again.
        for (auto& s : board1.TakeAd()) last = s;
        return Near(last, std::vector<double>(16, -3.0), kVoltsPerCode);
    }));
    for (int32_t board : {0, 1}) {
        ktmox_watchdog_state state{};
        ASSERT_EQ(ktmox_watchdog_status(dev, board, &state), KTMOX_SUCCESS);
        EXPECT_EQ(state.armed, 1) << board;
    }
}

TEST_F(DdsBridgeTest, AHostRestartIsRidden) {
    StartBridge();
    peer->SendDoubles(peer->daCmd, std::vector<double>(16, 1.0));
    ASSERT_TRUE(WaitUntil([&] { return DaReadBack(2) == 205; })) << bridge.Log();
    ktmox_close(dev);
    // Cleared so that TearDown does not close the old handle a second time if an assertion ends
    // the test before the new one is open.
    dev = nullptr;
    ASSERT_EQ(host.Stop(SIGTERM), 0);
    // The new host serves the same device path, the one the running bridge was given at its start.
    StartHost();
    ASSERT_EQ(ktmox_open(device.c_str(), 10000, &dev), KTMOX_SUCCESS);
    // The new host reset the board: the bridge writes what it was told again, and arms
    // the watchdog on its new connection.
    EXPECT_TRUE(WaitUntil([&] { return DaReadBack(2) == 205; })) << bridge.Log();
    // The first of the two lines dates from before the restart, so the second shows the arming on
    // the new connection.
    EXPECT_TRUE(WaitUntil([&] { return bridge.LogCount("watchdog armed") == 2; })) << bridge.Log();
    ktmox_watchdog_state state{};
    ASSERT_EQ(ktmox_watchdog_status(dev, 0, &state), KTMOX_SUCCESS);
    EXPECT_EQ(state.armed, 1);
    // And it publishes again.
    peer->TakeAd();
    // The samples waiting until now were just thrown away, so a full sample here was received
    // after that.
    EXPECT_TRUE(WaitForAd([](const auto& ad) { return ad.size() == 16; }));
}

}  // namespace
}  // namespace ktmox::dds::test

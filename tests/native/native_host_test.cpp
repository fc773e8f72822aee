// libktmox.so.1 against ktmoxpcid: every function of <ktmox.h> on a simulated
// board through its loopback wiring (D/A n -> A/D n, PIO outputs -> inputs, PWM n
// -> encoder n), and each cause of failure as a real host gives it.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "NativeHost.h"

namespace ktmox::native::test {
namespace {

using namespace std::chrono_literals;

// Index of the board the loopback cases use; a host started without a machine file has just this
// one.
constexpr int32_t kBoard = 0;

// SIGSTOP takes effect thread by thread: wait until every thread of pid is stopped.
bool WaitStopped(pid_t pid) {
    // Steady clock, so a change of the wall clock can neither cut the 20 s short nor stretch them.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        // Starts over on each pass: one pass must find every thread stopped, since results of
        // separate passes prove nothing together.
        bool all = true;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            const std::string stat = ktmox::test::ReadText(task.path().string() + "/stat");
            // The name field of stat stands in parentheses and may itself hold spaces or a ')', so
            // the state letter is found from the last one. In "12 (a) b) T 1" it is two characters
            // after the second ')'. Text without a ')' counts as not stopped and leads to another
            // pass.
            const size_t paren = stat.rfind(')');
            all = all && paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
        }
        if (all) return true;
        std::this_thread::sleep_for(1ms);
    }
    // The caller asserts on this, so a test doesn't go on with a host that might still answer.
    return false;
}

// A function of the library and what the loopback shows of it.
struct FunctionCase {
    const char* name;
    // Returns void because the ASSERT macros need that. A failed ASSERT leaves only this case, and
    // the loop over the table goes on with the next.
    std::function<void(ktmox_dev*)> check;
};

// Uses EXPECT since ASSERT can't stand in a function that returns a value. If the read fails
// without storing anything, -9999 comes back and the caller's comparison fails too, where a start
// value of 0 could pass as a reading.
int32_t Ad(ktmox_dev* dev, int32_t ch) {
    int32_t v = -9999;
    EXPECT_EQ(ktmox_ad_read(dev, kBoard, ch, &v), KTMOX_SUCCESS);
    return v;
}
// The unsigned counterpart of Ad. The start value 0xDEAD (57005) is far above the codes compared
// here, which are the signed counts plus 2048.
uint32_t AdRaw(ktmox_dev* dev, int32_t ch) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(ktmox_ad_read_raw(dev, kBoard, ch, &v), KTMOX_SUCCESS);
    return v;
}
uint32_t Enc(ktmox_dev* dev, int32_t ch) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(ktmox_enc_read(dev, kBoard, ch, &v), KTMOX_SUCCESS);
    return v;
}
// 0xDEAD would fit a 16-bit port, but no case writes or expects that word, so it still gives away
// a read that stored nothing.
uint32_t Pio(ktmox_dev* dev, int32_t port) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(ktmox_pio_read(dev, kBoard, port, &v), KTMOX_SUCCESS);
    return v;
}

// The test resets the board before each case, and the cases rely on it: several expect 0 on
// channels or ports they haven't written. A new case may leave outputs set or counters running,
// but must not build on what an earlier one left.
const FunctionCase kFunctionCases[] = {
    {"da_write/ad_read signed",
     [](ktmox_dev* d) {
         // Both ends of the range, the two counts around mid-scale and one ordinary value.
         for (int32_t v : {KTMOX_AD_MIN, -1, 0, 1234, KTMOX_AD_MAX}) {
             ASSERT_EQ(ktmox_da_write(d, kBoard, 5, v), KTMOX_SUCCESS);
             EXPECT_EQ(Ad(d, 5), v);
             // Raw codes are the signed counts shifted by 2048: -1 reads as 2047, 0 as 2048 and
             // 1234 as 3282.
             EXPECT_EQ(AdRaw(d, 5), static_cast<uint32_t>(v + 2048));
             int32_t back = 0;
             ASSERT_EQ(ktmox_da_read_back(d, kBoard, 5, &back), KTMOX_SUCCESS);
             EXPECT_EQ(back, v);
         }
     }},
    {"da_write_raw/read_back_raw",
     [](ktmox_dev* d) {
         ASSERT_EQ(ktmox_da_write_raw(d, kBoard, 15, KTMOX_CODE_MAX), KTMOX_SUCCESS);
         EXPECT_EQ(AdRaw(d, 15), static_cast<uint32_t>(KTMOX_CODE_MAX));
         uint32_t code = 0;
         ASSERT_EQ(ktmox_da_read_back_raw(d, kBoard, 15, &code), KTMOX_SUCCESS);
         EXPECT_EQ(code, static_cast<uint32_t>(KTMOX_CODE_MAX));
     }},
    {"da_write all channels",
     [](ktmox_dev* d) {
         // -700 differs from the 0 a reset leaves, so a channel that KTMOX_ALL missed would show.
         ASSERT_EQ(ktmox_da_write(d, kBoard, KTMOX_ALL, -700), KTMOX_SUCCESS);
         for (int32_t ch = 0; ch < KTMOX_CHANNELS; ++ch) EXPECT_EQ(Ad(d, ch), -700) << ch;
     }},
    {"enc_load/read/clear",
     [](ktmox_dev* d) {
         ASSERT_EQ(ktmox_enc_load(d, kBoard, 9, KTMOX_ENC_MAX), KTMOX_SUCCESS);
         EXPECT_EQ(Enc(d, 9), static_cast<uint32_t>(KTMOX_ENC_MAX));
         ASSERT_EQ(ktmox_enc_clear(d, kBoard, 9), KTMOX_SUCCESS);
         EXPECT_EQ(Enc(d, 9), 0u);
         ASSERT_EQ(ktmox_enc_load(d, kBoard, KTMOX_ALL, 0x123456), KTMOX_SUCCESS);
         for (int32_t ch = 0; ch < KTMOX_CHANNELS; ++ch) EXPECT_EQ(Enc(d, ch), 0x123456u) << ch;
         ASSERT_EQ(ktmox_enc_clear(d, kBoard, KTMOX_ALL), KTMOX_SUCCESS);
         EXPECT_EQ(Enc(d, 15), 0u);
     }},
    {"pwm drives its encoder: start/duty/clock/stop, enc_start/stop/mode",
     [](ktmox_dev* d) {
         // Mode, clock and duty are set while the channel is still idle, and the encoder is
         // started before the PWM channel, so it is ready for the first pulses.
         ASSERT_EQ(ktmox_enc_mode(d, kBoard, 3, 0), KTMOX_SUCCESS);
         ASSERT_EQ(ktmox_pwm_clock(d, kBoard, 3, 0), KTMOX_SUCCESS);
         ASSERT_EQ(ktmox_pwm_duty(d, kBoard, 3, 0xFF), KTMOX_SUCCESS);
         ASSERT_EQ(ktmox_enc_start(d, kBoard, 3), KTMOX_SUCCESS);
         ASSERT_EQ(ktmox_pwm_start(d, kBoard, 3), KTMOX_SUCCESS);
         // Counts appear only after some time, so the encoder is polled. The limit turns a channel
         // that never runs into a failed expectation, not a hang.
         const auto end = std::chrono::steady_clock::now() + 10s;
         while (Enc(d, 3) == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
         EXPECT_GT(Enc(d, 3), 0u) << "a running PWM channel makes its started encoder count";
         EXPECT_EQ(Enc(d, 4), 0u) << "only its own";
         ASSERT_EQ(ktmox_pwm_stop(d, kBoard, KTMOX_ALL), KTMOX_SUCCESS);
         ASSERT_EQ(ktmox_enc_stop(d, kBoard, KTMOX_ALL), KTMOX_SUCCESS);
         // Taken after both stops have been answered; an equal count 20 ms later shows that
         // counting has ended.
         const uint32_t stopped = Enc(d, 3);
         std::this_thread::sleep_for(20ms);
         EXPECT_EQ(Enc(d, 3), stopped);
         // From here only the return codes are checked, for the single-channel and KTMOX_ALL forms
         // not used above. Channels 1 to 15 are left running and are ended by the reset before the
         // next case.
         EXPECT_EQ(ktmox_pwm_start(d, kBoard, KTMOX_ALL), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_pwm_stop(d, kBoard, 0), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_pwm_duty(d, kBoard, KTMOX_ALL, 0x10), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_pwm_clock(d, kBoard, KTMOX_ALL, 0xFF), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_enc_mode(d, kBoard, KTMOX_ALL, 3), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_enc_start(d, kBoard, KTMOX_ALL), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_enc_stop(d, kBoard, 15), KTMOX_SUCCESS);
     }},
    {"enc_zphase/zpole",
     [](ktmox_dev* d) {
         EXPECT_EQ(ktmox_enc_zphase(d, kBoard, 2, 1), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_enc_zphase(d, kBoard, KTMOX_ALL, 0), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_enc_zpole(d, kBoard, 1), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_enc_zpole(d, kBoard, 0), KTMOX_SUCCESS);
     }},
    {"pio_write/read, set/clear bits",
     [](ktmox_dev* d) {
         ASSERT_EQ(ktmox_pio_write(d, kBoard, 1, 0xBEEF), KTMOX_SUCCESS);
         EXPECT_EQ(Pio(d, 1), 0xBEEFu);
         // Writing port 1 must leave its neighbour alone; port 0 still holds the 0 from the reset.
         EXPECT_EQ(Pio(d, 0), 0u);
         ASSERT_EQ(ktmox_pio_write(d, kBoard, KTMOX_ALL, 0), KTMOX_SUCCESS);
         // Bits are numbered through all ports, 16 to a port: 63 = 3 * 16 + 15, which is the top
         // bit of port 3, 0x8000.
         ASSERT_EQ(ktmox_pio_set(d, kBoard, 63), KTMOX_SUCCESS);
         EXPECT_EQ(Pio(d, 3), 0x8000u);
         ASSERT_EQ(ktmox_pio_clear(d, kBoard, 63), KTMOX_SUCCESS);
         EXPECT_EQ(Pio(d, 3), 0u);
         ASSERT_EQ(ktmox_pio_set(d, kBoard, KTMOX_ALL), KTMOX_SUCCESS);
         for (int32_t port = 0; port < KTMOX_PIO_PORTS; ++port) EXPECT_EQ(Pio(d, port), 0xFFFFu);
         ASSERT_EQ(ktmox_pio_clear(d, kBoard, KTMOX_ALL), KTMOX_SUCCESS);
         EXPECT_EQ(Pio(d, 2), 0u);
     }},
    {"int_enable/disable/edge/polarity",
     [](ktmox_dev* d) {
         EXPECT_EQ(ktmox_int_enable(d, kBoard, 2), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_int_enable(d, kBoard, KTMOX_ALL), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_int_edge(d, kBoard, KTMOX_ALL, 1), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_int_polarity(d, kBoard, 3, 1), KTMOX_SUCCESS);
         EXPECT_EQ(ktmox_int_disable(d, kBoard, KTMOX_ALL), KTMOX_SUCCESS);
     }},
    {"board_revision, command, driver_version",
     [](ktmox_dev* d) {
         ktmox_board info{};
         ASSERT_EQ(ktmox_board_info(d, kBoard, &info), KTMOX_SUCCESS);
         uint32_t revision = 0;
         ASSERT_EQ(ktmox_board_revision(d, kBoard, &revision), KTMOX_SUCCESS);
         EXPECT_EQ(revision, static_cast<uint32_t>(info.revision));
         uint32_t result = 0;
         // The same revision is fetched in three ways, from the board table, by its own function
         // and as a bare command code, and all three must agree.
         ASSERT_EQ(ktmox_command(d, kBoard, 0x0F, 0, 0, &result), KTMOX_SUCCESS);
         EXPECT_EQ(result, revision);
         uint32_t version = 0;
         ASSERT_EQ(ktmox_driver_version(d, &version), KTMOX_SUCCESS);
         EXPECT_EQ(version, 0x00010000u);
     }},
    {"board_reset returns every function to idle",
     [](ktmox_dev* d) {
         // Nonzero values go in first, so that the zeros read below can only come from the reset.
         ASSERT_EQ(ktmox_da_write(d, kBoard, 7, 999), KTMOX_SUCCESS);
         ASSERT_EQ(ktmox_pio_write(d, kBoard, 0, 0x00FF), KTMOX_SUCCESS);
         ASSERT_EQ(ktmox_enc_load(d, kBoard, 7, 77), KTMOX_SUCCESS);
         ASSERT_EQ(ktmox_board_reset(d, kBoard), KTMOX_SUCCESS);
         EXPECT_EQ(Ad(d, 7), 0) << "D/A back at mid-scale";
         EXPECT_EQ(Pio(d, 0), 0u);
         EXPECT_EQ(Enc(d, 7), 0u);
     }},
    {"list with every kind of result, servo frame",
     [](ktmox_dev* d) {
         // Each write stands directly before the read of the same channel or port, so the reads
         // give the expected values only if the entries run in order: entry 1 reads -321 because
         // entry 0 has just written it. The write entries yield 0.
         ktmox_entry list[6];
         ktmox_entry_set(&list[0], kBoard, KTMOX_OP_DA_WRITE, 2, -321);
         ktmox_entry_set(&list[1], kBoard, KTMOX_OP_AD_READ, 2, 0);
         ktmox_entry_set(&list[2], kBoard, KTMOX_OP_ENC_LOAD, 2, 4242);
         ktmox_entry_set(&list[3], kBoard, KTMOX_OP_ENC_READ, 2, 0);
         ktmox_entry_set(&list[4], kBoard, KTMOX_OP_PIO_WRITE, 2, 0x5A5A);
         ktmox_entry_set(&list[5], kBoard, KTMOX_OP_PIO_READ, 2, 0);
         ASSERT_EQ(ktmox_list_run(d, list, 6), KTMOX_SUCCESS);
         const int32_t expected[] = {0, -321, 0, 4242, 0, 0x5A5A};
         for (int i = 0; i < 6; ++i) {
             // Starts at -1 so that the 0 expected of a write entry has to be stored by the call.
             int32_t v = -1;
             EXPECT_EQ(ktmox_entry_value(&list[i], &v), KTMOX_SUCCESS);
             EXPECT_EQ(v, expected[i]) << i;
         }
         int32_t da[KTMOX_CHANNELS];
         int32_t ad[KTMOX_CHANNELS];
         uint32_t enc[KTMOX_CHANNELS];
         // Gives every channel its own value, from -750 on channel 0 to 750 on channel 15, so
         // swapped channels can't go unnoticed.
         for (int32_t ch = 0; ch < KTMOX_CHANNELS; ++ch) da[ch] = 100 * ch - 750;
         // The first frame writes the outputs, and its A/D values aren't compared. The second
         // passes no D/A values, so it must read what the first one wrote, which also shows that a
         // null array leaves the outputs as they are. Encoder 2 still holds the 4242 loaded by the
         // list, as it was never started.
         ASSERT_EQ(ktmox_servo_frame(d, kBoard, da, enc, ad), KTMOX_SUCCESS);
         EXPECT_EQ(enc[2], 4242u);
         ASSERT_EQ(ktmox_servo_frame(d, kBoard, nullptr, enc, ad), KTMOX_SUCCESS);
         for (int32_t ch = 0; ch < KTMOX_CHANNELS; ++ch) EXPECT_EQ(ad[ch], da[ch]) << ch;
     }},
};

TEST_F(NativeHostTest, EveryFunctionThroughTheLoopback) {
    StartHost();
    OpenDevice();
    int32_t count = 0;
    uint32_t mask = 0;
    ASSERT_EQ(ktmox_boards(dev, &count, &mask), KTMOX_SUCCESS);
    EXPECT_EQ(count, 1);
    // One bit per board index: board 0 alone gives 1.
    EXPECT_EQ(mask, 1u);
    ktmox_board info{};
    ASSERT_EQ(ktmox_board_info(dev, 0, &info), KTMOX_SUCCESS);
    EXPECT_EQ(info.subsystem_id, 0x0101);
    EXPECT_EQ(info.vendor_id, 0x136C);
    EXPECT_EQ(info.usable, 1);
    EXPECT_EQ(info.bus, KTMOX_NOT_REPORTED);
    for (const FunctionCase& c : kFunctionCases) {
        SCOPED_TRACE(c.name);
        // An ASSERT here, unlike in the cases, ends the whole test: without the reset the later
        // cases have no known starting state.
        ASSERT_EQ(ktmox_board_reset(dev, kBoard), KTMOX_SUCCESS);
        c.check(dev);
    }
}

TEST_F(NativeHostTest, BoardsAtOtherIndexesAreAbsent) {
    // Two boards take the indexes 0 and 1, so 2 is the first absent one. Board 1 is written to
    // below to show that the last present index still works.
    StartHost(MachineFile(WorkingBoards(2)));
    OpenDevice();
    int32_t count = 0;
    ASSERT_EQ(ktmox_boards(dev, &count, nullptr), KTMOX_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ktmox_da_write(dev, 1, 0, 5), KTMOX_SUCCESS);
    int32_t value = 0;
    EXPECT_EQ(ktmox_ad_read(dev, 2, 0, &value), KTMOX_E_BOARD_ABSENT);
    ktmox_board info{};
    EXPECT_EQ(ktmox_board_info(dev, 3, &info), KTMOX_E_BOARD_ABSENT);
}

TEST_F(NativeHostTest, StuckConverterIsAnAdTimeoutAndARefusedWindowRefusesAll) {
    std::vector<SlotSpec> slots = WorkingBoards(2);
    // One entry per conversion unit. The null unit never finishes; it serves channels 3 and 7 used
    // below, while channels 8 and 9 belong to the other.
    slots[0].board = R"({ "ad_polls": [null, 1] })";
    slots[1].ioBases = R"(["0xD208", "0xD300"])";  // LCR base not a multiple of 16: refused at load
    StartHost(MachineFile(slots));
    OpenDevice();
    int32_t value = 0;
    EXPECT_EQ(ktmox_ad_read(dev, 0, 3, &value), KTMOX_E_AD_TIMEOUT);
    EXPECT_EQ(ktmox_ad_read(dev, 0, 8, &value), KTMOX_SUCCESS) << "the other unit converts";
    ktmox_entry list[2];
    // The failing channel comes first, so the success of the second entry proves that the list
    // went on. The call returns the failed entry's error, and each entry keeps its own result.
    ktmox_entry_set(&list[0], 0, KTMOX_OP_AD_READ, 7, 0);
    ktmox_entry_set(&list[1], 0, KTMOX_OP_AD_READ, 9, 0);
    EXPECT_EQ(ktmox_list_run(dev, list, 2), KTMOX_E_AD_TIMEOUT);
    EXPECT_EQ(list[0].error, KTMOX_E_AD_TIMEOUT);
    EXPECT_EQ(list[1].error, KTMOX_SUCCESS) << "a failed entry does not stop the list";

    ktmox_board info{};
    // A refused board is still listed and can be queried, unlike an absent one; only its use is
    // refused.
    ASSERT_EQ(ktmox_board_info(dev, 1, &info), KTMOX_SUCCESS);
    EXPECT_EQ(info.usable, 0);
    EXPECT_EQ(ktmox_ad_read(dev, 1, 3, &value), KTMOX_E_REFUSED);
    EXPECT_EQ(ktmox_pio_write(dev, 1, 0, 1), KTMOX_E_REFUSED);
    uint32_t result = 0;
    // Sent to board 0, whose windows were accepted, so the refusal comes from the code and not
    // from the board.
    EXPECT_EQ(ktmox_command(dev, 0, 0x63, 0, 0, &result), KTMOX_E_REFUSED) << "a code with no function";
}

TEST_F(NativeHostTest, NoHostAtThePath) {
    EXPECT_EQ(ktmox_open(device.c_str(), 1000, &dev), KTMOX_E_NO_HOST);
    EXPECT_EQ(dev, nullptr);
    ktmox::test::WriteText(device, "");  // a file, but nothing listening
    EXPECT_EQ(ktmox_open(device.c_str(), 1000, &dev), KTMOX_E_NO_HOST);
    // 205 characters, more than the 108 bytes Linux has for a socket path. It must be reported as
    // a bad argument and not as a missing host.
    const std::string tooLong = "/tmp/" + std::string(200, 'x');
    EXPECT_EQ(ktmox_open(tooLong.c_str(), 1000, &dev), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_open(device.c_str(), 1000, nullptr), KTMOX_E_BAD_ARGUMENT);
}

TEST_F(NativeHostTest, OpenWithNoPathUsesTheEnvironment) {
    StartHost();
    // The variable belongs to the whole process, so it is removed again below. The check between
    // is an EXPECT, which lets the removal run even when the open fails.
    setenv("KTMOXPCI_DEVICE", device.c_str(), 1);
    EXPECT_EQ(ktmox_open(nullptr, -1, &dev), KTMOX_SUCCESS);
    unsetenv("KTMOXPCI_DEVICE");
}

TEST_F(NativeHostTest, AccessDeniedForAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
    StartHost();
    const pid_t child = fork();
    // Identity is changed in a child so that the test process stays root. Groups go first and the
    // uid last, because after setuid the process may no longer change its groups. Exit status 2
    // means the identity could not be changed, 1 a wrong answer from the open. _exit keeps the
    // child from running the parent's exit handlers.
    if (child == 0) {
        // nobody/nogroup: neither the socket's owner nor in its group (mode 0660).
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        ktmox_dev* other = nullptr;
        _exit(ktmox_open(device.c_str(), 2000, &other) == KTMOX_E_ACCESS_DENIED && other == nullptr ? 0 : 1);
    }
    EXPECT_EQ(ktmox::test::WaitChild(child, 20000), 0);
}

TEST_F(NativeHostTest, HostThatNeverAnswersTimesOut) {
    StartHost();
    OpenDevice(300);
    ASSERT_EQ(kill(host.Pid(), SIGSTOP), 0);
    // Without this wait a thread not yet stopped could still answer, and the call below would
    // succeed.
    ASSERT_TRUE(WaitStopped(host.Pid()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ktmox_enc_start(dev, 0, 0), KTMOX_E_TIMEOUT);
    // Shows that the call really waited for its 300 ms and did not fail at once; 50 ms are left as
    // tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    ktmox_dev* late = nullptr;
    // The kernel completes the connect on the listening socket even while the host is stopped, so
    // the time-out comes from the first request and not from connecting.
    EXPECT_EQ(ktmox_open(device.c_str(), 300, &late), KTMOX_E_TIMEOUT) << "connected, but no reply";
    EXPECT_EQ(late, nullptr);
    ASSERT_EQ(kill(host.Pid(), SIGCONT), 0);
    // The timed-out connection was dropped: a later call reconnects and is answered.
    const auto end = std::chrono::steady_clock::now() + 20s;
    int error = KTMOX_E_TIMEOUT;
    while (error != KTMOX_SUCCESS && std::chrono::steady_clock::now() < end) {
        error = ktmox_enc_start(dev, 0, 0);
        if (error != KTMOX_SUCCESS) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(error, KTMOX_SUCCESS) << ktmox_strerror(error);
}

TEST_F(NativeHostTest, HostStoppedMidRunThenBackWithOtherBoards) {
    StartHost();
    OpenDevice(2000);
    ASSERT_EQ(ktmox_da_write(dev, 0, 0, 1), KTMOX_SUCCESS);
    ASSERT_EQ(host.Stop(SIGTERM), 0);
    // The handle still holds the old connection, so this first call is the one that finds it gone;
    // the calls after it may instead find no host at all.
    const int lost = ktmox_da_write(dev, 0, 0, 2);
    EXPECT_EQ(lost, KTMOX_E_CONNECTION_LOST) << ktmox_strerror(lost);
    // While the host is away every call fails with a cause, never a silent success.
    for (int i = 0; i < 3; ++i) {
        const int away = ktmox_da_write(dev, 0, 0, 3);
        EXPECT_TRUE(away == KTMOX_E_NO_HOST || away == KTMOX_E_CONNECTION_LOST) << ktmox_strerror(away);
        std::this_thread::sleep_for(120ms);
    }
    StartHost(MachineFile(WorkingBoards(3)));
    const auto end = std::chrono::steady_clock::now() + 20s;
    int error = KTMOX_E_NO_HOST;
    while (error != KTMOX_SUCCESS && std::chrono::steady_clock::now() < end) {
        // Board 2 exists only in the new machine, so success needs both a new connection and a
        // fresh board table; with the old table this call would keep failing.
        error = ktmox_da_write(dev, 2, 0, 4);
        if (error != KTMOX_SUCCESS) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(error, KTMOX_SUCCESS) << ktmox_strerror(error);
    int32_t count = 0;
    ktmox_boards(dev, &count, nullptr);
    EXPECT_EQ(count, 3) << "the board table was read again on the new connection";
}

TEST_F(NativeHostTest, ForkedChildUsesItsOwnConnection) {
    StartHost();
    OpenDevice();
    // The count lives in the host, not in the handle, so it passes between the processes: the
    // child must see 11, and the parent must later see the child's 22.
    ASSERT_EQ(ktmox_enc_load(dev, 0, 1, 11), KTMOX_SUCCESS);
    const pid_t child = fork();
    if (child == 0) {
        uint32_t count = 0;
        const bool ok = ktmox_enc_read(dev, 0, 1, &count) == KTMOX_SUCCESS && count == 11 &&
                        ktmox_enc_load(dev, 0, 1, 22) == KTMOX_SUCCESS;
        ktmox_close(dev);  // lets go of the inherited connection only
        _exit(ok ? 0 : 1);
    }
    // Waiting for the child comes before the parent's read, since 22 is there only once the child
    // has loaded it.
    EXPECT_EQ(ktmox::test::WaitChild(child, 20000), 0);
    uint32_t count = 0;
    ASSERT_EQ(ktmox_enc_read(dev, 0, 1, &count), KTMOX_SUCCESS) << "the parent's connection still works";
    EXPECT_EQ(count, 22u);
}

}  // namespace
}  // namespace ktmox::native::test

namespace ktmox::native::test {
namespace {

// A 1 kHz list cycle with a 2 ms time-out while the host is stopped for 5 ms:
// the stall costs the cycles it overlaps and no more (no hold-off after a
// time-out; the late replies are never taken for later requests). A loaded
// machine may add a late cycle of its own: the best of three runs counts.
TEST_F(NativeHostTest, AHostStalledForFiveMillisecondsCostsAFewCycles) {
    StartHost();
    OpenDevice();
    ASSERT_EQ(ktmox_set_timeout_us(dev, 2000), KTMOX_SUCCESS);
    constexpr int kCycles = 400, kStallAt = 150;
    // Starts at the worst possible result, so the loop runs at least once; a run with 3 or fewer
    // failures ends it early.
    int best = kCycles;
    for (int run = 0; run < 3 && best > 3; ++run) {
        int failed = 0;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        std::thread stopper;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            if (cycle == kStallAt) {
                // Stopped and resumed from a second thread, so that the cycles keep going through
                // the stall. The pid is copied into the lambda.
                stopper = std::thread([pid = host.Pid()] {
                    kill(pid, SIGSTOP);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    kill(pid, SIGCONT);
                });
            }
            uint32_t enc[KTMOX_CHANNELS];
            int32_t ad[KTMOX_CHANNELS];
            // A failed cycle is only counted, and the next goes out on schedule, so a hold-off
            // after a time-out would show up as further failures.
            if (ktmox_servo_frame(dev, 0, nullptr, enc, ad) != KTMOX_SUCCESS) ++failed;
            // Each wake-up time is derived from the previous one and not from the current time, so
            // delays don't add up. Nanoseconds must stay below a second or the sleep is rejected:
            // 999,500,000 + 1,000,000 becomes 500,000 with one second carried.
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            // A wake-up time already past returns at once, so cycles delayed by the stall are
            // caught up without a pause.
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        // Ensures the host has been resumed before the next run, and a std::thread destroyed
        // without a join would end the program.
        stopper.join();
        std::printf("[ figures  ] run %d: %d failed cycles of %d\n", run, failed, kCycles);
        best = std::min(best, failed);
    }
    // 5 ms of stall hold two and a half time-outs of 2 ms, hence up to three failed cycles.
    EXPECT_LE(best, 3) << "a 5 ms stall costs about as many 1 ms cycles as its 2 ms time-outs cover";
}

}  // namespace
}  // namespace ktmox::native::test

// The watchdog through libktmox.so.1 against ktmoxpcid --simulate: a client that
// dies or stops leaves board 0 in its safe state (seen through the A/D loopback, the
// PIO loopback and the port trace), a fed or disarmed watchdog never bites, a bitten
// board refuses output commands from every client until one clears it, and one
// connection owns a board's watchdog.
#include <signal.h>

#include <algorithm>
#include <cstdio>

#include "WatchdogHost.h"

namespace ktmox::native::test {
namespace {

// Each test puts board 0 between two parties: an owner that arms the watchdog, either a child
// process or a second connection from OpenAnother, and the connection dev, which watches from
// outside through status and read-backs. The tests that signal a child process run on
// StartTracedHost, the others on StartHost followed by OpenDevice. A test then provokes a bite or
// gives it time to happen, and checks the cause, the bite count and what the board still accepts.
// Time-outs are in microseconds, while MonotonicNs works in nanoseconds.
constexpr uint32_t kTwoMs = 2000;

TEST_F(WatchdogHostTest, KilledClientLeavesTheBoardSafeAndLogsOnce) {
    StartTracedHost();
    const pid_t client = StartArmedClient(kTwoMs);
    // kill() given 0 or -1 would signal the test's own process group or every process it may
    // reach, so a client that failed to start has to end the test here.
    ASSERT_GT(client, 0) << host.Stderr();
    // Taken before the signal, so the printed delay covers the signal's delivery, the host's
    // reaction and the polling.
    const int64_t killed = MonotonicNs();
    kill(client, SIGKILL);
    const int64_t seen = WaitBitten();
    ASSERT_GT(seen, 0) << "the watchdog did not bite";
    ktmox::test::WaitChild(client, 10000);
    std::printf("bite seen %.3f ms after SIGKILL\n", static_cast<double>(seen - killed) / 1e6);
    ktmox_watchdog_state state{};
    ASSERT_EQ(ktmox_watchdog_status(dev, 0, &state), KTMOX_SUCCESS);
    // A client feeding every 200 us leaves most of the 2 ms unspent when it dies. The kernel
    // closes its connection at once, so the disconnect has to be the cause and not the time-out.
    EXPECT_EQ(state.last_cause, KTMOX_WATCHDOG_CAUSE_DISCONNECT);
    EXPECT_EQ(state.armed, 0);
    // The bite also disarms, so the time-out that would have run out moments later adds no second
    // one.
    EXPECT_EQ(state.bites, 1u);
    ExpectSafeState();
    // The log line can arrive after the status already shows the bite, so it is waited for before
    // the lines are counted.
    EXPECT_TRUE(host.WaitForOutput("Watchdog of board 0 bit: its owner's connection closed")) << host.Stderr();
    EXPECT_EQ(LoggedBites(), 1u) << host.Stderr();
}

TEST_F(WatchdogHostTest, StoppedClientIsBittenByTheTimer) {
    StartTracedHost();
    const pid_t client = StartArmedClient(kTwoMs);
    ASSERT_GT(client, 0) << host.Stderr();
    const int64_t stopped = MonotonicNs();
    kill(client, SIGSTOP);
    const int64_t seen = WaitBitten();
    ASSERT_GT(seen, 0) << "the watchdog did not bite";
    // The connection is still open: only the time-out can have bitten.
    std::printf("bite seen %.3f ms after SIGSTOP (time-out 2 ms)\n", static_cast<double>(seen - stopped) / 1e6);
    ktmox_watchdog_state state{};
    ASSERT_EQ(ktmox_watchdog_status(dev, 0, &state), KTMOX_SUCCESS);
    EXPECT_EQ(state.last_cause, KTMOX_WATCHDOG_CAUSE_TIMEOUT);
    ExpectSafeState();
    // Its connection closing later is no second bite: the watchdog is no longer armed.
    kill(client, SIGKILL);
    ktmox::test::WaitChild(client, 10000);
    EXPECT_TRUE(host.WaitForOutput("Watchdog of board 0 bit: not fed within its time-out")) << host.Stderr();
    // A second bite would come asynchronously, after the host noticed the closed connection, so it
    // gets 200 ms to appear before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(ktmox_watchdog_status(dev, 0, &state), KTMOX_SUCCESS);
    EXPECT_EQ(state.bites, 1u);
    EXPECT_EQ(LoggedBites(), 1u) << host.Stderr();
}

// How late the host's timer bites after the deadline its owner left (the last feed's
// reply plus the time-out), as a second client sees it polling: printed, not asserted.
TEST_F(WatchdogHostTest, LatenessOfTheTimer) {
    StartHost();
    OpenDevice();
    ktmox_dev* owner = OpenAnother();
    ASSERT_NE(owner, nullptr);
    std::vector<double> lateMs;
    // A run whose feeds a loaded machine held up past the time-out is not counted.
    for (int attempt = 0; attempt < 60 && lateMs.size() < 20; ++attempt) {
        // The previous attempt left the board bitten, and a bitten board refuses to be armed. On
        // the first attempt nothing has bitten yet, and the clear must succeed all the same.
        ASSERT_EQ(ktmox_watchdog_clear(owner, 0), KTMOX_SUCCESS);
        ASSERT_EQ(ktmox_watchdog_arm(owner, 0, kTwoMs, nullptr), KTMOX_SUCCESS);
        int error = KTMOX_SUCCESS;
        // Five feeds 500 us apart each leave about 1500 us of the time-out. The loop ends early on
        // an error, which is judged only after the bite has been seen.
        for (int feed = 0; feed < 5 && error == KTMOX_SUCCESS; ++feed) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            error = ktmox_watchdog_feed(owner, 0);
        }
        const int64_t lastFed = MonotonicNs();
        const int64_t seen = WaitBitten();
        ASSERT_GT(seen, 0);
        if (error == KTMOX_E_BITTEN) continue;
        ASSERT_EQ(error, KTMOX_SUCCESS);
        // Nanoseconds less the time-out in nanoseconds: a bite seen 2,150,000 ns after the last
        // feed gives 150,000 ns, stored as 0.15 ms.
        lateMs.push_back(static_cast<double>(seen - lastFed - int64_t{kTwoMs} * 1000) / 1e6);
    }
    // All 60 attempts may have been dropped, and front(), back() and the median index below need
    // at least one sample.
    ASSERT_FALSE(lateMs.empty());
    ktmox_close(owner);
    std::sort(lateMs.begin(), lateMs.end());
    std::printf("bite after the deadline, %zu runs: min %.3f ms, median %.3f ms, max %.3f ms\n", lateMs.size(), lateMs.front(),
                lateMs[lateMs.size() / 2], lateMs.back());
    // With 20 samples the median is index 10 of the sorted list, the upper of the two middle ones.
    // It is recorded as whole microseconds, 0.15 ms as 150.
    RecordProperty("lateness_median_us", static_cast<int>(lateMs[lateMs.size() / 2] * 1000));
}

TEST_F(WatchdogHostTest, FedAtOneKilohertzItNeverBites) {
    StartHost();
    OpenDevice();
    // A time-out of many periods: a loaded machine may hold the loop up a few ms.
    constexpr uint32_t kTimeoutUs = 50000;
    const int seconds = kSanitized ? 3 : 10;
    ASSERT_EQ(ktmox_watchdog_arm(dev, 0, kTimeoutUs, nullptr), KTMOX_SUCCESS);
    ktmox_entry entries[2];
    ASSERT_EQ(ktmox_entry_set(&entries[0], 0, KTMOX_OP_ENC_READ, 0, 0), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_entry_set(&entries[1], 0, KTMOX_OP_AD_READ, 1, 0), KTMOX_SUCCESS);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int cycle = 0; cycle < seconds * 1000; ++cycle) {
        // Every kind of request feeds it: a single command, a list, the feed itself.
        uint32_t count = 0;
        int error = KTMOX_SUCCESS;
        switch (cycle % 3) {
            case 0: error = ktmox_enc_read(dev, 0, 0, &count); break;
            case 1: error = ktmox_list_run(dev, entries, 2); break;
            default: error = ktmox_watchdog_feed(dev, 0); break;
        }
        ASSERT_EQ(error, KTMOX_SUCCESS) << "cycle " << cycle;
        // The deadline advances from the previous deadline and not from the current time, so the
        // work done in a cycle does not stretch the period. tv_nsec must stay below one second or
        // clock_nanosleep rejects it: 999,500,000 becomes 1,000,500,000, then 500,000 with tv_sec
        // one higher.
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        // A deadline already past returns at once, so a delayed loop catches up with shorter
        // cycles.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    ktmox_watchdog_state state{};
    ASSERT_EQ(ktmox_watchdog_status(dev, 0, &state), KTMOX_SUCCESS);
    EXPECT_EQ(state.armed, 1);
    EXPECT_EQ(state.owned, 1);
    EXPECT_EQ(state.bitten, 0);
    EXPECT_EQ(state.bites, 0u);
    EXPECT_GT(state.time_left_us, 0u);
    // A connection that closes while it holds an armed watchdog causes a bite, so the test disarms
    // first.
    ASSERT_EQ(ktmox_watchdog_disarm(dev, 0), KTMOX_SUCCESS);
}

TEST_F(WatchdogHostTest, CleanDisarmNeverBites) {
    StartHost();
    OpenDevice();
    ktmox_dev* owner = OpenAnother();
    ASSERT_NE(owner, nullptr);
    // A bite sets the D/A outputs to 0, so a nonzero value here shows at the end whether one
    // happened.
    ASSERT_EQ(ktmox_da_write(owner, 0, 2, 1500), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_watchdog_arm(owner, 0, kTwoMs, nullptr), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_watchdog_feed(owner, 0), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_watchdog_disarm(owner, 0), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_watchdog_disarm(owner, 0), KTMOX_SUCCESS) << "disarming twice is no error";
    // 50 ms is 25 time-outs, ample for a timer left running by mistake to bite.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ktmox_close(owner);  // no longer armed: its close bites nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ktmox_watchdog_state state{};
    ASSERT_EQ(ktmox_watchdog_status(dev, 0, &state), KTMOX_SUCCESS);
    EXPECT_EQ(state.armed, 0);
    EXPECT_EQ(state.bitten, 0);
    EXPECT_EQ(state.bites, 0u);
    int32_t value = 0;
    ASSERT_EQ(ktmox_ad_read(dev, 0, 2, &value), KTMOX_SUCCESS);
    EXPECT_EQ(value, 1500) << "outputs keep their values";
    EXPECT_EQ(LoggedBites(), 0u) << host.Stderr();
}

TEST_F(WatchdogHostTest, BittenBoardRefusesOutputsFromEveryClientUntilCleared) {
    StartHost();
    OpenDevice();
    ktmox_dev* owner = OpenAnother();
    ASSERT_NE(owner, nullptr);
    // The longest time-out leaves the disconnect as the only thing that can bite within the test.
    ASSERT_EQ(ktmox_watchdog_arm(owner, 0, KTMOX_WATCHDOG_MAX_US, nullptr), KTMOX_SUCCESS);
    ktmox_close(owner);  // a disconnect bites at once
    ASSERT_GT(WaitBitten(), 0);

    struct Call {
        const char* name;
        int (*run)(ktmox_dev*);
    };
    // The arm entry has to stay last. After the clear this table runs on dev, and from that entry
    // on dev owns a watchdog with a time-out of only 1 ms.
    const Call outputs[] = {
        {"da_write", [](ktmox_dev* d) { return ktmox_da_write(d, 0, 0, 100); }},
        {"da_write all", [](ktmox_dev* d) { return ktmox_da_write(d, 0, KTMOX_ALL, 100); }},
        {"pwm_start", [](ktmox_dev* d) { return ktmox_pwm_start(d, 0, 1); }},
        {"pwm_duty", [](ktmox_dev* d) { return ktmox_pwm_duty(d, 0, 1, 10); }},
        {"pwm_clock", [](ktmox_dev* d) { return ktmox_pwm_clock(d, 0, 1, 10); }},
        {"pio_write", [](ktmox_dev* d) { return ktmox_pio_write(d, 0, 0, 0xFF); }},
        {"pio_set", [](ktmox_dev* d) { return ktmox_pio_set(d, 0, 3); }},
        {"pio_clear", [](ktmox_dev* d) { return ktmox_pio_clear(d, 0, 3); }},
        {"board_reset", [](ktmox_dev* d) { return ktmox_board_reset(d, 0); }},
        {"arm", [](ktmox_dev* d) { return ktmox_watchdog_arm(d, 0, 1000, nullptr); }},
    };
    // Reads, stops, encoder starts and interrupt enables drive no output, so a bitten board still
    // accepts them.
    const Call others[] = {
        {"ad_read", [](ktmox_dev* d) { int32_t v; return ktmox_ad_read(d, 0, 0, &v); }},
        {"da_read_back", [](ktmox_dev* d) { int32_t v; return ktmox_da_read_back(d, 0, 0, &v); }},
        {"enc_read", [](ktmox_dev* d) { uint32_t v; return ktmox_enc_read(d, 0, 0, &v); }},
        {"enc_start", [](ktmox_dev* d) { return ktmox_enc_start(d, 0, 0); }},
        {"pio_read", [](ktmox_dev* d) { uint32_t v; return ktmox_pio_read(d, 0, 0, &v); }},
        {"pwm_stop", [](ktmox_dev* d) { return ktmox_pwm_stop(d, 0, 1); }},
        {"int_enable", [](ktmox_dev* d) { return ktmox_int_enable(d, 0, 0); }},
    };
    ktmox_dev* third = OpenAnother();
    ASSERT_NE(third, nullptr);
    // Neither connection armed the watchdog that bit, so the refusal belongs to the board and not
    // to its former owner.
    for (ktmox_dev* client : {dev, third}) {
        for (const Call& call : outputs) EXPECT_EQ(call.run(client), KTMOX_E_BITTEN) << call.name;
        for (const Call& call : others) EXPECT_EQ(call.run(client), KTMOX_SUCCESS) << call.name;
    }
    ktmox_entry entries[2];
    ASSERT_EQ(ktmox_entry_set(&entries[0], 0, KTMOX_OP_DA_WRITE, 0, 100), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_entry_set(&entries[1], 0, KTMOX_OP_AD_READ, 0, 0), KTMOX_SUCCESS);
    // A refused entry does not end the list: the read behind it still runs and succeeds, while the
    // return value reports the refusal.
    EXPECT_EQ(ktmox_list_run(dev, entries, 2), KTMOX_E_BITTEN);
    EXPECT_EQ(entries[0].error, KTMOX_E_BITTEN);
    EXPECT_EQ(entries[1].error, KTMOX_SUCCESS);
    EXPECT_STREQ(ktmox_strerror(KTMOX_E_BITTEN), "the board's watchdog bit: outputs are refused until it is cleared");

    // The clear comes from a connection that never owned the watchdog, and it lifts the refusal
    // for dev as well. Closing it afterwards bites nothing, since it armed nothing.
    ASSERT_EQ(ktmox_watchdog_clear(third, 0), KTMOX_SUCCESS);
    ktmox_close(third);
    for (const Call& call : outputs) EXPECT_EQ(call.run(dev), KTMOX_SUCCESS) << call.name << " after the clear";
    ktmox_watchdog_state state{};
    ASSERT_EQ(ktmox_watchdog_status(dev, 0, &state), KTMOX_SUCCESS);
    EXPECT_EQ(state.bitten, 0);
    EXPECT_EQ(state.owned, 1) << "the last call of the table armed it";
    EXPECT_EQ(state.bites, 1u);
    ASSERT_EQ(ktmox_watchdog_disarm(dev, 0), KTMOX_SUCCESS);
}

TEST_F(WatchdogHostTest, OnlyTheConnectionThatArmedItOwnsIt) {
    StartHost();
    OpenDevice();
    ktmox_dev* owner = OpenAnother();
    ASSERT_NE(owner, nullptr);
    const uint16_t safe[4] = {1, 2, 3, 4};
    // 300 ms leaves time for the refused calls and both status reads before the bite.
    ASSERT_EQ(ktmox_watchdog_arm(owner, 0, 300000, safe), KTMOX_SUCCESS);
    EXPECT_EQ(ktmox_watchdog_arm(dev, 0, 1000, nullptr), KTMOX_E_WATCHDOG_BUSY);
    EXPECT_EQ(ktmox_watchdog_disarm(dev, 0), KTMOX_E_WATCHDOG_BUSY);
    EXPECT_EQ(ktmox_watchdog_feed(dev, 0), KTMOX_E_WATCHDOG_BUSY);
    ktmox_watchdog_state mine{};
    ktmox_watchdog_state theirs{};
    ASSERT_EQ(ktmox_watchdog_status(owner, 0, &mine), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_watchdog_status(dev, 0, &theirs), KTMOX_SUCCESS);
    EXPECT_EQ(mine.owned, 1);
    EXPECT_EQ(theirs.armed, 1);
    EXPECT_EQ(theirs.owned, 0);
    // Still the owner's value: the refused arm with 1000 us changed nothing.
    EXPECT_EQ(theirs.timeout_us, 300000u);
    EXPECT_EQ(theirs.pio_safe[3], 4);
    EXPECT_LE(theirs.time_left_us, 300000u);
    // Another connection's commands keep nothing alive: it bites while they run.
    const int64_t end = MonotonicNs() + 5'000'000'000;
    ktmox_watchdog_state state{};
    // Gives up after 5 s, against a time-out of 0.3 s. If requests from dev counted as feeds, this
    // loop would itself hold off the bite and the check after it would fail.
    while (MonotonicNs() < end) {
        uint32_t count = 0;
        ASSERT_EQ(ktmox_enc_read(dev, 0, 0, &count), KTMOX_SUCCESS);
        ASSERT_EQ(ktmox_watchdog_status(dev, 0, &state), KTMOX_SUCCESS);
        if (state.bitten != 0) break;
    }
    EXPECT_EQ(state.bitten, 1);
    EXPECT_EQ(state.last_cause, KTMOX_WATCHDOG_CAUSE_TIMEOUT);
    EXPECT_EQ(ktmox_watchdog_feed(owner, 0), KTMOX_E_BITTEN) << "the owner learns it bit";
    ktmox_close(owner);
}

}  // namespace
}  // namespace ktmox::native::test

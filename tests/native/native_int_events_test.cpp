// Interrupt inputs as events through libktmox against a simulated host: input n
// follows PIO output bit 60 + n, so writing that output raises an edge. Each input
// in each mode gives one event per activation with a rising count; a burst a
// subscriber does not read is counted as lost while another subscriber gets all.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "NativeHost.h"
#include "SharedWords.h"
#include "TaskSupport.h"

namespace ktmox::native::test {
namespace {

using NativeIntEvents = NativeHostTest;

// Raises interrupt activations on board 0 by writing PIO outputs through one handle and reads the
// resulting events through subscriptions held by other handles. An event travels from the output
// write to the host's poll, then into each subscription's queue, and comes out through WaitEvents.
// The tests share no state beyond the fixture. Within a test the subscription comes before the
// input is enabled, so the first activation already has a receiver and its count is 1.
constexpr int32_t kFirstInputBit = 60;

// The buffer is sized to atMost and then cut to what arrived. A time-out counts as a normal
// outcome, so an empty vector means that nothing came in time. Any other error is recorded without
// ending the test. The time is in microseconds, and 0 asks only for what is already queued.
std::vector<ktmox_int_event> WaitEvents(ktmox_int_sub* sub, int64_t timeoutUs, size_t atMost = 64) {
    std::vector<ktmox_int_event> events(atMost);
    size_t got = 0;
    const int error = ktmox_int_wait(sub, events.data(), events.size(), timeoutUs, &got);
    EXPECT_TRUE(error == KTMOX_SUCCESS || error == KTMOX_E_TIMEOUT) << ktmox_strerror(error);
    events.resize(got);
    return events;
}

TEST_F(NativeIntEvents, EachInputInEachModeGivesOneEventPerActivationWithARisingCount) {
    StartHost();
    OpenDevice();
    ktmox_dev* watcher = nullptr;
    ASSERT_EQ(ktmox_open(device.c_str(), 10000, &watcher), KTMOX_SUCCESS);
    ktmox_int_sub* sub = nullptr;
    ASSERT_EQ(ktmox_int_subscribe(watcher, 0, 0xF, &sub), KTMOX_SUCCESS);
    const struct {
        const char* mode;
        int32_t edge;
        int32_t polarity;  // set: falling edge, low level
    } modes[] = {{"rising edge", 1, 0}, {"falling edge", 1, 1}, {"high level", 0, 0}, {"low level", 0, 1}};
    // Counts belong to the input and outlive mode changes, disabling and enabling again: each
    // input ends at 4, one event for each of the four modes.
    uint64_t expectedCount[4] = {};
    std::vector<double> latencyUs;
    for (const auto& m : modes) {
        for (int32_t input = 0; input < KTMOX_INT_CHANNELS; ++input) {
            const int32_t bit = kFirstInputBit + input;
            // The inactive level first, then the mode, then enable: nothing pending yet.
            ASSERT_EQ(m.polarity != 0 ? ktmox_pio_set(dev, 0, bit) : ktmox_pio_clear(dev, 0, bit), KTMOX_SUCCESS);
            ASSERT_EQ(ktmox_int_edge(dev, 0, input, m.edge), KTMOX_SUCCESS);
            ASSERT_EQ(ktmox_int_polarity(dev, 0, input, m.polarity), KTMOX_SUCCESS);
            ASSERT_EQ(ktmox_int_enable(dev, 0, input), KTMOX_SUCCESS);
            // Taken before the activating write, so the event's stamp can't be earlier, and the
            // latency covers the write itself.
            const int64_t before = shared::MonotonicNs();
            ASSERT_EQ(m.polarity != 0 ? ktmox_pio_clear(dev, 0, bit) : ktmox_pio_set(dev, 0, bit), KTMOX_SUCCESS);
            const auto events = WaitEvents(sub, 5'000'000);
            const int64_t received = shared::MonotonicNs();
            ASSERT_EQ(events.size(), 1u) << m.mode << " input " << input;
            EXPECT_EQ(events[0].board, 0);
            EXPECT_EQ(events[0].input, input) << m.mode;
            EXPECT_EQ(events[0].count, ++expectedCount[input]) << m.mode << " input " << input;
            EXPECT_GE(events[0].stamp_ns, before);
            latencyUs.push_back(static_cast<double>(received - before) / 1e3);
            // Held active for several polls, then back: still one event.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(m.polarity != 0 ? ktmox_pio_set(dev, 0, bit) : ktmox_pio_clear(dev, 0, bit), KTMOX_SUCCESS);
            // Going back to the inactive level is itself an edge of the opposite direction. This
            // wait has to run out empty to show that such an edge gives no event.
            EXPECT_TRUE(WaitEvents(sub, 50'000).empty()) << m.mode << " input " << input << ": a second event";
            // Disabled before the next mode is set up, because that setup writes the output first.
            // After the rising edge mode, the falling edge mode begins by setting the bit, which
            // would count as a rising edge if the input were still enabled.
            ASSERT_EQ(ktmox_int_disable(dev, 0, input), KTMOX_SUCCESS);
        }
    }
    // Starts at 1 so that a 0 afterwards proves the call wrote it.
    uint64_t lost = 1;
    EXPECT_EQ(ktmox_int_unsubscribe(sub, &lost), KTMOX_SUCCESS);
    EXPECT_EQ(lost, 0u);
    std::printf("[ figures ] event latency, output write to subscriber (1 ms poll): p50 %.0f us, max %.0f us (%zu events)\n",
                Quantile(latencyUs, 0.5), Quantile(latencyUs, 1.0), latencyUs.size());
    ktmox_close(watcher);
}

TEST_F(NativeIntEvents, ABurstASubscriberDoesNotReadIsCountedLostWhileAnotherGetsEveryEvent) {
    ASSERT_TRUE(host.StartServing({"--simulate", "--irq-poll-us", "100", "--device", device}, device, dir / "host.log"))
        << host.Stderr();
    OpenDevice();
    ktmox_dev *slowDev = nullptr, *keenDev = nullptr;
    ASSERT_EQ(ktmox_open(device.c_str(), 10000, &slowDev), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_open(device.c_str(), 10000, &keenDev), KTMOX_SUCCESS);
    ktmox_int_sub *slow = nullptr, *keen = nullptr;
    ASSERT_EQ(ktmox_int_subscribe(slowDev, 0, 0x1, &slow), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_int_subscribe(keenDev, 0, 0x1, &keen), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_int_edge(dev, 0, 0, 1), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_int_enable(dev, 0, 0), KTMOX_SUCCESS);

    std::atomic<bool> done{false};
    // Filled by the reader thread and looked at here after the join, so it needs no lock.
    std::vector<ktmox_int_event> keenEvents;
    std::thread reader([&] {
        while (!done.load() || !WaitEvents(keen, 0, 1).empty()) {
            const auto some = WaitEvents(keen, 20'000);
            keenEvents.insert(keenEvents.end(), some.begin(), some.end());
        }
    });
    // Pulses far apart from the host's polls, so that it sees each; more than a queue holds.
    constexpr int kPulses = 1300;
    for (int p = 0; p < kPulses; ++p) {
        ASSERT_EQ(ktmox_pio_set(dev, 0, kFirstInputBit), KTMOX_SUCCESS);
        ASSERT_EQ(ktmox_pio_clear(dev, 0, kFirstInputBit), KTMOX_SUCCESS);
        std::this_thread::sleep_for(std::chrono::microseconds(400));
    }
    // Gives the last pulses time to pass through the host's poll and reach the queues before the
    // reader is told to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    reader.join();

    std::vector<ktmox_int_event> slowEvents;
    // Batches of 170 make the drain cross several calls: six give at most 1020 events, so 1024
    // need a seventh.
    for (auto some = WaitEvents(slow, 0, 170); !some.empty(); some = WaitEvents(slow, 0, 170))
        slowEvents.insert(slowEvents.end(), some.begin(), some.end());
    uint64_t lost = 0;
    ASSERT_EQ(ktmox_int_lost(slow, &lost), KTMOX_SUCCESS);
    ASSERT_FALSE(keenEvents.empty());
    // Counts start at 1 and rise by one, so the last count is the number of pulses the host saw.
    // With 1300 seen, the slow subscriber would have 1024 kept and 276 lost.
    const uint64_t seen = keenEvents.back().count;
    EXPECT_EQ(keenEvents.size(), seen) << "the reading subscriber got every event the host saw";
    for (size_t i = 0; i < keenEvents.size(); ++i) ASSERT_EQ(keenEvents[i].count, i + 1);
    EXPECT_GT(seen, 1024u) << "the host saw more pulses than a queue holds";
    EXPECT_EQ(slowEvents.size(), 1024u);
    EXPECT_EQ(slowEvents.size() + lost, seen) << "every event delivered or counted lost";
    std::printf("[ figures ] burst: %d pulses, %llu events seen, slow subscriber %zu kept + %llu lost\n", kPulses,
                static_cast<unsigned long long>(seen), slowEvents.size(), static_cast<unsigned long long>(lost));
    ktmox_int_unsubscribe(slow, nullptr);
    ktmox_int_unsubscribe(keen, nullptr);
    ktmox_close(slowDev);
    ktmox_close(keenDev);
}

}  // namespace
}  // namespace ktmox::native::test

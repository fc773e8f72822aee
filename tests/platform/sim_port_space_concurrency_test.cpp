// The port space's trace with several threads: accesses on two boards while the
// trace is drained. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "RegisterMap.h"
#include "SimBoard.h"
#include "SimPortSpace.h"

namespace ktmox::sim {
namespace {

constexpr uint16_t kAdrBases[2] = {0x1100, 0x2100};

// Every access is drained exactly once, each board's in the order it made them,
// and the drains together in one order (no drain answers an access made after one
// it leaves for a later drain).
TEST(SimPortSpaceConcurrency, ThreadsOnTwoBoardsWhileTheTraceIsDrained) {
    SimBoard boards[2];
    SimPortSpace ports;
    ports.Attach(&boards[0], 0x1000, kAdrBases[0]);
    ports.Attach(&boards[1], 0x2000, kAdrBases[1]);
    ports.SetTracing(true);
    // Threads 0 and 1 on one board, 2 and 3 on the other, each on a D/A register of its own.
    constexpr unsigned kThreads = 4, kRounds = 2000;
    auto daPort = [](unsigned t) { return static_cast<uint16_t>(kAdrBases[t / 2] + reg::kDaChannel0 + 2 * t); };
    std::atomic<unsigned> running{kThreads};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < kRounds; ++i) {
                ports.Write16(daPort(t), static_cast<uint16_t>((i & 0xFFF) << 1));
                EXPECT_EQ(ports.Read16(daPort(t)), (i & 0xFFF) << 1);
            }
            running.fetch_sub(1);
        });
    }
    std::vector<PortAccess> drained;
    while (running.load() > 0) {
        const std::vector<PortAccess> part = ports.TakeTrace();
        drained.insert(drained.end(), part.begin(), part.end());
    }
    for (std::thread& th : threads) th.join();
    const std::vector<PortAccess> rest = ports.TakeTrace();
    drained.insert(drained.end(), rest.begin(), rest.end());

    ASSERT_EQ(drained.size(), kThreads * kRounds * 2);
    unsigned next[kThreads] = {};  // each thread's next write, by round
    for (const PortAccess& a : drained) {
        if (!a.write) continue;
        unsigned t = 0;
        while (t < kThreads && daPort(t) != a.port) ++t;
        ASSERT_LT(t, kThreads) << std::hex << a.port;
        EXPECT_EQ(a.value, (next[t] & 0xFFF) << 1) << "thread " << t;
        ++next[t];
    }
    for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kRounds);
}

}  // namespace
}  // namespace ktmox::sim

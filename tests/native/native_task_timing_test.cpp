// A sampling task of 16 A/D channels at 1 kHz for 10 s through libktmox against a
// simulated host: every sample there, numbered and stamped a millisecond apart,
// its values following the D/A writes another handle makes meanwhile. The
// spacing's quantiles are printed as figures, never asserted tightly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "NativeHost.h"
#include "SharedWords.h"
#include "TaskSupport.h"

namespace ktmox::native::test {
namespace {

using NativeTaskTiming = NativeHostTest;

struct Write {
    int64_t beforeNs;
    int64_t afterNs;
    int32_t value;
};

TEST_F(NativeTaskTiming, TenSecondsAt1kHzDeliverEverySampleOneMillisecondApartFollowingTheDaWrites) {
    StartHost();
    OpenDevice();
    ktmox_dev* writer = nullptr;
    ASSERT_EQ(ktmox_open(device.c_str(), 10000, &writer), KTMOX_SUCCESS);
    ASSERT_EQ(ktmox_da_write(writer, 0, KTMOX_ALL, 0), KTMOX_SUCCESS);

    const auto entries = AdEntries(0, 15);
    constexpr uint32_t kSamples = 10'000;
    ktmox_task* task = nullptr;
    ASSERT_EQ(ktmox_task_start(dev, 0, 1000, entries.data(), entries.size(), 0, kSamples, &task), KTMOX_SUCCESS);

    std::vector<Write> writes;
    std::atomic<bool> done{false};
    std::thread stepper([&] {
        for (int32_t k = 1; !done.load(); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            const int32_t value = (k % 2 != 0 ? 1 : -1) * 100 * (k % 15 + 1);
            const int64_t before = shared::MonotonicNs();
            if (ktmox_da_write(writer, 0, KTMOX_ALL, value) != KTMOX_SUCCESS) break;
            writes.push_back({before, shared::MonotonicNs(), value});
        }
    });
    const Samples got = ReadAll(task, entries.size());
    done = true;
    stepper.join();
    ktmox_task_status final{};
    EXPECT_EQ(ktmox_task_stop(task, &final), KTMOX_SUCCESS);
    ktmox_close(writer);

    EXPECT_EQ(got.end, KTMOX_E_ENDED);
    ASSERT_EQ(got.headers.size(), kSamples);
    EXPECT_EQ(final.state, KTMOX_TASK_LIMIT_REACHED);
    EXPECT_EQ(final.taken, kSamples);
    EXPECT_EQ(final.overruns, 0u);
    std::vector<double> spacingMs;
    uint64_t previousNumber = 0;
    for (size_t i = 1; i < got.headers.size(); ++i) {
        ASSERT_GT(got.headers[i].stamp_ns, got.headers[i - 1].stamp_ns) << "sample " << i;
        ASSERT_GT(got.headers[i].number, got.headers[i - 1].number) << "sample " << i;
        spacingMs.push_back(static_cast<double>(got.headers[i].stamp_ns - got.headers[i - 1].stamp_ns) / 1e6);
        previousNumber = got.headers[i].number;
    }
    // Numbers count periods: a gap is a period skipped, which the host counts.
    EXPECT_EQ(previousNumber, kSamples - 1 + final.skipped);
    const double spanS = static_cast<double>(got.headers.back().stamp_ns - got.headers.front().stamp_ns) / 1e9;
    // Samples stamped within the first 10 s of the task.
    size_t inTenSeconds = 0;
    for (const ktmox_sample& s : got.headers) inTenSeconds += s.stamp_ns - got.headers.front().stamp_ns < 10'000'000'000;
    std::printf("[ figures ] 16 A/D at 1 kHz: %zu samples in 10 s, span %.4f s, spacing p50 %.3f ms p99 %.3f ms "
                "max %.3f ms, skipped %u\n",
                inTenSeconds, spanS, Quantile(spacingMs, 0.5), Quantile(spacingMs, 0.99), Quantile(spacingMs, 1.0),
                final.skipped);
    EXPECT_GT(spanS, 9.5);
    EXPECT_LT(spanS, 20.0);
    EXPECT_GT(Quantile(spacingMs, 0.5), 0.5);
    EXPECT_LT(Quantile(spacingMs, 0.5), 1.5);

    // Values follow the writes: a sample stamped after a write finished and before
    // the next began reads that write's value on every channel (with the noise).
    ASSERT_GE(writes.size(), 10u);
    size_t checked = 0;
    for (size_t w = 0; w < writes.size(); ++w) {
        const int64_t from = writes[w].afterNs;
        // A sample's entries run just after its stamp: one stamped 2 ms before the next
        // write began has all its entries before it.
        const int64_t to = w + 1 < writes.size() ? writes[w + 1].beforeNs - 2'000'000 : INT64_MAX;
        for (size_t i = 0; i < got.headers.size(); ++i) {
            if (got.headers[i].stamp_ns <= from || got.headers[i].stamp_ns >= to) continue;
            for (size_t ch = 0; ch < entries.size(); ++ch)
                ASSERT_NEAR(got.values[i * entries.size() + ch], writes[w].value, 40) << "write " << w << " ch " << ch;
            ++checked;
        }
    }
    EXPECT_GT(checked, 5000u);
}

}  // namespace
}  // namespace ktmox::native::test

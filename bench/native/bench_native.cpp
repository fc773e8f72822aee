// The native library's control cycle against a ktmoxpcid --simulate that the
// benchmark starts on a private socket:
//   BM_ServoFrameList         the 48-command servo frame (16 encoder reads, 16 A/D
//                             reads, 16 D/A writes) as one list, paced at 1 kHz
//                             (goals: p50 <= 30 us, p99 <= 100 us of work per cycle)
//   BM_ServoFrameSingleCalls  the same 48 commands as single calls, paced alike
//   BM_ListEntries/N          a list of N entries; extra_per_entry_us is what each
//                             entry adds to a one-entry list (goal: <= 1 us)
//   BM_SingleCommand          one command round trip, for reference
//   BM_BareRoundTripPaced     the floor: a bare SOCK_SEQPACKET round trip with the
//                             servo list's message sizes, paced alike, peer placed
//                             where the host would be
//
// Paced runs last KTMOXPCI_BENCH_CYCLES cycles (default 200, so the short CI run
// stays short); the full measurement uses KTMOXPCI_BENCH_CYCLES=10000 or more.
// Placement (an unpinned figure measures the scheduler): run under `taskset -c N`
// for client and host on CPU N, and add KTMOXPCI_BENCH_HOST_CPU=M to move the host
// to CPU M. bench/native/run-placements.sh does both, several runs each.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "PrivateHost.h"
#include "SeqpacketPingPong.h"
#include "ktmox.h"

namespace {

constexpr int kDefaultCycles = 200;
constexpr long kPeriodNs = 1000000;  // 1 kHz
constexpr int kFrameChannels = KTMOX_CHANNELS;
constexpr int32_t kBoard = 0;

int PacedCycles() {
    const char* text = std::getenv("KTMOXPCI_BENCH_CYCLES");
    const int cycles = text != nullptr ? std::atoi(text) : 0;
    return cycles > 0 ? cycles : kDefaultCycles;
}

// The host and one open handle for the whole run.
struct Session {
    Session() : host(KTMOXPCID_PATH) {
        if (host.Ready() && ktmox_open(host.Device().c_str(), 5000, &dev) != KTMOX_SUCCESS) dev = nullptr;
    }
    ~Session() { ktmox_close(dev); }
    ktmox::bench::PrivateHost host;
    ktmox_dev* dev = nullptr;
};

Session& Shared() {
    static Session session;
    return session;
}

void AddTimespec(timespec& t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        t.tv_sec += 1;
    }
}

// Runs `work` once per 1 ms period (absolute deadlines, so late cycles do not
// shift the ones after) and reports the work time's percentiles in microseconds.
template <typename Work>
void RunPaced(benchmark::State& state, Work work) {
    const int cycles = PacedCycles();
    std::vector<double> us(static_cast<size_t>(cycles));
    int overruns = 0;
    for (auto _ : state) {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int c = 0; c < cycles; ++c) {
            AddTimespec(next, kPeriodNs);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const auto t0 = std::chrono::steady_clock::now();
            if (!work()) return state.SkipWithError("a cycle failed");
            const auto t1 = std::chrono::steady_clock::now();
            us[static_cast<size_t>(c)] = std::chrono::duration<double, std::micro>(t1 - t0).count();
            if (us[static_cast<size_t>(c)] > kPeriodNs / 1000.0) ++overruns;
        }
    }
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
    state.counters["cycles"] = cycles;
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = us.back();
    state.counters["overruns"] = overruns;
}

void BM_ServoFrameList(benchmark::State& state) {
    ktmox_dev* dev = Shared().dev;
    if (dev == nullptr) return state.SkipWithError("no host");
    int32_t da[kFrameChannels] = {};
    int32_t ad[kFrameChannels];
    uint32_t enc[kFrameChannels];
    int cycle = 0;
    RunPaced(state, [&] {
        for (int ch = 0; ch < kFrameChannels; ++ch) da[ch] = (cycle + ch * 64) % 4096 - 2048;
        ++cycle;
        return ktmox_servo_frame(dev, kBoard, da, enc, ad) == KTMOX_SUCCESS;
    });
}
BENCHMARK(BM_ServoFrameList)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ServoFrameSingleCalls(benchmark::State& state) {
    ktmox_dev* dev = Shared().dev;
    if (dev == nullptr) return state.SkipWithError("no host");
    int32_t ad[kFrameChannels];
    uint32_t enc[kFrameChannels];
    int cycle = 0;
    RunPaced(state, [&] {
        bool ok = true;
        for (int ch = 0; ch < kFrameChannels; ++ch) ok &= ktmox_enc_read(dev, kBoard, ch, &enc[ch]) == KTMOX_SUCCESS;
        for (int ch = 0; ch < kFrameChannels; ++ch) ok &= ktmox_ad_read(dev, kBoard, ch, &ad[ch]) == KTMOX_SUCCESS;
        for (int ch = 0; ch < kFrameChannels; ++ch) {
            ok &= ktmox_da_write(dev, kBoard, ch, (cycle + ch * 64) % 4096 - 2048) == KTMOX_SUCCESS;
        }
        ++cycle;
        return ok;
    });
}
BENCHMARK(BM_ServoFrameSingleCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

// N entries in the servo frame's mix: encoder read, A/D read, D/A write in turn.
std::vector<ktmox_entry> MixedList(int n) {
    std::vector<ktmox_entry> list(static_cast<size_t>(n));
    static const int32_t kOps[] = {KTMOX_OP_ENC_READ, KTMOX_OP_AD_READ, KTMOX_OP_DA_WRITE};
    for (int i = 0; i < n; ++i) ktmox_entry_set(&list[static_cast<size_t>(i)], kBoard, kOps[i % 3], (i / 3) % 16, 0);
    return list;
}

// Lists of N entries and of one entry in alternating batches, so that drift of the
// machine hits both alike.
void BM_ListEntries(benchmark::State& state) {
    constexpr int kBatch = 200;
    ktmox_dev* dev = Shared().dev;
    if (dev == nullptr) return state.SkipWithError("no host");
    const int n = static_cast<int>(state.range(0));
    std::vector<ktmox_entry> list = MixedList(n);
    std::vector<ktmox_entry> one = MixedList(1);
    using Clock = std::chrono::steady_clock;
    Clock::duration forN{}, forOne{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (ktmox_list_run(dev, list.data(), list.size()) != KTMOX_SUCCESS) return state.SkipWithError("list");
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (ktmox_list_run(dev, one.data(), 1) != KTMOX_SUCCESS) return state.SkipWithError("list");
        }
        forN += t1 - t0;
        forOne += Clock::now() - t1;
    }
    const double lists = static_cast<double>(state.iterations()) * kBatch;
    const double usN = std::chrono::duration<double, std::micro>(forN).count() / lists;
    const double usOne = std::chrono::duration<double, std::micro>(forOne).count() / lists;
    state.counters["list_us"] = usN;
    state.counters["one_entry_list_us"] = usOne;
    state.counters["extra_per_entry_us"] = n > 1 ? (usN - usOne) / (n - 1) : 0.0;
}
BENCHMARK(BM_ListEntries)->Arg(1)->Arg(8)->Arg(48)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_SingleCommand(benchmark::State& state) {
    ktmox_dev* dev = Shared().dev;
    if (dev == nullptr) return state.SkipWithError("no host");
    uint32_t revision = 0;
    for (auto _ : state) {
        if (ktmox_board_revision(dev, kBoard, &revision) != KTMOX_SUCCESS) return state.SkipWithError("command");
    }
}
BENCHMARK(BM_SingleCommand)->Unit(benchmark::kMicrosecond);

void BM_BareRoundTripPaced(benchmark::State& state) {
    // The servo list's frames: header, count and 48 entries out; header and 48 results back.
    constexpr size_t kRequest = 12 + 4 + 48 * 12;
    constexpr size_t kReply = 8 + 48 * 8;
    ktmox::bench::SeqpacketPingPong pingPong(kRequest, kReply, ktmox::bench::HostCpuFromEnvironment());
    if (!pingPong.Ready()) return state.SkipWithError("no peer");
    RunPaced(state, [&] { return pingPong.RoundTrip(); });
}
BENCHMARK(BM_BareRoundTripPaced)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The servo frame as a program written against the flat API runs it: 48 single
// calls through libKtMoxPci.so (16 encoder reads, 16 A/D reads, 16 D/A writes)
// paced at 1 kHz, against a ktmoxpcid --simulate that the benchmark starts on a
// private socket; and the host's CPU with connected clients that sit idle.
//   BM_Servo48SingleCalls  work per cycle p50/p99/max in us, overruns, and the
//                          CPU of host and client over the run in % of one CPU
//                          (goals: p50 <= 100, p99 <= 250; CPU <= 30 % in all)
//   BM_IdleHostCpu         the host's CPU over 5 s with 4 connected idle clients
//                          (libktmox handles that opened their slots; goal <= 0.1 %)
// KTMOXPCI_BENCH_CYCLES (default 200; 10000 for the full run), placement as in
// bench_native (taskset, KTMOXPCI_BENCH_HOST_CPU), KTMOXPCI_BENCH_HOST_SPIN_US for
// the host's --spin-us, KTMOXPCI_SPIN_US / KTMOXPCI_SLOT for the client.
// bench/library/run-servo-placements.sh runs the placements, several runs each.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "PrivateHost.h"
#include "ktmox.h"

namespace {

constexpr int kDefaultCycles = 200;
constexpr long kPeriodNs = 1000000;  // 1 kHz
constexpr int kChannels = 16;

int PacedCycles() {
    const char* text = std::getenv("KTMOXPCI_BENCH_CYCLES");
    const int cycles = text != nullptr ? std::atoi(text) : 0;
    return cycles > 0 ? cycles : kDefaultCycles;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using EncReadFn = int (*)(int, uint32_t*);
using AdReadDataFn = int (*)(int, int32_t*);
using DaWriteDataFn = int (*)(int, int);

// The host, and libKtMoxPci.so loaded once it serves (the library opens the
// device named by KTMOXPCI_DEVICE when it is loaded).
struct FlatSession {
    FlatSession() : host(KTMOXPCID_PATH) {
        if (!host.Ready()) return;
        setenv("KTMOXPCI_DEVICE", host.Device().c_str(), 1);
        library = dlopen(KTMOXPCI_LIBRARY_PATH, RTLD_NOW);
        if (library == nullptr) return;
        encRead = reinterpret_cast<EncReadFn>(dlsym(library, "EncRead"));
        adRead = reinterpret_cast<AdReadDataFn>(dlsym(library, "AdReadData"));
        daWrite = reinterpret_cast<DaWriteDataFn>(dlsym(library, "DaWriteData"));
    }
    bool Ready() const { return encRead != nullptr && adRead != nullptr && daWrite != nullptr; }
    ktmox::bench::PrivateHost host;
    void* library = nullptr;
    EncReadFn encRead = nullptr;
    AdReadDataFn adRead = nullptr;
    DaWriteDataFn daWrite = nullptr;
};

void AddTimespec(timespec& t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        t.tv_sec += 1;
    }
}

void BM_Servo48SingleCalls(benchmark::State& state) {
    static FlatSession session;
    if (!session.Ready()) return state.SkipWithError("no host or library");
    const int cycles = PacedCycles();
    std::vector<double> us(static_cast<size_t>(cycles));
    int overruns = 0;
    double hostCpu = 0, clientCpu = 0, wall = 0;
    for (auto _ : state) {
        const double host0 = session.host.CpuSeconds(), client0 = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int c = 0; c < cycles; ++c) {
            AddTimespec(next, kPeriodNs);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const auto t0 = std::chrono::steady_clock::now();
            int ok = 1;
            for (int ch = 0; ch < kChannels; ++ch) {
                uint32_t count = 0;
                ok &= session.encRead(ch, &count) == 1 ? 1 : 0;
            }
            for (int ch = 0; ch < kChannels; ++ch) {
                int32_t value = 0;
                ok &= session.adRead(ch, &value) == 1 ? 1 : 0;
            }
            for (int ch = 0; ch < kChannels; ++ch) ok &= session.daWrite(ch, (c + ch * 64) % 4096 - 2048) == 1 ? 1 : 0;
            if (ok == 0) return state.SkipWithError("a call failed");
            const double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            us[static_cast<size_t>(c)] = took;
            if (took > kPeriodNs / 1000.0) ++overruns;
        }
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        hostCpu = session.host.CpuSeconds() - host0;
        clientCpu = ProcessCpuSeconds() - client0;
    }
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
    state.counters["cycles"] = cycles;
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = us.back();
    state.counters["overruns"] = overruns;
    state.counters["host_cpu_pct"] = 100 * hostCpu / wall;
    state.counters["client_cpu_pct"] = 100 * clientCpu / wall;
}
BENCHMARK(BM_Servo48SingleCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleHostCpu(benchmark::State& state) {
    ktmox::bench::PrivateHost host(KTMOXPCID_PATH);
    if (!host.Ready()) return state.SkipWithError("no host");
    ktmox_dev* clients[4] = {};
    for (ktmox_dev*& dev : clients) {
        uint32_t version = 0;
        if (ktmox_open(host.Device().c_str(), 5000, &dev) != KTMOX_SUCCESS ||
            ktmox_driver_version(dev, &version) != KTMOX_SUCCESS) {
            return state.SkipWithError("a client did not connect");
        }
    }
    double cpu = 0;
    constexpr double kSeconds = 5;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the spin windows
        const double before = host.CpuSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        cpu = host.CpuSeconds() - before;
    }
    for (ktmox_dev* dev : clients) ktmox_close(dev);
    state.counters["idle_clients"] = 4;
    state.counters["host_cpu_pct"] = 100 * cpu / kSeconds;
}
BENCHMARK(BM_IdleHostCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// The Scope window's costs, for the goal of at most 3 % of a CPU with 16 traces
// sampled at 1 kHz:
//   BM_ChartFrame/T/noisy  one frame of the chart on the offscreen platform: the
//                          33 samples a frame brings at 1 kHz binned, then 16 A/D
//                          traces painted over a time base of T s (all of it full
//                          of samples), quiet or noisy waves; cpu_at_30Hz_percent
//                          is a CPU's share at 30 frames/s
//   BM_WindowPoll          the window's take-over of a frame's 33 samples from the ring
//   BM_SamplerStep/N/paced one sample of N signals: one command list through
//                          libktmox.so.1 to a ktmoxpcid --simulate the benchmark starts,
//                          and the hand-over; paced = on the real 1 kHz schedule with
//                          its sleeps (cpu_at_1kHz_percent), else back to back
// Placement: run under `taskset -c N` (the host follows; KTMOXPCI_BENCH_HOST_CPU=M
// moves it to CPU M), see bench/center/measure-scope-cpu.sh for the whole program.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "KtMoxSource.h"
#include "PrivateHost.h"
#include "SampleRing.h"
#include "Sampler.h"
#include "ScopeChart.h"
#include "ScopeView.h"

namespace {

using namespace ktmox::center::scope;

constexpr int kRateHz = 1000;
constexpr int kSamplesPerFrame = kRateHz / 30 + 1;
constexpr int64_t kPeriodNs = kNsPerSecond / kRateHz;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A CPU's share, in percent, that `perSecond` runs of the measured loop take.
void ReportShare(benchmark::State& state, const char* name, double cpuSeconds, double perSecond) {
    if (state.iterations() == 0) return;
    state.counters[name] = cpuSeconds / static_cast<double>(state.iterations()) * perSecond * 100.0;
}

// Samples of its own, as a session would hold them.
class StaticView final : public ScopeView {
public:
    const ScopeHistory& History() const override { return history; }
    const ScopeSettings& Settings() const override { return settings; }
    SamplerState State() const override { return SamplerState::Running; }
    bool Paused() const override { return false; }
    std::string StatusText() const override { return "sampling"; }

    ScopeHistory history;
    ScopeSettings settings;
};

// Sixteen waves of different frequency and phase, on the A/D's 4.9 mV steps, with
// noise of +/- 2 steps, or of +/- 50 steps (0.25 V) for a noisy worst case where
// every pixel column spans tens of rows.
Sample WaveSample(int64_t index, bool noisy) {
    Sample sample;
    sample.timeNs = index * kPeriodNs;
    sample.valid = kAdSignals;
    const double t = static_cast<double>(index) / kRateHz;
    for (int channel = 0; channel < kChannels; ++channel) {
        const int noise = static_cast<int>((index * 7919 + channel * 104729) % 101) - 50;
        const double volts = 8.0 * std::sin(2 * M_PI * (0.2 + 0.15 * channel) * t + channel);
        const auto count = static_cast<int32_t>(std::lround(volts * 204.8)) + (noisy ? noise : noise / 25);
        sample.value[AdSignal(channel)] = static_cast<float>(AdVolts(std::clamp(count, -2048, 2047)));
    }
    return sample;
}

void BM_ChartFrame(benchmark::State& state) {
    StaticView view;
    view.settings.chosen = kAdSignals;
    view.settings.rateHz = kRateHz;
    view.settings.timeBaseS = static_cast<int>(state.range(0));
    const bool noisy = state.range(1) != 0;
    int64_t next = 0;
    for (; next < static_cast<int64_t>(view.settings.timeBaseS) * kRateHz; ++next) {
        view.history.Append(WaveSample(next, noisy));
    }

    // The samples the frames bring, made beforehand: the loop measures the chart alone.
    std::vector<Sample> coming;
    for (int i = 0; i < 60 * kRateHz; ++i) coming.push_back(WaveSample(next + i, noisy));
    size_t taken = 0;

    ScopeChart chart(view, nullptr);
    chart.resize(900, 540);
    QImage image(chart.size(), QImage::Format_RGB32);
    chart.render(&image);  // the first frame bins the whole window
    const double start = ThreadCpuSeconds();
    for (auto _ : state) {
        for (int i = 0; i < kSamplesPerFrame; ++i) {
            Sample sample = coming[taken++ % coming.size()];
            sample.timeNs = next++ * kPeriodNs;
            view.history.Append(sample);
        }
        chart.render(&image);
        benchmark::ClobberMemory();
    }
    ReportShare(state, "cpu_at_30Hz_percent", ThreadCpuSeconds() - start, 30.0);
}
BENCHMARK(BM_ChartFrame)
    ->ArgsProduct({{1, 10, 60}, {0, 1}})
    ->ArgNames({"time_base_s", "noisy"})
    ->Unit(benchmark::kMicrosecond);

void BM_WindowPoll(benchmark::State& state) {
    SampleRing ring(8192);
    ScopeHistory history;
    std::vector<Sample> drained;
    drained.reserve(8192);
    uint64_t cursor = 0;
    int64_t next = 0;
    const Sample wave = WaveSample(0, false);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kSamplesPerFrame; ++i) {
            Sample sample = wave;
            sample.timeNs = next++ * kPeriodNs;
            ring.Push(sample);
        }
        state.ResumeTiming();
        drained.clear();
        ring.Drain(cursor, drained);
        for (const Sample& sample : drained) history.Append(sample);
    }
}
BENCHMARK(BM_WindowPoll)->Unit(benchmark::kMicrosecond);

// The monotonic clock with sleeps that take no time: a sleep moves this clock on
// to its deadline at once, so samples run back to back.
class NoWaitClock final : public ScopeClock {
public:
    int64_t Now() override { return clock_.Now() + skipped_; }
    void SleepUntil(int64_t deadline) override {
        const int64_t now = Now();
        if (deadline > now) skipped_ += deadline - now;
    }

private:
    MonotonicClock clock_;
    int64_t skipped_ = 0;
};

void BM_SamplerStep(benchmark::State& state) {
    static ktmox::bench::PrivateHost host(KTMOXPCID_PATH);
    if (!host.Ready()) {
        state.SkipWithError("ktmoxpcid did not start");
        return;
    }
    KtMoxSource source(DeviceOpener(host.Device()));
    SampleRing ring(8192);
    SamplerControl control;
    SamplerStatus status;
    control.chosen = state.range(0) == 32 ? ~SignalMask{0} : kAdSignals;
    control.rateHz = kRateHz;
    MonotonicClock paced;
    NoWaitClock unpaced;
    ScopeClock& clock = state.range(1) != 0 ? static_cast<ScopeClock&>(paced) : unpaced;
    Sampler sampler(clock, source, ring, control, status, clock.Now());
    sampler.Step();  // opens the handle
    if (status.state.load() != SamplerState::Running) {
        state.SkipWithError("no sample from the host");
        return;
    }
    const double start = ThreadCpuSeconds();
    for (auto _ : state) sampler.Step();
    ReportShare(state, "cpu_at_1kHz_percent", ThreadCpuSeconds() - start, kRateHz);
}
BENCHMARK(BM_SamplerStep)
    ->ArgsProduct({{16, 32}, {0, 1}})
    ->ArgNames({"signals", "paced"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

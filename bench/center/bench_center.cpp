// The A/D D/A dialog's timer tick with all sixteen A/D channels enabled on a board
// whose readings change on every tick: the sixteen reads, the controls set from
// them, and the repaint that follows, on the offscreen platform; back to back, and
// at the timer's pace. Next to it the reads alone, and the tick of a dialog with
// no channel enabled.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "AdDaTestWindow.h"
#include "KtMoxPci.h"
#include "NoisyBoardHost.h"
#include "RobotIoTestDialog.h"

namespace {

using namespace ktmox::center;

// Counts the paint events a set of controls gets.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget* dialog, int AdChannelIds::*control) {
        for (const AdChannelIds& ids : kAdChannelIds) {
            dialog->findChild<QWidget*>(QString::number(ids.*control))->installEventFilter(this);
        }
    }
    int64_t paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The dialog shown and settled, with `channels` A/D channels switched on.
std::unique_ptr<AdDaTestWindow> OpenDialog(int channels) {
    auto dialog = std::make_unique<AdDaTestWindow>(nullptr);
    dialog->show();
    (void)QTest::qWaitForWindowExposed(dialog.get());
    for (int n = 0; n < channels; ++n) {
        dialog->findChild<QPushButton*>(QString::number(kAdChannelIds[n].toggle))->click();
    }
    QTest::qWait(50);
    return dialog;
}

// One timer tick and what the event loop does after it, before it waits for the
// next one: the layout requests and the repaint the tick posted. Not inlined, so
// that a profiler can count the ticks and what they cost.
__attribute__((noinline)) void TickAndSettle(AdDaTestDialog& dialog) {
    dialog.Tick();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

void BM_AdDaTickAllChannels(benchmark::State& state) {
    auto dialog = OpenDialog(kAnalogChannels);
    PaintCounter volts(dialog.get(), &AdChannelIds::volt);
    PaintCounter bars(dialog.get(), &AdChannelIds::slider);
    for (auto _ : state) {
        TickAndSettle(dialog->Logic());
    }
    // Sixteen noisy channels: some volt read-out changes on every tick.
    if (volts.paints < state.iterations()) state.SkipWithError("the volt read-outs were not repainted");
    const auto perTick = [&](const PaintCounter& counter) {
        return static_cast<double>(counter.paints) / static_cast<double>(state.iterations());
    };
    state.counters["volt_paints_per_tick"] = perTick(volts);
    state.counters["trackbar_paints_per_tick"] = perTick(bars);
    dialog->reject();
}
BENCHMARK(BM_AdDaTickAllChannels)->Unit(benchmark::kMicrosecond);

// The same tick at the timer's pace: between two ticks the process sleeps 100 ms
// and other work on the machine takes the caches, as in the running program.
void BM_AdDaTickAllChannelsPaced(benchmark::State& state) {
    auto dialog = OpenDialog(kAnalogChannels);
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(kMainTimerPeriodMs));
        state.ResumeTiming();
        TickAndSettle(dialog->Logic());
    }
    dialog->reject();
}
BENCHMARK(BM_AdDaTickAllChannelsPaced)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_AdDaTickNoChannel(benchmark::State& state) {
    auto dialog = OpenDialog(0);
    for (auto _ : state) {
        TickAndSettle(dialog->Logic());
    }
    dialog->reject();
}
BENCHMARK(BM_AdDaTickNoChannel)->Unit(benchmark::kMicrosecond);

// The tick's device work: one A/D read per channel, nothing shown.
bool ReadAllChannels() {
    bool ok = true;
    for (int n = kAnalogChannels - 1; n >= 0; --n) {
        int32_t count = 0;
        ok &= AdReadData(n, &count) != 0;
    }
    return ok;
}

void BM_AdReadsAllChannels(benchmark::State& state) {
    for (auto _ : state) {
        if (!ReadAllChannels()) state.SkipWithError("an A/D read failed");
    }
}
BENCHMARK(BM_AdReadsAllChannels)->Unit(benchmark::kMicrosecond);

void BM_AdReadsAllChannelsPaced(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(kMainTimerPeriodMs));
        state.ResumeTiming();
        if (!ReadAllChannels()) state.SkipWithError("an A/D read failed");
    }
}
BENCHMARK(BM_AdReadsAllChannelsPaced)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    const int hosted = ktmox::bench::RunUnderNoisyBoardHost(argc, argv);
    if (hosted >= 0) return hosted;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Test-only program for the CPU figure of the Scope window (see
// measure-scope-cpu.sh): the control center's main dialog with the Scope window
// opened from its View menu, set to 16 A/D traces at 1 kHz, for a given time.
// With --drive it is instead the second process of the measurement: it keeps the
// 16 D/A channels moving (one command list every 10 ms) so that the traces the
// scope reads back are waves, not flat lines.
#include <stdlib.h>
#include <time.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RobotIoTestWindow.h"
#include "ScopeLauncher.h"
#include "ScopeWindow.h"
#include "ktmox.h"

namespace {

constexpr const char* kUsage =
    "Usage: scope_cpu_probe --seconds S [--time-base T]   the center with the scope, 16 A/D at 1 kHz\n"
    "       scope_cpu_probe --drive S                      16 D/A waves for S seconds\n";

int Drive(int seconds) {
    ktmox_dev* dev = nullptr;
    if (ktmox_open(nullptr, -1, &dev) != KTMOX_SUCCESS) {
        std::fputs("scope_cpu_probe: no device\n", stderr);
        return 1;
    }
    constexpr long kPeriodNs = 10000000;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    ktmox_entry entries[KTMOX_CHANNELS];
    for (long tick = 0; tick < seconds * 100L; ++tick) {
        const double t = tick * kPeriodNs / 1e9;
        for (int n = 0; n < KTMOX_CHANNELS; ++n) {
            const double wave = std::sin(2 * M_PI * (0.2 + 0.15 * n) * t + n);
            ktmox_entry_set(&entries[n], 0, KTMOX_OP_DA_WRITE, n, static_cast<int32_t>(std::lround(1600 * wave)));
        }
        ktmox_list_run(dev, entries, KTMOX_CHANNELS);
        next.tv_nsec += kPeriodNs;
        if (next.tv_nsec >= 1000000000L) next.tv_nsec -= 1000000000L, ++next.tv_sec;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    ktmox_close(dev);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 0, drive = 0, timeBase = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--drive") == 0) drive = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--time-base") == 0) timeBase = std::atoi(argv[i + 1]);
    }
    if (drive > 0) return Drive(drive);
    if (seconds <= 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // The window's kept choices go to a directory of the probe's own, not the user's.
    char config[] = "/tmp/scope-cpu-probe-XXXXXX";
    if (mkdtemp(config) == nullptr) return 1;
    qputenv("XDG_CONFIG_HOME", config);
    QApplication app(argc, argv);
    ktmox::center::RobotIoTestWindow main;
    main.show();
    main.findChild<QAction*>(QStringLiteral("actionScope"))->trigger();
    auto* scope = ktmox::center::scope::OpenedScopeWindow(&main);
    if (scope == nullptr) return 1;
    scope->findChild<QPushButton*>(QStringLiteral("scopeAllAd"))->click();
    auto* rate = scope->findChild<QComboBox*>(QStringLiteral("scopeRate"));
    rate->setCurrentIndex(rate->findData(1000));
    scope->findChild<QSpinBox*>(QStringLiteral("scopeTimeBase"))->setValue(timeBase);
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    const int result = app.exec();
    QDir(QString::fromLocal8Bit(config)).removeRecursively();
    return result;
}

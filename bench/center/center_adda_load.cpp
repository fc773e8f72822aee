// center_adda_load: the control center's main dialog with the A/D D/A dialog open
// and its A/D channels enabled, driven by the main dialog's own 100 ms timer, on
// whatever display Qt is given (xvfb-run for a virtual one). After a warm-up it
// reads the process's CPU time (utime + stime in /proc/self/stat) over a window
// and reports it as a share of one CPU. Runs against a noisy simulated board.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "AdDaTestWindow.h"
#include "NoisyBoardHost.h"
#include "RobotIoTestWindow.h"

namespace {

using namespace ktmox::center;

constexpr const char* kUsage =
    "Usage: center_adda_load [--seconds N] [--warmup N] [--channels N]\n"
    "Opens the A/D D/A dialog of the control center with N A/D channels enabled\n"
    "(default 16) on a simulated board with noisy readings, waits the warm-up\n"
    "(default 3 s), then prints the CPU the process used over N seconds (default 30)\n"
    "as a percentage of one CPU.\n";

// utime + stime of this process, in clock ticks.
long long ProcessCpuTicks() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The command name may hold blanks; the fields after it start at the last ')'.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int n = 3; fields >> field; ++n) {
        if (n == 14) utime = std::stoll(field);
        if (n == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

bool ParseCount(const char* text, int minimum, int maximum, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < minimum || parsed > maximum) return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30, warmup = 3, channels = kAnalogChannels;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("center_adda_load 1.0");
            return 0;
        }
        int* target = arg == "--seconds" ? &seconds : arg == "--warmup" ? &warmup : arg == "--channels" ? &channels : nullptr;
        const int maximum = target == &channels ? kAnalogChannels : 3600;
        if (target == nullptr || i + 1 >= argc || !ParseCount(argv[++i], 0, maximum, *target)) {
            std::fprintf(stderr, "center_adda_load: bad argument '%s' (see --help)\n", arg.c_str());
            return 2;
        }
    }
    const int hosted = ktmox::bench::RunUnderNoisyBoardHost(argc, argv);
    if (hosted >= 0) return hosted;

    QApplication app(argc, argv);
    RobotIoTestWindow window;
    window.show();

    long long startTicks = 0;
    QElapsedTimer wall;
    int status = 1;
    // Inside the A/D D/A dialog's modal run: switch the channels on, let it settle, measure.
    QTimer::singleShot(500, &app, [&] {
        auto* dialog = qobject_cast<AdDaTestWindow*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            std::fputs("center_adda_load: the A/D D/A dialog did not open\n", stderr);
            QApplication::exit(1);
            return;
        }
        for (int n = 0; n < channels; ++n) {
            dialog->findChild<QPushButton*>(QString::number(kAdChannelIds[n].toggle))->click();
        }
        QTimer::singleShot(warmup * 1000, Qt::PreciseTimer, dialog, [&] {
            startTicks = ProcessCpuTicks();
            wall.start();
        });
        QTimer::singleShot((warmup + seconds) * 1000, Qt::PreciseTimer, dialog, [&, dialog] {
            const long long used = ProcessCpuTicks() - startTicks;
            const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
            const double cpuSeconds = static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK));
            std::printf("channels=%d seconds=%.1f cpu_seconds=%.2f cpu_percent=%.2f\n", channels, elapsed, cpuSeconds,
                        100.0 * cpuSeconds / elapsed);
            std::fflush(stdout);
            status = 0;
            dialog->reject();
        });
    });
    QTimer::singleShot(100, &window, [&] {
        window.findChild<QPushButton*>(QString::number(main_ids::kAdDa))->click();
        window.reject();
    });
    app.exec();
    return status;
}

// cycle: the servo frame at a fixed period, and what it cost.
#include <sched.h>
#include <sys/prctl.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "Clock.h"
#include "CycleStatistics.h"
#include "Errors.h"
#include "Session.h"
#include "StopSignal.h"

namespace ktmox::tool {

namespace {

using Json = nlohmann::ordered_json;

constexpr int64_t kDefaultCycles = 10000;
constexpr int32_t kFrameChannels = KTMOX_CHANNELS;
constexpr size_t kHistogramBar = 50;

struct Run {
    std::vector<int64_t> workNs;  // per cycle that succeeded: wake-up to frame done
    std::vector<int64_t> lateNs;  // per cycle: due time to wake-up
    int64_t cycles = 0;
    int64_t overruns = 0;
    int64_t failures = 0;
    int firstError = KTMOX_SUCCESS;
};

// Runs frame up to count times on a grid of periodNs (0: back to back). A cycle
// that ends after the next one was due is an overrun; the periods it ran into
// are skipped, so one slow cycle is counted once and not made up for.
Run RunCycles(int64_t count, int64_t periodNs, const std::function<int()>& frame) {
    Run run;
    // Sized before the loop: no allocation and no page fault while it runs.
    run.workNs.assign(static_cast<size_t>(count), 0);
    run.lateNs.assign(static_cast<size_t>(count), 0);
    size_t worked = 0;
    int64_t dueNs = MonotonicNs();
    while (run.cycles < count && !StopOnSignal::Requested()) {
        if (periodNs > 0 && !SleepUntil(dueNs) && StopOnSignal::Requested()) break;
        const int64_t wakeNs = MonotonicNs();
        const int error = frame();
        const int64_t doneNs = MonotonicNs();
        if (error != KTMOX_SUCCESS && StopOnSignal::Requested()) break;  // cut short by Ctrl-C
        run.lateNs[static_cast<size_t>(run.cycles)] = periodNs > 0 ? std::max<int64_t>(wakeNs - dueNs, 0) : 0;
        ++run.cycles;
        if (error == KTMOX_SUCCESS) {
            run.workNs[worked++] = doneNs - wakeNs;
        } else if (run.failures++ == 0) {
            run.firstError = error;
        }
        if (periodNs == 0) continue;
        dueNs += periodNs;
        if (doneNs > dueNs) {
            ++run.overruns;
            dueNs += (doneNs - dueNs + periodNs - 1) / periodNs * periodNs;
        }
    }
    run.workNs.resize(worked);
    run.lateNs.resize(static_cast<size_t>(run.cycles));
    return run;
}

double Us(int64_t ns) { return static_cast<double>(ns) / kNsPerUs; }

Json SummaryJson(const Summary& s) {
    if (s.samples == 0) {
        return Json{{"min", nullptr}, {"p50", nullptr}, {"p90", nullptr}, {"p99", nullptr},
                    {"p99.9", nullptr}, {"max", nullptr}, {"mean", nullptr}};
    }
    return Json{{"min", Us(s.minNs)}, {"p50", Us(s.p50Ns)},   {"p90", Us(s.p90Ns)}, {"p99", Us(s.p99Ns)},
                {"p99.9", Us(s.p999Ns)}, {"max", Us(s.maxNs)}, {"mean", Us(s.meanNs)}};
}

std::string SummaryText(const Summary& s) {
    if (s.samples == 0) return "none";
    char text[200];
    std::snprintf(text, sizeof text, "p50 %.1f  p90 %.1f  p99 %.1f  p99.9 %.1f  max %.1f  (min %.1f, mean %.1f)",
                  Us(s.p50Ns), Us(s.p90Ns), Us(s.p99Ns), Us(s.p999Ns), Us(s.maxNs), Us(s.minNs), Us(s.meanNs));
    return text;
}

// --cpu and --fifo. Either one refused is a warning, not a failure: the run
// goes on where the scheduler puts it, and the report says which placement it had.
struct Placement {
    bool cpuApplied = false;
    bool fifoApplied = false;
};

Placement Place(const Session& session) {
    const Invocation& inv = session.inv;
    Placement placement;
    if (inv.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<size_t>(inv.cpu), &set);
        if (sched_setaffinity(0, sizeof set, &set) == 0) {
            placement.cpuApplied = true;
        } else {
            PrintMessage(session, "warning: cannot run on CPU " + std::to_string(inv.cpu) + " (" +
                                      std::strerror(errno) + "); running on any CPU");
        }
    }
    // The kernel may wake a normal task up to its timer slack (50 us by default)
    // late to batch wake-ups; the meter measures the machine, not that policy.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (inv.fifo > 0) {
        sched_param param{};
        param.sched_priority = inv.fifo;
        if (sched_setscheduler(0, SCHED_FIFO, &param) == 0) {
            placement.fifoApplied = true;
        } else {
            PrintMessage(session, "warning: SCHED_FIFO priority " + std::to_string(inv.fifo) + " refused (" +
                                      std::strerror(errno) + "); running with normal scheduling");
        }
    }
    return placement;
}

}  // namespace

int RunCycle(Session& session) {
    const Invocation& inv = session.inv;
    const int64_t count = inv.count != 0 ? inv.count : kDefaultCycles;
    const int64_t periodNs = static_cast<int64_t>(inv.periodUs) * kNsPerUs;

    const Placement placement = Place(session);

    // The outputs keep what they hold: the meter must not move a machine.
    int32_t da[kFrameChannels] = {};
    ktmox_entry readBack[kFrameChannels];
    for (int32_t ch = 0; ch < kFrameChannels; ++ch) {
        ktmox_entry_set(&readBack[ch], inv.board, KTMOX_OP_DA_READ_BACK, ch, 0);
    }
    int error = ktmox_list_run(session.dev, readBack, kFrameChannels);
    if (error != KTMOX_SUCCESS) return ReportFailure(session, error, "cycle: reading back the D/A outputs");
    for (int32_t ch = 0; ch < kFrameChannels; ++ch) ktmox_entry_value(&readBack[ch], &da[ch]);

    uint32_t enc[kFrameChannels] = {};
    int32_t ad[kFrameChannels] = {};
    ktmox_dev* dev = session.dev;
    const int32_t board = inv.board;
    const std::function<int()> listFrame = [&] { return ktmox_servo_frame(dev, board, da, enc, ad); };
    const std::function<int()> singleFrame = [&] {
        int e = KTMOX_SUCCESS;
        for (int32_t ch = 0; ch < kFrameChannels && e == KTMOX_SUCCESS; ++ch) e = ktmox_enc_read(dev, board, ch, &enc[ch]);
        for (int32_t ch = 0; ch < kFrameChannels && e == KTMOX_SUCCESS; ++ch) e = ktmox_ad_read(dev, board, ch, &ad[ch]);
        for (int32_t ch = 0; ch < kFrameChannels && e == KTMOX_SUCCESS; ++ch) e = ktmox_da_write(dev, board, ch, da[ch]);
        return e;
    };

    // Armed for the run only: a cycle that comes too late puts the board in its safe state.
    const bool watchdog = inv.watchdogUs > 0;
    if (watchdog && (error = ktmox_watchdog_arm(dev, board, static_cast<uint32_t>(inv.watchdogUs), nullptr)) != KTMOX_SUCCESS) {
        return ReportFailure(session, error, "cycle: arming the watchdog");
    }
    Run run;
    {
        StopOnSignal stop;
        run = RunCycles(count, periodNs, inv.single ? singleFrame : listFrame);
    }
    // A watchdog that bit is no longer armed: the disarm then does nothing.
    if (watchdog && (error = ktmox_watchdog_disarm(dev, board)) != KTMOX_SUCCESS) {
        return ReportFailure(session, error, "cycle: disarming the watchdog");
    }
    const std::vector<Bin> bins = Histogram(run.workNs);
    const Summary work = Summarize(run.workNs);
    const Summary late = Summarize(run.lateNs);
    const char* mode = inv.single ? "single" : "list";

    if (inv.json) {
        Json histogram = Json::array();
        for (const Bin& bin : bins) {
            histogram.push_back({{"from_us", Us(bin.fromNs)}, {"to_us", Us(bin.toNs)}, {"cycles", bin.count}});
        }
        const Json report{{"cycles", run.cycles},
                          {"period_us", inv.periodUs},
                          {"mode", mode},
                          {"board", inv.board},
                          {"cpu", placement.cpuApplied ? Json(inv.cpu) : Json(nullptr)},
                          {"fifo", placement.fifoApplied ? Json(inv.fifo) : Json(nullptr)},
                          {"watchdog_us", watchdog ? Json(inv.watchdogUs) : Json(nullptr)},
                          {"work_us", SummaryJson(work)},
                          {"late_us", SummaryJson(late)},
                          {"overruns", run.overruns},
                          {"failures", run.failures},
                          {"histogram", histogram}};
        PrintLine(session, report.dump());
    } else {
        std::string where = placement.cpuApplied ? "CPU " + std::to_string(inv.cpu) : "any CPU";
        where += placement.fifoApplied ? ", SCHED_FIFO " + std::to_string(inv.fifo) : ", normal scheduling";
        if (watchdog) where += ", watchdog " + std::to_string(inv.watchdogUs) + " us";
        PrintLine(session, "cycle: " + std::to_string(run.cycles) + " cycles on board " + std::to_string(board) +
                               ", period " + (periodNs > 0 ? std::to_string(inv.periodUs) + " us" : "0 (back to back)") +
                               ", " + mode + " mode (" +
                               (inv.single ? "48 single calls" : "one command list of 48 commands") + "), " + where);
        PrintLine(session, "work per cycle (us):    " + SummaryText(work));
        PrintLine(session, "wake-up lateness (us):  " + (periodNs > 0 ? SummaryText(late) : std::string("none (back to back)")));
        PrintLine(session, "overruns: " + std::to_string(run.overruns) + "   failures: " + std::to_string(run.failures));
        if (!bins.empty()) {
            PrintLine(session, "work per cycle:");
            std::string text = HistogramText(bins, kHistogramBar);
            text.pop_back();
            PrintLine(session, text);
        }
    }
    if (run.failures == 0) return kExitDone;
    const ErrorContext context{session.device, board, "cycle"};
    PrintMessage(session, "cycle: " + std::to_string(run.failures) + " of " + std::to_string(run.cycles) +
                              " cycles failed, the first: " + DescribeError(run.firstError, context));
    return kExitFailed;
}

}  // namespace ktmox::tool

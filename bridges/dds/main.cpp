// ktmoxpci-dds: the boards on DDS as ROS 2 topics (see ktmoxpci-dds(1)).
#include <dds/dds.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BoardBridge.h"
#include "Clock.h"
#include "Log.h"
#include "Options.h"
#include "StopSignal.h"
#include "ktmox.h"

namespace {

// Distinct codes let a calling script tell a failed run from a bad command line.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

using ktmox::dds::Log;

// Opens the device, checks the boards, joins DDS, sets up one bridge per board and then runs them
// all in one thread until a stop is requested. The order matters: the bridges are created on the
// participant and use the device handle in every period.
int Run(const ktmox::dds::Options& options) {
    ktmox_dev* dev = nullptr;
    const int opened = ktmox_open(options.device.empty() ? nullptr : options.device.c_str(), -1, &dev);
    if (opened != KTMOX_SUCCESS) {
        Log(std::string("cannot open the device: ") + ktmox_strerror(opened));
        return kExitFailed;
    }
    // Every board is checked before any bridge exists, so a missing one ends the start with no
    // watchdog armed.
    for (int32_t board : options.boards) {
        ktmox_board info{};
        if (ktmox_board_info(dev, board, &info) != KTMOX_SUCCESS) {
            Log("board " + std::to_string(board) + " is not present");
            ktmox_close(dev);
            return kExitFailed;
        }
    }
    const dds_entity_t participant = dds_create_participant(options.domain, nullptr, nullptr);
    // Cyclone DDS returns either a handle or a negative error code in the same value, which is why
    // the participant itself goes to dds_strretcode.
    if (participant < 0) {
        Log("cannot join DDS domain " + std::to_string(options.domain) + ": " + dds_strretcode(participant));
        ktmox_close(dev);
        return kExitFailed;
    }
    const ktmox::tool::StopOnSignal stop;
    std::vector<std::unique_ptr<ktmox::dds::BoardBridge>> bridges;
    const int64_t startNs = ktmox::tool::MonotonicNs();
    for (int32_t board : options.boards) {
        std::string error;
        auto bridge = ktmox::dds::BoardBridge::Create(participant, options.ns, board, options.commandTimeoutMs,
                                                      ktmox::dds::BoardBridge::WatchdogTimeoutUs(options.rateHz),
                                                      startNs, error);
        if (!bridge) {
            Log("board " + std::to_string(board) + ": " + error);
            dds_delete(participant);
            ktmox_close(dev);
            return kExitFailed;
        }
        // Two programs driving one board is a mistake, not a state to wait out.
        if (bridge->ArmWatchdog(dev, startNs) == KTMOX_E_WATCHDOG_BUSY) {
            Log("board " + std::to_string(board) + " is driven by another program: not started");
            // The refused board is not in the list yet, so Stop reaches only the boards started
            // before it and leaves the other program's outputs alone.
            for (auto& started : bridges) started->Stop(dev);
            bridges.clear();
            dds_delete(participant);
            ktmox_close(dev);
            return kExitFailed;
        }
        bridges.push_back(std::move(bridge));
    }
    Log("bridging " + std::to_string(bridges.size()) + " board(s) at " + std::to_string(options.rateHz) +
        " Hz on DDS domain " + std::to_string(options.domain) + ", namespace /" + options.ns);

    // The rate must be at least 1 here, or this divides by zero; 100 Hz gives 10,000,000 ns.
    const int64_t periodNs = ktmox::tool::kNsPerSecond / options.rateHz;
    int64_t next = startNs;
    while (!ktmox::tool::StopOnSignal::Requested()) {
        for (auto& bridge : bridges) bridge->RunPeriod(dev, ktmox::tool::MonotonicNs());
        // The deadline moves by a fixed step from the last deadline, not from the end of the work,
        // so the time a period takes does not add up as drift.
        next += periodNs;
        // With a 10 ms period and a deadline of 20 ms, reaching here at 25 ms keeps the schedule;
        // at 35 ms the deadline is more than one period behind and becomes 35 ms.
        const int64_t now = ktmox::tool::MonotonicNs();
        // After an overrun the next period starts now, not in a burst of catching up.
        if (next < now - periodNs) next = now;
        ktmox::tool::SleepUntil(next);
    }
    // Nobody drives the outputs once the bridge is gone.
    for (auto& bridge : bridges) {
        // Stop needs the open device handle, so it comes before ktmox_close.
        bridge->Stop(dev);
        Log("board " + std::to_string(bridge->Board()) + ": stopping, outputs in the safe state");
    }
    bridges.clear();
    dds_delete(participant);
    ktmox_close(dev);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = ktmox::dds::ParseOptions(argc, argv, std::getenv("ROS_DOMAIN_ID"));
    switch (parsed.outcome) {
    case ktmox::dds::ParseOutcome::Help:
        // Standard output is buffered, so a full disk may show only at the flush; both results are
        // checked before reporting success.
        return std::fputs(ktmox::dds::HelpText().c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? kExitFailed : 0;
    case ktmox::dds::ParseOutcome::Version:
        return std::fputs(ktmox::dds::VersionText().c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? kExitFailed : 0;
    case ktmox::dds::ParseOutcome::UsageError:
        std::fprintf(stderr, "ktmoxpci-dds: %s\nTry 'ktmoxpci-dds --help'.\n", parsed.error.c_str());
        return kExitUsage;
    case ktmox::dds::ParseOutcome::Run:
        break;
    }
    return Run(parsed.options);
}

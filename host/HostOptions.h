// The command line of ktmoxpcid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RequestSlot.h"

namespace ktmox::host {

enum class MachineSource { RealBus, DefaultSimulation, MachineFile };

struct HostOptions {
    MachineSource machine = MachineSource::RealBus;
    std::string machineFile;
    std::string sysfsRoot = "/sys";
    std::string devicePath;
    bool deviceGiven = false;  // --device on the command line (else devicePath is the default)
    std::string group;         // empty: "ktmoxpci" when it exists and the host may use it, else its own group
    std::string traceFile;     // empty: no trace
    // Request slots: microseconds a connection's thread spins for the next request
    // before it sleeps (0: never spins, -1: spins for ever).
    int64_t spinUs = proto::slot::kDefaultHostSpinUs;
    std::vector<std::string> command;  // run once the device is ready; empty: serve until a signal
    bool help = false;
    bool version = false;
};

// Exit statuses of the host itself (a command's own status is passed on as it is).
constexpr int kExitFailed = 1;     // the driver did not load, or the host could not go on (serving, its own output)
constexpr int kExitUsage = 2;       // bad option, bad machine file, bad device path, group or passed socket
constexpr int kExitDeviceBusy = 3;  // another host answers on the device path
constexpr int kExitCommandNotRun = 127;

// Short and long options (getopt_long: "-d PATH", "--device PATH", "--device=PATH",
// unambiguous abbreviations); "--" ends them and a command follows. False with a
// message in the standard form ("unrecognized option '--x'") or naming the option
// and the reason.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error);

std::string HostUsage();
std::string HostVersion();

}  // namespace ktmox::host

#include "HostOptions.h"

#include <cstring>

#include "DeviceProtocol.h"
#include "PciIds.h"

namespace ktmox::host {

namespace {

// "--name VALUE" or "--name=VALUE"; false (with error) when the value is missing.
bool TakeValue(const std::string& arg, const char* name, int argc, const char* const* argv, int& i,
               std::string& value, bool& matched, std::string& error) {
    const std::string option = name;
    matched = false;
    if (arg == option) {
        matched = true;
        if (i + 1 >= argc || std::strlen(argv[i + 1]) == 0) {
            error = option + ": missing value";
            return false;
        }
        value = argv[++i];
        return true;
    }
    if (arg.rfind(option + "=", 0) == 0) {
        matched = true;
        value = arg.substr(option.size() + 1);
        if (value.empty()) {
            error = option + ": missing value";
            return false;
        }
        return true;
    }
    return true;
}

}  // namespace

bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error) {
    options = HostOptions{};
    options.devicePath = proto::kDefaultDevicePath;
    bool simulate = false;
    bool sysfsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i) options.command.emplace_back(argv[i]);
            if (options.command.empty()) {
                error = "--: missing command";
                return false;
            }
            break;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        if (arg == "--simulate") {
            simulate = true;
            continue;
        }
        struct Valued {
            const char* name;
            std::string* value;
        };
        std::string sysfs;
        const Valued valued[] = {{"--machine", &options.machineFile}, {"--sysfs", &sysfs},
                                 {"--device", &options.devicePath},   {"--group", &options.group},
                                 {"--trace", &options.traceFile}};
        bool matched = false;
        for (const Valued& v : valued) {
            if (!TakeValue(arg, v.name, argc, argv, i, *v.value, matched, error)) return false;
            if (matched) break;
        }
        if (!sysfs.empty()) {
            options.sysfsRoot = sysfs;
            sysfsGiven = true;
        }
        if (!matched) {
            error = arg + ": unknown option";
            return false;
        }
    }
    if (options.help || options.version) return true;

    if (simulate && !options.machineFile.empty()) {
        error = "--simulate and --machine: choose one machine";
        return false;
    }
    if (simulate) options.machine = MachineSource::DefaultSimulation;
    if (!options.machineFile.empty()) options.machine = MachineSource::MachineFile;
    if (sysfsGiven && options.machine != MachineSource::RealBus) {
        error = "--sysfs: applies to the real bus only, not to a simulated machine";
        return false;
    }
    if (!options.traceFile.empty() && options.machine == MachineSource::RealBus) {
        error = "--trace: needs a simulated machine (--simulate or --machine)";
        return false;
    }
    if (options.devicePath.front() != '/') {
        error = "--device " + options.devicePath + ": must be an absolute path";
        return false;
    }
    return true;
}

std::string HostUsage() {
    return "Usage: ktmoxpcid [OPTIONS] [-- COMMAND [ARGS...]]\n"
           "Loads the KTMOXPCI board driver, serves its device socket in the foreground\n"
           "and unloads it on SIGTERM or SIGINT.\n"
           "\n"
           "Machine (one of):\n"
           "  --simulate        a simulated machine with one board\n"
           "  --machine FILE    a simulated machine described by a JSON machine file\n"
           "  (neither)         the real PCI bus through sysfs\n"
           "  --sysfs DIR       root of the sysfs tree for the real bus (default /sys)\n"
           "\n"
           "Device:\n"
           "  --device PATH     the device socket (default " +
           std::string(proto::kDefaultDevicePath) +
           ")\n"
           "  --group NAME      group of the socket file (default: ktmoxpci when that group\n"
           "                    exists, else the host's own); the file gets mode 0660\n"
           "  --trace FILE      simulated boards: write every port access to FILE\n"
           "\n"
           "  -- COMMAND ARGS   once the device is ready, run COMMAND with KTMOXPCI_DEVICE\n"
           "                    set to the device path; when it ends, unload and exit\n"
           "                    with its exit status\n"
           "  --help            show this help\n"
           "  --version         show the driver's version\n"
           "\n"
           "Exit status: 0 after SIGTERM or SIGINT (or the command's status), 1 when the\n"
           "driver does not load, 2 for bad options or a bad machine file, 3 when another\n"
           "host already serves the device path.\n";
}

std::string HostVersion() {
    return std::string("ktmoxpcid (") + kProductName + ") " + kDriverVersionText + "\n";
}

}  // namespace ktmox::host

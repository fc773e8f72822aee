/*
 * Turns an argument vector into a HostOptions, and builds the help and version texts as strings,
 * so the caller does the printing. ParseHostOptions first runs a getopt_long loop that stores
 * values and refuses malformed ones, then takes the command after "--", and last checks the
 * options against each other. OptionError reads the same option table as getopt_long to reword a
 * failure. The first problem ends the parse with false and a text in error, and options may then
 * be partly filled. getopt keeps its position in process globals, so two threads must not parse at
 * once.
 */
#include "HostOptions.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DeviceProtocol.h"
#include "PackageVersion.h"
#include "PciIds.h"

namespace ktmox::host {

namespace {

// Long-only values lie above 0xff, so in the switch they cannot equal the letter of a short
// option.
constexpr int kSysfsOption = 0x100;  // long only
constexpr int kSpinOption = 0x101;   // long only
constexpr long long kMaxSpinUs = 1000000;

// With a null third field getopt_long returns the fourth, so the long and short forms share a
// switch case. The zero entry at the end stops both getopt_long and the loop in OptionError.
constexpr option kLongOptions[] = {
    {"simulate", no_argument, nullptr, 's'}, {"machine", required_argument, nullptr, 'm'},
    {"sysfs", required_argument, nullptr, kSysfsOption}, {"device", required_argument, nullptr, 'd'},
    {"group", required_argument, nullptr, 'g'}, {"trace", required_argument, nullptr, 't'},
    {"spin-us", required_argument, nullptr, kSpinOption},
    {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// "+": options end at the first non-option; ":": a missing argument is told apart.
constexpr const char* kShortOptions = "+:sm:d:g:t:hV";

// The long option an element names ("--dev=x" -> "dev"), for messages.
std::string LongName(const char* element) {
    std::string name = element + 2;
    return name.substr(0, name.find('='));
}

// getopt's own wording, written here so that parsing prints nothing itself.
std::string OptionError(int result, const char* element, int shortOption) {
    const bool isLong = std::strncmp(element, "--", 2) == 0;
    if (result == ':') {
        if (isLong) return "option '--" + LongName(element) + "' requires an argument";
        return std::string("option requires an argument -- '") + static_cast<char>(shortOption) + "'";
    }
    // The letter comes from optopt because the element may be a cluster: in "-sx" the one at fault
    // is x.
    if (!isLong) return std::string("invalid option -- '") + static_cast<char>(shortOption) + "'";
    const std::string name = LongName(element);
    std::string matches;
    int count = 0;
    // getopt_long answers '?' for an ambiguous name, an unknown one and an unwanted value alike,
    // so the prefix matches are counted again. "--s" fits simulate, sysfs and spin-us and is
    // ambiguous; "--foo" fits none.
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        if (std::strncmp(o->name, name.c_str(), name.size()) == 0) {
            matches += std::string(" '--") + o->name + "'";
            ++count;
        }
    }
    if (count > 1) return "option '--" + name + "' is ambiguous; possibilities:" + matches;
    // A nonzero optopt means that the name was recognized and its value refused: "--help=x"
    // arrives here with 'h'.
    if (count == 1 && shortOption != 0) return "option '--" + name + "' doesn't allow an argument";
    return std::string("unrecognized option '") + element + "'";
}

}  // namespace

bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error) {
    options = HostOptions{};
    options.devicePath = proto::kDefaultDevicePath;
    bool simulate = false;
    bool sysfsGiven = false;
    // getopt_long takes char* const*; with "+" it reorders nothing.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
    args.push_back(nullptr);
    optind = 0;  // a fresh scan, also when called more than once
    opterr = 0;
    for (;;) {
        // Read before the call, which moves optind past the element and its argument. At the first
        // call optind is still 0 although the scan starts at args[1]. With "-d /x --help" the
        // elements are 1 and then 3.
        const int element = optind == 0 ? 1 : optind;  // the one this call reads
        const int result = getopt_long(argc, args.data(), kShortOptions, kLongOptions, nullptr);
        if (result == -1) break;
        if (result == '?' || result == ':') {
            error = OptionError(result, args[std::min(element, argc - 1)], optopt);
            return false;
        }
        // Later checks take an empty machineFile or traceFile as "not given" and call front() on
        // devicePath, so "--device=" or "-g ''" is refused here.
        if (optarg != nullptr && *optarg == '\0') {
            const std::string name = std::strncmp(args[element], "--", 2) == 0 ? "--" + LongName(args[element])
                                                                                  : std::string("-") + static_cast<char>(result);
            error = "option '" + name + "' requires a non-empty argument";
            return false;
        }
        switch (result) {
            case 's': simulate = true; break;
            case 'm': options.machineFile = optarg; break;
            case kSysfsOption:
                options.sysfsRoot = optarg;
                sysfsGiven = true;
                break;
            case 'd':
                options.devicePath = optarg;
                options.deviceGiven = true;
                break;
            case 'g': options.group = optarg; break;
            case 't': options.traceFile = optarg; break;
            case kSpinOption: {
                char* end = nullptr;
                errno = 0;
                const long long us = std::strtoll(optarg, &end, 10);
                // end must have reached the terminator, which refuses "50us", and errno catches
                // values that overflow long long. -1 and 1000000 (one second) are the limits and
                // both are accepted.
                if (*optarg == '\0' || *end != '\0' || errno != 0 || us < -1 || us > kMaxSpinUs) {
                    error = std::string("--spin-us ") + optarg + ": not -1, 0 or a number of microseconds up to " +
                            std::to_string(kMaxSpinUs);
                    return false;
                }
                options.spinUs = us;
                break;
            }
            case 'h': options.help = true; break;
            case 'V': options.version = true; break;
            default: break;
        }
    }
    // getopt_long steps over "--", so a command has it just before optind. In "-s foo" the element
    // before foo is "-s", and foo is refused.
    if (optind < argc) {
        if (std::strcmp(args[optind - 1], "--") != 0) {
            error = std::string("unexpected argument '") + args[optind] + "' (a command to run follows '--')";
            return false;
        }
        options.command.assign(args.begin() + optind, args.begin() + argc);
    } else if (optind > 1 && std::strcmp(args[optind - 1], "--") == 0) {
        error = "--: missing command";
        return false;
    }
    // Help and version win over the checks below, so "--help --simulate --machine=x" still
    // succeeds; a malformed option has already failed above.
    if (options.help || options.version) return true;

    if (simulate && !options.machineFile.empty()) {
        error = "--simulate and --machine: choose one machine";
        return false;
    }
    // Must come before the next two checks, which read options.machine. It stays RealBus when
    // neither option was given.
    if (simulate) options.machine = MachineSource::DefaultSimulation;
    if (!options.machineFile.empty()) options.machine = MachineSource::MachineFile;
    // sysfsRoot has a default, so its value cannot show whether the option was given. The flag
    // makes even "--simulate --sysfs=/sys" an error.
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
    // Caught here, before a directory is made for it and the driver is loaded.
    const std::string base = options.devicePath.substr(options.devicePath.rfind('/') + 1);
    // "/run/x/" leaves an empty base and "/run/.." leaves "..". The path starts with '/', so rfind
    // has found one.
    if (base.empty() || base == "." || base == "..") {
        error = "--device " + options.devicePath + ": names a directory, not the socket file";
        return false;
    }
    return true;
}

// The default path and spin time are inserted from the constants that the parser uses, so the help
// follows when they change.
std::string HostUsage() {
    return "Usage: ktmoxpcid [OPTIONS] [-- COMMAND [ARGS...]]\n"
           "Loads the KTMOXPCI board driver, serves its device socket in the foreground\n"
           "and unloads it on SIGTERM or SIGINT.\n"
           "\n"
           "Machine (one of):\n"
           "  -s, --simulate        a simulated machine with one board\n"
           "  -m, --machine=FILE    a simulated machine described by a JSON machine file\n"
           "      (neither)         the real PCI bus through sysfs\n"
           "      --sysfs=DIR       root of the sysfs tree for the real bus (default /sys)\n"
           "\n"
           "Device:\n"
           "  -d, --device=PATH     the device socket (default " +
           std::string(proto::kDefaultDevicePath) +
           ");\n"
           "                        with a socket passed by systemd, it names that socket\n"
           "  -g, --group=NAME      group of the socket file (default: ktmoxpci when that\n"
           "                        group exists and the host runs as root or a member of\n"
           "                        it, else the host's own); the file gets mode 0660\n"
           "  -t, --trace=FILE      simulated boards: write every port access to FILE\n"
           "      --spin-us=US      a client's request slot: spin US microseconds for its\n"
           "                        next request before sleeping (default " + std::to_string(proto::slot::kDefaultHostSpinUs) + "; 0: never\n"
           "                        spin; -1: spin for ever, on a CPU given to the host)\n"
           "\n"
           "  -- COMMAND ARGS       once the device is ready, run COMMAND with KTMOXPCI_DEVICE\n"
           "                        set to the device path; when it ends, unload and exit\n"
           "                        with its exit status\n"
           "  -h, --help            show this help\n"
           "  -V, --version         show the driver's version and the package's\n"
           "\n"
           "Under systemd (ktmoxpcid.socket), the host serves the socket it is passed and\n"
           "reports its readiness; see ktmoxpcid(8).\n"
           "\n"
           "Exit status: 0 after SIGTERM or SIGINT (or the command's status), 1 when the\n"
           "driver does not load or the host cannot go on serving, 2 for bad options, a bad\n"
           "machine file, device path or passed socket, 3 when another host already serves\n"
           "the device path, 127 when the command cannot be run.\n";
}

// The driver's own file version, then the version of the package it came in.
std::string HostVersion() {
    return std::string("ktmoxpcid (") + kProductName + ") " + kDriverVersionText + " (ktmoxpci " +
           KTMOX_PACKAGE_VERSION + ")\n";
}

}  // namespace ktmox::host

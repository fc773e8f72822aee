/*
 * Turns the command line and the text of ROS_DOMAIN_ID into a ParseResult: settings to run with, a
 * request for help or version, or a usage error with its message. Nothing is printed here and the
 * process is not ended; the caller acts on the outcome. The environment is applied first, so
 * --domain overrides it, and the arguments are then taken from left to right until the first one
 * that settles the outcome. The texts for help and version are built here too.
 */
#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "ktmox.h"

#ifndef KTMOXPCI_DDS_VERSION
#define KTMOXPCI_DDS_VERSION "0"
#endif

namespace ktmox::dds {

namespace {

// A whole decimal number within [low, high]; nothing else (no sign games, no trailing text).
bool ParseNumber(std::string_view text, long low, long high, long& value) {
    // The length limit keeps the input short, and errno catches a value too large for long.
    // Leading zeros pass, so "007" is 7, while "+7", "-1" and " 7" are refused. On failure value
    // is left untouched.
    if (text.empty() || text.size() > 12) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    // strtol needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    errno = 0;
    const long parsed = std::strtol(copy.c_str(), nullptr, 10);
    if (errno != 0 || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// ROS 2 name rules for a namespace: segments of letters, digits and underscores,
// none starting with a digit, joined by single slashes.
bool ValidNamespace(std::string_view ns) {
    if (ns.empty() || ns.front() == '/' || ns.back() == '/') return false;
    // True at the start and after each slash. In "a//b" the second slash finds it still true and
    // is refused; "lab/2nd" fails at the 2, and "lab/cell_2" passes.
    bool segmentStart = true;
    for (char c : ns) {
        if (c == '/') {
            if (segmentStart) return false;
            segmentStart = true;
            continue;
        }
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) return false;
        if (segmentStart && digit) return false;
        segmentStart = false;
    }
    return true;
}

// Starts from a fresh result, so options parsed before the error are not handed on.
ParseResult Usage(std::string error) {
    ParseResult result;
    result.outcome = ParseOutcome::UsageError;
    result.error = std::move(error);
    return result;
}

}  // namespace

ParseResult ParseOptions(int argc, const char* const* argv, const char* domainEnv) {
    ParseResult result;
    Options& options = result.options;
    // An empty variable counts as unset. A bad value ends the parse before any argument is looked
    // at, so even --help or a valid --domain does not get past it.
    if (domainEnv != nullptr && *domainEnv != '\0') {
        long domain = 0;
        if (!ParseNumber(domainEnv, 0, kDomainMax, domain)) {
            return Usage("ROS_DOMAIN_ID must be a domain id 0.." + std::to_string(kDomainMax) + ", not '" +
                         domainEnv + "'");
        }
        options.domain = static_cast<uint32_t>(domain);
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Takes effect at once: later arguments are not checked, but an error in an earlier one
        // has already been returned.
        if (arg == "--help" || arg == "-h") {
            result.outcome = ParseOutcome::Help;
            return result;
        }
        if (arg == "--version") {
            result.outcome = ParseOutcome::Version;
            return result;
        }
        std::string_view name = arg;
        std::string_view value;
        bool hasValue = false;
        // Splits at the first '=' only, so "--device=/run/a=b" gives the path "/run/a=b". hasValue
        // tells an empty value, as in "--board=", from a missing one.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        static constexpr std::string_view kTakesValue[] = {"--board", "--rate", "--domain", "--namespace", "--device",
                                                           "--command-timeout-ms"};
        // Checked before a value is fetched, so an unknown last argument is reported as unknown
        // and not as lacking a value. It also limits the names that reach the chain below: its
        // final else can only be --command-timeout-ms, and a new name added to this table needs
        // its own branch there.
        if (std::find(std::begin(kTakesValue), std::end(kTakesValue), name) == std::end(kTakesValue)) {
            return Usage("unknown option '" + std::string(arg) + "'");
        }
        if (!hasValue) {
            if (i + 1 >= argc) return Usage(std::string(name) + " needs a value");
            // The next argument is taken whatever it looks like: "--device --rate" makes "--rate"
            // the path. The increment keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        long number = 0;
        if (name == "--board") {
            if (!ParseNumber(value, 0, KTMOX_MAX_BOARDS - 1, number)) {
                return Usage("--board takes a board index 0.." + std::to_string(KTMOX_MAX_BOARDS - 1) + ", not '" +
                             std::string(value) + "'");
            }
            const auto board = static_cast<int32_t>(number);
            // Compared as numbers, so "--board 1 --board 01" counts as a repeat. For the other
            // options a repeat is allowed and the last value wins.
            if (std::find(options.boards.begin(), options.boards.end(), board) != options.boards.end()) {
                return Usage("--board " + std::to_string(board) + " given twice");
            }
            options.boards.push_back(board);
        } else if (name == "--rate") {
            if (!ParseNumber(value, kRateMin, kRateMax, number)) {
                return Usage("--rate takes " + std::to_string(kRateMin) + ".." + std::to_string(kRateMax) +
                             " Hz, not '" + std::string(value) + "'");
            }
            options.rateHz = static_cast<int>(number);
        } else if (name == "--domain") {
            if (!ParseNumber(value, 0, kDomainMax, number)) {
                return Usage("--domain takes a domain id 0.." + std::to_string(kDomainMax) + ", not '" +
                             std::string(value) + "'");
            }
            options.domain = static_cast<uint32_t>(number);
        } else if (name == "--namespace") {
            if (!ValidNamespace(value)) {
                return Usage("--namespace takes a ROS 2 name (letters, digits, '_', segments joined by '/'), not '" +
                             std::string(value) + "'");
            }
            options.ns = value;
        } else if (name == "--device") {
            if (value.empty()) return Usage("--device needs a path");
            options.device = value;
        } else {
            if (!ParseNumber(value, 0, kCommandTimeoutMaxMs, number)) {
                return Usage("--command-timeout-ms takes 0.." + std::to_string(kCommandTimeoutMaxMs) +
                             " (0 = never), not '" + std::string(value) + "'");
            }
            options.commandTimeoutMs = static_cast<int>(number);
        }
    }
    // Added only after the loop, so that "--board 2" means board 2 alone and not 0 and 2.
    if (options.boards.empty()) options.boards.push_back(0);
    result.outcome = ParseOutcome::Run;
    return result;
}

// The ranges and defaults in this text are typed in, not built from the constants that
// ParseOptions checks against, so a change to one needs the same change in the other.
std::string HelpText() {
    return "Usage: ktmoxpci-dds [OPTION]...\n"
           "Publishes the KTMOXPCI boards on DDS as ROS 2 topics and takes commands from them.\n"
           "\n"
           "  --board N               a board to bridge, 0..3 (repeatable; default 0)\n"
           "  --rate HZ               periods per second, 1..1000 (default 100)\n"
           "  --domain ID             the DDS domain, 0..232 (default $ROS_DOMAIN_ID, else 0)\n"
           "  --namespace NAME        the ROS 2 namespace of the topics (default ktmoxpci)\n"
           "  --device PATH           the driver host's device socket\n"
           "                          (default $KTMOXPCI_DEVICE, else /run/ktmoxpci/KTMOXPCI)\n"
           "  --command-timeout-ms N  outputs to the safe state when no da_cmd has come for\n"
           "                          N ms (default 500; 0 = never)\n"
           "  --help                  this text\n"
           "  --version               the program's and the library's versions\n"
           "\n"
           "Topics of board B (on the wire with the prefix rt/):\n"
           "  /NAMESPACE/bB/encoders  sensor_msgs/JointState         published\n"
           "  /NAMESPACE/bB/ad        std_msgs/Float64MultiArray     published, 16 volts\n"
           "  /NAMESPACE/bB/din       std_msgs/UInt16MultiArray      published, 4 port words\n"
           "  /NAMESPACE/bB/da_cmd    std_msgs/Float64MultiArray     16 volts\n"
           "  /NAMESPACE/bB/dout_cmd  std_msgs/UInt16MultiArray      4 port words\n"
           "  /NAMESPACE/bB/pwm_cmd   std_msgs/Float64MultiArray     16 duties 0..1, negative: stop\n"
           "\n"
           "Exit status: 0 stopped by SIGTERM/SIGINT, 1 failed, 2 bad usage.\n";
}

// The first version is fixed when the program is built; the second is asked from the library at
// run time.
std::string VersionText() {
    return std::string("ktmoxpci-dds ") + KTMOXPCI_DDS_VERSION + "\nlibktmox " + ktmox_version() + "\n";
}

}  // namespace ktmox::dds

// The command line as one record: which command, its arguments, the options.
// Parsing only reads the tables of CommandTable.h; it sends nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CommandTable.h"

namespace ktmox::tool {

struct Invocation {
    // What to do besides running a command.
    bool help = false;
    bool version = false;
    const Command* command = nullptr;  // nullptr with help: the overview
    const Group* group = nullptr;      // the group named, for its help

    // Arguments of the command, as its ArgSpecs give them.
    int32_t index = 0;   // channel, port or bit; KTMOX_ALL for "all"
    int32_t value = 0;   // the command's value or flag (0/1)
    std::vector<const Readable*> readables;  // watch

    // Options.
    uint32_t given = 0;  // the Option bits that appeared
    std::string device;  // --device, empty when not given
    int32_t timeoutMs = -1;  // -1: the library's default
    int64_t timeoutUs = -1;  // each request's, when given; -1: as timeoutMs
    int32_t board = 0;
    bool json = false;
    bool raw = false;
    int32_t intervalMs = 100;
    int64_t count = 0;  // 0: the command's default
    int32_t periodUs = 1000;
    bool single = false;
    int32_t cpu = -1;   // -1: not pinned
    int32_t fifo = 0;   // 0: normal scheduling
    int32_t watchdogUs = 0;  // 0: the cycle does not arm the watchdog
};

struct ParseResult {
    bool ok = false;
    Invocation invocation;
    std::string error;       // the one-line cause of bad usage
    std::string helpTopic;   // what "Try 'ktmoxpci ... --help'" names
};

ParseResult ParseCommandLine(const std::vector<std::string>& args);

// A number as the tool takes it: decimal or 0x hex, optionally negative; the whole
// text must be the number. Empty on anything else (and on overflow).
std::optional<int64_t> ParseNumber(const std::string& text);

}  // namespace ktmox::tool

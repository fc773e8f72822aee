// The tool's vocabulary as tables: the options, the board functions that can be
// read, the command groups and the subcommands. The parser, the help texts and
// the dispatcher all walk these tables; nothing else lists a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ktmox::tool {

// Every option the tool knows, as bits so that a command can name the ones it takes.
enum Option : uint32_t {
    kOptHelp = 1u << 0,
    kOptVersion = 1u << 1,
    kOptDevice = 1u << 2,
    kOptTimeout = 1u << 3,
    kOptBoard = 1u << 4,
    kOptJson = 1u << 5,
    kOptRaw = 1u << 6,
    kOptInterval = 1u << 7,
    kOptCount = 1u << 8,
    kOptPeriod = 1u << 9,
    kOptSingle = 1u << 10,
    kOptCpu = 1u << 11,
    kOptFifo = 1u << 12,
    kOptTimeoutUs = 1u << 13,
    kOptWatchdog = 1u << 14,
};

// Options every command takes.
constexpr uint32_t kGlobalOptions = kOptHelp | kOptVersion | kOptDevice | kOptTimeout | kOptTimeoutUs | kOptBoard | kOptJson;

struct OptionSpec {
    Option id;
    const char* name;       // without the leading "--"
    char shortName;         // 0 when there is none
    const char* valueName;  // nullptr for a switch
    int64_t min;            // the value's range, for valued options
    int64_t max;
    const char* help;
};

std::span<const OptionSpec> Options();
const OptionSpec* FindOption(std::string_view name);
const OptionSpec* FindShortOption(char name);

// A board function whose values can be read: by `read`, by `watch` and by `cycle`.
enum class ValueFormat : uint8_t { Decimal, Hex16 };

struct Readable {
    const char* name;    // "ad", the group and the JSON key
    int32_t op;          // KTMOX_OP_* of one reading
    int32_t rawOp;       // the same as a 12-bit code (--raw), 0 when there is none
    int32_t count;       // channels or ports
    const char* unit;    // "channel" or "port"
    ValueFormat format;  // how text output shows a value
};

std::span<const Readable> Readables();
const Readable* FindReadable(std::string_view name);

// What a positional argument is.
enum class ArgKind : uint8_t {
    None,
    Index,       // a channel, port or bit: 0 .. limit - 1
    IndexOrAll,  // the same, or "all"
    Value,       // a number in [min, max] (with --raw: [rawMin, rawMax])
    Flag,        // on or off
    Readables,   // zero or more names of readable functions (watch)
};

struct ArgSpec {
    ArgKind kind = ArgKind::None;
    const char* name = nullptr;  // as the usage line shows it: "CH", "VALUE"
    const char* noun = nullptr;  // as a message names it: "channel", "value"
    int32_t min = 0;             // Index: 0 .. max; Value: min .. max
    int32_t max = 0;
    int32_t rawMin = 0;
    int32_t rawMax = 0;
};

// How a command is carried out.
enum class Action : uint8_t {
    Info,   // the board table
    Read,   // read one channel or all of a readable function, one list
    Write,  // one board command
    Watch,  // repeated reads
    Cycle,  // the servo frame meter
    WatchdogStatus,  // the board's watchdog state
    WatchdogClear,   // clear its bitten latch
};

constexpr size_t kMaxArgs = 2;

struct Command {
    const char* group;  // "enc", or nullptr for a command of its own ("info")
    const char* name;   // "read"
    ArgSpec args[kMaxArgs];
    uint32_t options;  // beyond kGlobalOptions
    Action action;
    int32_t op;     // KTMOX_OP_* for Write; for Read the readable's op
    int32_t rawOp;  // with --raw, 0 when --raw does not apply
    const char* readable;  // Read: the readable function
    const char* summary;   // one line for the lists of commands
    const char* details;   // more for the command's own --help, or nullptr
};

std::span<const Command> Commands();

struct Group {
    const char* name;
    const char* summary;
};

std::span<const Group> Groups();
const Group* FindGroup(std::string_view name);

// The command's words as typed: "enc read", "info".
std::string CommandPath(const Command& command);

}  // namespace ktmox::tool

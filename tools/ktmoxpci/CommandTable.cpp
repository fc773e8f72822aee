/*
 * Keeps options, readable functions, command groups and subcommands in constant arrays, and hands
 * them out as spans or through linear lookups by name. The rows refer to one another by plain
 * strings: a command names its group and its readable, and the matching rows sit in the other two
 * arrays, so a rename has to be made in each place. Argument ranges are built from the library's
 * limits by two small helpers before the command rows use them. Nothing here is modified at run
 * time, so spans and row pointers stay valid for the whole program and calls need no particular
 * order.
 */
#include "CommandTable.h"

#include <sched.h>

#include <iterator>

#include "ktmox.h"

namespace ktmox::tool {

namespace {

constexpr int64_t kMaxMilliseconds = 3600 * 1000;  // an hour: longer is a typing error
// RunCycles reserves two int64_t per cycle before its loop starts, so this maximum already means
// 10,000,000 * 8 * 2 = 160 MB.
constexpr int64_t kMaxCount = 10'000'000;          // samples kept in memory by cycle
// Ten seconds. It fits the int32_t periodUs, but the same span in nanoseconds does not, which is
// why RunCycle widens to int64_t before it multiplies.
constexpr int64_t kMaxPeriodUs = 10'000'000;
// The top of Linux's SCHED_FIFO range, 1..99.
constexpr int64_t kMaxFifoPriority = 99;
// Equal to INT32_MAX * 1000, so it needs 64 bits all the way through; Invocation::timeoutUs is an
// int64_t for that reason.
constexpr int64_t kMaxTimeoutUs = 2'147'483'647'000;

// A null valueName marks a switch, whose 0, 0 range means nothing; the same holds for --device,
// whose value is a path. Both bounds are inclusive, hence the "- 1" on the board and CPU rows.
// --count and --fifo start at 1 because 0 in Invocation already means "the command's default" and
// "normal scheduling". Defaults quoted in the help texts, such as 100 ms and 1000 us, are copies
// of Invocation's initial values and have to be changed together with them.
constexpr OptionSpec kOptions[] = {
    {kOptHelp, "help", 'h', nullptr, 0, 0, "show help for the command and exit"},
    {kOptVersion, "version", 0, nullptr, 0, 0, "show the tool's and the library's version and exit"},
    {kOptDevice, "device", 0, "PATH", 0, 0, "the device socket (default $KTMOXPCI_DEVICE, else /run/ktmoxpci/KTMOXPCI)"},
    {kOptTimeout, "timeout", 0, "MS", 0, kMaxMilliseconds,
     "wait at most MS ms for the host (0: for ever; default $KTMOXPCI_TIMEOUT_MS, else 2000)"},
    {kOptTimeoutUs, "timeout-us", 0, "US", 0, kMaxTimeoutUs,
     "each request waits at most US microseconds for the host (0: for ever; overrides --timeout for requests)"},
    {kOptBoard, "board", 0, "N", 0, KTMOX_MAX_BOARDS - 1, "the board index (default 0)"},
    {kOptJson, "json", 0, nullptr, 0, 0, "print JSON instead of text"},
    {kOptRaw, "raw", 0, nullptr, 0, 0, "analog values as 12-bit codes 0..4095 instead of counts -2048..2047"},
    {kOptInterval, "interval", 0, "MS", 0, kMaxMilliseconds, "time between samples (default 100)"},
    {kOptCount, "count", 0, "N", 1, kMaxCount, "stop after N samples or cycles"},
    {kOptPeriod, "period-us", 0, "P", 0, kMaxPeriodUs, "cycle period in microseconds (default 1000; 0: back to back)"},
    {kOptSingle, "single", 0, nullptr, 0, 0, "48 single calls per cycle instead of one command list"},
    {kOptCpu, "cpu", 0, "C", 0, CPU_SETSIZE - 1, "run on CPU C only"},
    {kOptFifo, "fifo", 0, "PRIO", 1, kMaxFifoPriority, "run with real-time priority PRIO (SCHED_FIFO)"},
    {kOptWatchdog, "watchdog-us", 0, "US", KTMOX_WATCHDOG_MIN_US, KTMOX_WATCHDOG_MAX_US,
     "arm the board's watchdog with a time-out of US us for the run (disarmed at its end)"},
};

// Read commands refer to these rows by name, and the compiler does not check that the strings
// agree. A rawOp of 0 says there is no 12-bit form, which is why "enc read" and "pio read" do not
// list kOptRaw while the ad and da reads do.
constexpr Readable kReadables[] = {
    {"ad", KTMOX_OP_AD_READ, KTMOX_OP_AD_READ_RAW, KTMOX_CHANNELS, "channel", ValueFormat::Decimal},
    {"da", KTMOX_OP_DA_READ_BACK, KTMOX_OP_DA_READ_BACK_RAW, KTMOX_CHANNELS, "channel", ValueFormat::Decimal},
    {"enc", KTMOX_OP_ENC_READ, 0, KTMOX_CHANNELS, "channel", ValueFormat::Decimal},
    {"pio", KTMOX_OP_PIO_READ, 0, KTMOX_PIO_PORTS, "port", ValueFormat::Hex16},
};

// Every group string used in kCommands needs a row here, or FindGroup returns nullptr for it.
// Commands with a null group, such as "info" and "cycle", have none.
constexpr Group kGroups[] = {
    {"ad", "analog inputs (A/D)"},
    {"da", "analog outputs (D/A)"},
    {"enc", "encoder counters"},
    {"pio", "digital inputs and outputs"},
    {"pwm", "PWM outputs"},
    {"int", "external interrupt inputs"},
    {"watchdog", "the board's watchdog"},
};

// ArgSpec::max is inclusive, so these limits are the counts less one: 16 channels give 0..15.
constexpr int32_t kLastChannel = KTMOX_CHANNELS - 1;
constexpr int32_t kLastPort = KTMOX_PIO_PORTS - 1;
constexpr int32_t kLastBit = KTMOX_PIO_BITS - 1;
constexpr int32_t kLastInput = KTMOX_INT_CHANNELS - 1;
constexpr int32_t kMaxEncoderMode = 3;
constexpr int32_t kMaxByte = 0xFF;
constexpr int32_t kMaxWord = 0xFFFF;

// The raw pair stays 0, 0 because --raw changes the range of Value arguments, not of an index.
constexpr ArgSpec Channels(const char* name, const char* noun, int32_t last) {
    return {ArgKind::IndexOrAll, name, noun, 0, last, 0, 0};
}
// Repeats the range as the raw range, so it suits values that --raw leaves alone. The VALUE of "da
// write" has two different ranges and is therefore spelled out in its row.
constexpr ArgSpec Number(const char* name, const char* noun, int32_t min, int32_t max) {
    return {ArgKind::Value, name, noun, min, max, min, max};
}
constexpr ArgSpec kChannel = Channels("CH", "channel", kLastChannel);
constexpr ArgSpec kOnOff = {ArgKind::Flag, "on|off", "flag", 0, 1, 0, 1};
// Fills the unused places in Command::args; its kind is ArgKind::None through the default
// initializer. Real arguments come first, so "zpole" is {kOnOff, kNone}.
constexpr ArgSpec kNone = {};

// Fields are positional: group, name, args, options, action, op, rawOp, readable, summary,
// details. Write rows carry their operation themselves; Read rows leave op and rawOp at 0 and name
// a kReadables row that holds them. The options field lists what goes beyond kGlobalOptions. For
// "da write" the two ranges are the same scale shifted by 2048: count -2048 is code 0, and count 0
// is code 2048. The cycle details quote defaults that live elsewhere, in kDefaultCycles and
// Invocation::periodUs.
constexpr Command kCommands[] = {
    {nullptr, "info", {kNone, kNone}, 0, Action::Info, 0, 0, nullptr,
     "show the boards found, the library and the driver version",
     "The device reports neither the PCI bus nor the slot of a board: they show as \"-\" (null in JSON)."},

    {"ad", "read", {kChannel, kNone}, kOptRaw, Action::Read, 0, 0, "ad", "read A/D channel CH or all 16",
     "Values are signed counts -2048..2047 (code - 2048), or codes 0..4095 with --raw."},

    {"da", "write", {kChannel, {ArgKind::Value, "VALUE", "value", KTMOX_AD_MIN, KTMOX_AD_MAX, 0, KTMOX_CODE_MAX}}, kOptRaw,
     Action::Write, KTMOX_OP_DA_WRITE, KTMOX_OP_DA_WRITE_RAW, nullptr, "set D/A channel CH (or all) to VALUE",
     "VALUE is a signed count -2048..2047 (0 is mid-scale), or a code 0..4095 with --raw."},
    {"da", "read", {kChannel, kNone}, kOptRaw, Action::Read, 0, 0, "da", "read back what D/A channel CH (or all) holds",
     nullptr},

    {"enc", "read", {kChannel, kNone}, 0, Action::Read, 0, 0, "enc", "read encoder CH or all 16 (24-bit counts)",
     nullptr},
    {"enc", "clear", {kChannel, kNone}, 0, Action::Write, KTMOX_OP_ENC_CLEAR, 0, nullptr, "set encoder CH (or all) to 0",
     nullptr},
    {"enc", "start", {kChannel, kNone}, 0, Action::Write, KTMOX_OP_ENC_START, 0, nullptr,
     "start counting on encoder CH (or all)", nullptr},
    {"enc", "stop", {kChannel, kNone}, 0, Action::Write, KTMOX_OP_ENC_STOP, 0, nullptr,
     "stop counting on encoder CH (or all)", nullptr},
    {"enc", "load", {kChannel, Number("VALUE", "value", 0, KTMOX_ENC_MAX)}, 0, Action::Write, KTMOX_OP_ENC_LOAD, 0, nullptr,
     "load encoder CH (or all) with VALUE (0..0xFFFFFF)", nullptr},
    {"enc", "mode", {kChannel, Number("MODE", "mode", 0, kMaxEncoderMode)}, 0, Action::Write, KTMOX_OP_ENC_MODE, 0, nullptr,
     "set the counting mode (0..3) of encoder CH (or all)", nullptr},
    {"enc", "zphase", {kChannel, kOnOff}, 0, Action::Write, KTMOX_OP_ENC_ZPHASE, 0, nullptr,
     "enable or disable the Z phase of encoder CH (or all)", nullptr},
    {"enc", "zpole", {kOnOff, kNone}, 0, Action::Write, KTMOX_OP_ENC_ZPOLE, 0, nullptr, "set or clear the board's Z pole",
     nullptr},

    {"pio", "read", {Channels("PORT", "port", kLastPort), kNone}, 0, Action::Read, 0, 0, "pio",
     "read the 16 inputs of port PORT (0..3) or of all 4", nullptr},
    {"pio", "write", {Channels("PORT", "port", kLastPort), Number("VALUE", "value", 0, kMaxWord)}, 0, Action::Write, KTMOX_OP_PIO_WRITE,
     0, nullptr, "set the 16 outputs of port PORT (or all) to VALUE (0..0xFFFF)", nullptr},
    {"pio", "set", {Channels("BIT", "bit", kLastBit), kNone}, 0, Action::Write, KTMOX_OP_PIO_SET, 0, nullptr,
     "set output bit BIT (0..63, or all)", nullptr},
    {"pio", "clear", {Channels("BIT", "bit", kLastBit), kNone}, 0, Action::Write, KTMOX_OP_PIO_CLEAR, 0, nullptr,
     "clear output bit BIT (0..63, or all)", nullptr},

    {"pwm", "start", {kChannel, kNone}, 0, Action::Write, KTMOX_OP_PWM_START, 0, nullptr, "start PWM channel CH (or all)",
     nullptr},
    {"pwm", "stop", {kChannel, kNone}, 0, Action::Write, KTMOX_OP_PWM_STOP, 0, nullptr, "stop PWM channel CH (or all)",
     nullptr},
    {"pwm", "clock", {kChannel, Number("DIV", "divisor", 0, kMaxByte)}, 0, Action::Write, KTMOX_OP_PWM_CLOCK, 0, nullptr,
     "set the clock divisor (0..255) of PWM channel CH (or all)", nullptr},
    {"pwm", "duty", {kChannel, Number("DUTY", "duty", 0, kMaxByte)}, 0, Action::Write, KTMOX_OP_PWM_DUTY, 0, nullptr,
     "set the duty (0..255) of PWM channel CH (or all)", nullptr},

    {"int", "enable", {Channels("CH", "input", kLastInput), kNone}, 0, Action::Write, KTMOX_OP_INT_ENABLE, 0, nullptr,
     "enable interrupt input CH (0..3, or all)", nullptr},
    {"int", "disable", {Channels("CH", "input", kLastInput), kNone}, 0, Action::Write, KTMOX_OP_INT_DISABLE, 0, nullptr,
     "disable interrupt input CH (0..3, or all)", nullptr},
    {"int", "edge", {Channels("CH", "input", kLastInput), kOnOff}, 0, Action::Write, KTMOX_OP_INT_EDGE, 0, nullptr,
     "edge (on) or level (off) mode of interrupt input CH (or all)", nullptr},
    {"int", "polarity", {Channels("CH", "input", kLastInput), kOnOff}, 0, Action::Write, KTMOX_OP_INT_POLARITY, 0, nullptr,
     "set or clear the polarity of interrupt input CH (or all)", nullptr},

    {nullptr, "reset", {kNone, kNone}, 0, Action::Write, KTMOX_OP_BOARD_RESET, 0, nullptr,
     "put every function of the board into its idle state",
     "D/A outputs go to mid-scale, PWM and encoders stop, the outputs go to 0, interrupts are disabled."},

    {nullptr, "watch", {{ArgKind::Readables, "[ad|da|enc|pio ...]", "function"}, kNone}, kOptInterval | kOptCount | kOptRaw,
     Action::Watch, 0, 0, nullptr, "read functions repeatedly, one timestamped sample per line",
     "Without names it watches ad, enc and pio. Each sample is one command list. On a terminal the\n"
     "sample is redrawn in place; Ctrl-C ends the watch (exit 0)."},

    {"watchdog", "status", {kNone, kNone}, 0, Action::WatchdogStatus, 0, 0, nullptr,
     "show whether the board's watchdog is armed, by whom, and whether it bit",
     "A board whose watchdog bit refuses every command that drives an output (D/A, PWM start, duty\n"
     "and clock, PIO writes, reset) until a client clears it; reads still work."},
    {"watchdog", "clear", {kNone, kNone}, 0, Action::WatchdogClear, 0, 0, nullptr,
     "clear the bitten latch, so the board's outputs may be driven again",
     "The outputs stay in the safe state the bite left them in until something drives them."},

    {nullptr, "cycle", {kNone, kNone}, kOptPeriod | kOptCount | kOptSingle | kOptCpu | kOptFifo | kOptWatchdog,
     Action::Cycle, 0, 0,
     nullptr, "run the servo frame at a period and report its timing",
     "Each cycle reads the 16 encoders and the 16 A/D inputs and writes the 16 D/A outputs, as one\n"
     "command list (or, with --single, as 48 single calls). The D/A outputs get the values they\n"
     "held before the run, so the meter moves nothing. Cycles start on a fixed grid of P us\n"
     "(clock_nanosleep on CLOCK_MONOTONIC); the report gives the work time per cycle, the wake-up\n"
     "lateness, the overruns (cycles that ended after the next one was due) and the failures.\n"
     "With --watchdog-us the board's watchdog is armed for the run: every cycle feeds it, and a\n"
     "cycle later than US us puts the board in its safe state (the run then fails).\n"
     "Default: 10000 cycles of 1000 us."},
};

}  // namespace

std::span<const OptionSpec> Options() { return kOptions; }

// Takes the name without its dashes and needs an exact match: "json" finds its row, "--json" and
// "js" give nullptr.
const OptionSpec* FindOption(std::string_view name) {
    // Iterating by reference matters, as the address returned must be that of the table row and
    // not of a loop copy.
    for (const OptionSpec& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

const OptionSpec* FindShortOption(char name) {
    for (const OptionSpec& option : kOptions) {
        // Rows without a short form hold 0, so without the first test a NUL character would match
        // "version", the first such row.
        if (option.shortName != 0 && option.shortName == name) return &option;
    }
    return nullptr;
}

std::span<const Readable> Readables() { return kReadables; }

// Returns nullptr for an unknown name, and also for a group that has no readable values, such as
// "pwm".
const Readable* FindReadable(std::string_view name) {
    for (const Readable& readable : kReadables) {
        if (name == readable.name) return &readable;
    }
    return nullptr;
}

// There is no lookup by name alone because names repeat: "read" occurs under ad, da, enc and pio.
// A search has to compare group and name, and check group for nullptr before treating it as text.
std::span<const Command> Commands() { return kCommands; }

std::span<const Group> Groups() { return kGroups; }

// A nullptr result does not mean the word is unknown, since it may be a command without a group,
// such as "reset".
const Group* FindGroup(std::string_view name) {
    for (const Group& group : kGroups) {
        if (name == group.name) return &group;
    }
    return nullptr;
}

std::string CommandPath(const Command& command) {
    // The null test comes first because a std::string must not be built from a null pointer.
    // Converting the group to std::string makes the + signs join text: "enc" and "read" give "enc
    // read", while a null group and "info" give "info".
    return command.group != nullptr ? std::string(command.group) + " " + command.name : std::string(command.name);
}

}  // namespace ktmox::tool

/*
 * Turns the words of a command line into an Invocation, or into an error text with the help topic
 * that fits it. ParseCommandLine has the words split into options and plain words, applies the
 * options, finds the command in the table and then checks its arguments. The order matters: --raw
 * must be known before a value is checked against its range, and --help and --version return
 * before the arguments are looked at. Helpers report failure through a false result or an error
 * string, which the parser passes on with the deepest topic known.
 */
#include "CommandLine.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "ktmox.h"

namespace ktmox::tool {

namespace {

// The pointer refers to the option's description and does not own it. The value stays empty for an
// option that takes none.
struct GivenOption {
    const OptionSpec* option;
    std::string value;
};

// When error is set, options and words hold just what came before the offending word.
struct Split {
    std::vector<GivenOption> options;
    std::vector<std::string> words;
    std::string error;
};

// "-1000" is a value, not an option: negative numbers are plain arguments.
bool LooksLikeOption(const std::string& arg) {
    // A lone "-" is a plain word because of the size test, and "--" does count as an option, so
    // SplitArguments must catch it. The cast keeps isdigit defined for characters with a negative
    // code.
    return arg.size() > 1 && arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1])) == 0;
}

// Options may stand anywhere; "--" ends them.
Split SplitArguments(const std::vector<std::string>& args) {
    Split split;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || !LooksLikeOption(arg)) {
            split.words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* option = nullptr;
        std::string shown;
        std::optional<std::string> inlineValue;
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            // Without "=" the position is npos and the whole word is taken. "--board=3" gives
            // "--board" and the value "3"; only the first "=" separates, so a value may contain
            // more of them.
            shown = arg.substr(0, equals);
            option = FindOption(std::string_view(shown).substr(2));
            if (equals != std::string::npos) inlineValue = arg.substr(equals + 1);
        } else {
            shown = arg;
            // Short options are exactly one letter: they cannot be bundled, and a value for one
            // has to be the next word.
            option = arg.size() == 2 ? FindShortOption(arg[1]) : nullptr;
        }
        if (option == nullptr) {
            split.error = "unknown option " + shown;
            return split;
        }
        GivenOption given{option, {}};
        if (option->valueName == nullptr) {
            if (inlineValue) {
                split.error = shown + " takes no value";
                return split;
            }
        } else if (inlineValue) {
            given.value = *inlineValue;
        } else if (i + 1 < args.size()) {
            // The next word is the value whatever it looks like. "--timeout -1" therefore reaches
            // the range check and is not taken for a missing value.
            given.value = args[++i];
        } else {
            split.error = shown + ": missing " + option->valueName;
            return split;
        }
        split.options.push_back(given);
    }
    return split;
}

std::string RangeText(int64_t min, int64_t max) {
    // Bit patterns read better in hex.
    const bool hex = max >= 0xFFFF && ((max + 1) & max) == 0;
    char text[64];
    std::snprintf(text, sizeof text, hex ? "%lld..0x%llX" : "%lld..%lld", static_cast<long long>(min),
                  static_cast<long long>(max));
    return text;
}

// out is written only on success. The error repeats the text as typed, so a number given in hex is
// shown in hex.
bool TakeNumber(const std::string& what, const std::string& text, int64_t min, int64_t max, const std::string& rangeNote,
                int64_t& out, std::string& error) {
    const std::optional<int64_t> number = ParseNumber(text);
    if (!number) {
        error = what + " '" + text + "' is not a number";
        return false;
    }
    if (*number < min || *number > max) {
        error = what + " " + text + " out of range (" + RangeText(min, max) + rangeNote + ")";
        return false;
    }
    out = *number;
    return true;
}

bool ApplyOption(const GivenOption& given, Invocation& inv, std::string& error) {
    const OptionSpec& option = *given.option;
    // Records that the option was given at all, which its value cannot tell: RunInfo treats
    // "--board 0" differently from no --board.
    inv.given |= option.id;
    int64_t number = 0;
    const std::string what = std::string("--") + option.name;
    switch (option.id) {
        case kOptHelp:
            inv.help = true;
            return true;
        case kOptVersion:
            inv.version = true;
            return true;
        case kOptJson:
            inv.json = true;
            return true;
        case kOptRaw:
            inv.raw = true;
            return true;
        case kOptSingle:
            inv.single = true;
            return true;
        case kOptDevice:
            // "--device=" passes the splitting with an empty value, so it has to be caught here.
            if (given.value.empty()) {
                error = what + ": missing " + option.valueName;
                return false;
            }
            inv.device = given.value;
            return true;
        default:
            break;
    }
    if (!TakeNumber(what, given.value, option.min, option.max, "", number, error)) return false;
    // Taken at full width, before the narrowing below.
    if (option.id == kOptTimeoutUs) {
        inv.timeoutUs = number;
        return true;
    }
    // Correct only for options whose limits in the table fit 32 bits. --count, like the case
    // above, stores the 64-bit number instead.
    const int32_t value = static_cast<int32_t>(number);
    switch (option.id) {
        case kOptTimeout:
            inv.timeoutMs = value;
            break;
        case kOptBoard:
            inv.board = value;
            break;
        case kOptInterval:
            inv.intervalMs = value;
            break;
        case kOptCount:
            inv.count = number;
            break;
        case kOptPeriod:
            inv.periodUs = value;
            break;
        case kOptCpu:
            inv.cpu = value;
            break;
        case kOptFifo:
            inv.fifo = value;
            break;
        case kOptWatchdog:
            inv.watchdogUs = value;
            break;
        default:
            break;
    }
    return true;
}

bool TakeArgument(const ArgSpec& param, const std::string& text, Invocation& inv, int32_t& out, std::string& error) {
    const std::string what = param.noun;
    int64_t number = 0;
    switch (param.kind) {
        case ArgKind::IndexOrAll:
            // The match is exact: "ALL" goes on to the number check and fails there.
            if (text == "all") {
                out = KTMOX_ALL;
                return true;
            }
            if (!TakeNumber(what, text, 0, param.max, " or all", number, error)) return false;
            break;
        case ArgKind::Index:
            if (!TakeNumber(what, text, 0, param.max, "", number, error)) return false;
            break;
        case ArgKind::Value:
            // --raw selects the other range of the same argument, and the note in the message says
            // which one applied.
            if (inv.raw && !TakeNumber(what, text, param.rawMin, param.rawMax, " with --raw", number, error)) return false;
            if (!inv.raw && !TakeNumber(what, text, param.min, param.max, "", number, error)) return false;
            break;
        case ArgKind::Flag:
            if (text == "on" || text == "1") {
                number = 1;
            } else if (text == "off" || text == "0") {
                number = 0;
            } else {
                error = "'" + text + "' is neither on nor off";
                return false;
            }
            break;
        // ParseCommandLine handles these two kinds itself before it calls this function.
        case ArgKind::None:
        case ArgKind::Readables:
            return false;
    }
    out = static_cast<int32_t>(number);
    return true;
}

bool TakeReadables(const std::vector<std::string>& words, size_t first, Invocation& inv, std::string& error) {
    for (size_t i = first; i < words.size(); ++i) {
        const Readable* readable = FindReadable(words[i]);
        if (readable == nullptr) {
            std::string names;
            for (const Readable& r : Readables()) names += (names.empty() ? "" : ", ") + std::string(r.name);
            error = "unknown function '" + words[i] + "' (" + names + ")";
            return false;
        }
        bool seen = false;
        // Comparing pointers is enough to find a repeated name, since the same name leads to the
        // same entry. The first mention keeps its place.
        for (const Readable* r : inv.readables) seen = seen || r == readable;
        if (!seen) inv.readables.push_back(readable);
    }
    if (inv.readables.empty()) {
        for (const char* name : {"ad", "enc", "pio"}) inv.readables.push_back(FindReadable(name));
    }
    return true;
}

const Command* FindCommand(const char* group, const std::string& name) {
    for (const Command& command : Commands()) {
        // A null group matches top-level commands only, so "read" on its own is not found. The
        // string_view compares the characters of the group names and not their addresses.
        const bool sameGroup = group == nullptr ? command.group == nullptr
                                                : command.group != nullptr && std::string_view(group) == command.group;
        if (sameGroup && name == command.name) return &command;
    }
    return nullptr;
}

ParseResult Fail(std::string error, std::string topic = "") {
    ParseResult result;
    result.error = std::move(error);
    result.helpTopic = std::move(topic);
    return result;
}

}  // namespace

// Takes an optional sign, then decimal or 0x digits, and refuses the text as a whole if anything
// else is in it.
std::optional<int64_t> ParseNumber(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    // Consumes at most one sign; in "--1" the second dash then fails as a digit.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches the empty text, a lone sign, and "0x" with nothing behind it.
    if (i >= text.size()) return std::nullopt;
    // The limit is the same for both signs, so the negation at the end cannot overflow. The price
    // is that the lowest 64-bit value, -9223372036854775808, is refused.
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int digit;
        if (std::isdigit(c) != 0) {
            digit = c - '0';
        } else if (base == 16 && std::isxdigit(c) != 0) {
            digit = std::tolower(c) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        // Tests before multiplying, so that the product cannot wrap. After 922337203685477580 a
        // digit 7 still fits, as (limit - 7) / 10 is that very number; for a digit 8 the quotient
        // is one lower and the text is refused.
        if (magnitude > (kLimit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return std::nullopt;
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    const int64_t value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
}

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    const Split split = SplitArguments(args);
    // The command has not been looked up at this point, so the error carries no help topic.
    if (!split.error.empty()) return Fail(split.error);

    Invocation inv;
    // A bad option value is bad usage whatever the command; it is reported once
    // the command is known, so that the hint names the command's help.
    std::string optionError;
    for (const GivenOption& given : split.options) {
        // Stops at the first bad value. An option given twice is applied twice, so the last one
        // counts.
        if (!ApplyOption(given, inv, optionError)) break;
    }
    // A bad value outweighs --help and --version: with both cleared, "--board 9 --help" ends in
    // the error.
    if (!optionError.empty()) inv.help = inv.version = false;
    ParseResult result;
    result.ok = true;
    if (inv.version) {
        result.invocation = inv;
        return result;
    }

    const std::vector<std::string>& words = split.words;
    if (words.empty()) {
        if (!optionError.empty()) return Fail(optionError);
        if (!inv.help) return Fail("missing command");
        result.invocation = inv;
        return result;
    }
    size_t next = 1;
    // Top-level commands are tried first, and only then is the word looked up as a group that
    // needs a second word.
    const Command* command = FindCommand(nullptr, words[0]);
    if (command == nullptr) {
        const Group* group = FindGroup(words[0]);
        // An unknown command is reported ahead of a bad option value, which is still waiting in
        // optionError.
        if (group == nullptr) return Fail("unknown command '" + words[0] + "'");
        inv.group = group;
        if (words.size() < 2) {
            if (!optionError.empty()) return Fail(optionError, words[0]);
            if (!inv.help) return Fail(words[0] + ": missing subcommand", words[0]);
            result.invocation = inv;
            return result;
        }
        command = FindCommand(group->name, words[1]);
        if (command == nullptr) return Fail(words[0] + ": unknown subcommand '" + words[1] + "'", words[0]);
        next = 2;
    }
    inv.command = command;
    const std::string path = CommandPath(*command);
    if (!optionError.empty()) return Fail(optionError, path);
    // Returns before the check of allowed options, so help is given even beside an option this
    // command does not take.
    if (inv.help) {
        result.invocation = inv;
        return result;
    }

    // The global options are accepted with every command, the others only if the command lists
    // them.
    const uint32_t allowed = kGlobalOptions | command->options;
    for (const GivenOption& given : split.options) {
        if ((given.option->id & allowed) == 0) {
            return Fail(path + ": --" + given.option->name + " is not an option of this command", path);
        }
    }

    for (size_t a = 0; a < kMaxArgs; ++a) {
        const ArgSpec& param = command->args[a];
        // The first unused slot ends the list, so a command's arguments must fill the array from
        // the front.
        if (param.kind == ArgKind::None) break;
        if (param.kind == ArgKind::Readables) {
            std::string error;
            if (!TakeReadables(words, next, inv, error)) return Fail(path + ": " + error, path);
            // The names take all remaining words, so nothing is left over for the check after the
            // loop.
            next = words.size();
            break;
        }
        if (next >= words.size()) return Fail(path + ": missing " + param.name, path);
        // Channels, ports and bits go to index, values and flags to value, wherever
        // they stand ("enc zpole on" has a flag and no channel).
        const bool isIndex = param.kind == ArgKind::Index || param.kind == ArgKind::IndexOrAll;
        std::string error;
        // The conditional yields a reference, so the number is stored straight into the chosen
        // field.
        if (!TakeArgument(param, words[next], inv, isIndex ? inv.index : inv.value, error)) {
            return Fail(path + ": " + error, path);
        }
        ++next;
    }
    if (next < words.size()) return Fail(path + ": unexpected argument '" + words[next] + "'", path);

    result.invocation = inv;
    return result;
}

}  // namespace ktmox::tool

/*
 * Builds the help and version texts as strings and leaves the printing to the caller. The command
 * and option tables supply the words, so an entry added there shows up in the help without a
 * change here. The help texts share their pieces: a synopsis per command, an option list picked by
 * a bit mask, and Columns, which aligns either list.
 */
#include "Help.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "ktmox.h"

#ifndef KTMOXPCI_TOOL_VERSION
#define KTMOXPCI_TOOL_VERSION "0"
#endif

namespace ktmox::tool {

namespace {

// The name as a usage line shows it: a parameter CH of kind IndexOrAll becomes "CH|all".
std::string ArgText(const ArgSpec& param) {
    switch (param.kind) {
        case ArgKind::IndexOrAll:
            return std::string(param.name) + "|all";
        case ArgKind::None:
            return "";
        default:
            return param.name;
    }
}

std::string OptionLabel(const OptionSpec& option) {
    // Without a short name, four blanks stand in for "-x, ", so that the long names start in the
    // same column.
    std::string label = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
    label += std::string("--") + option.name;
    if (option.valueName != nullptr) label += std::string(" ") + option.valueName;
    return label;
}

// Rows of "  left  right", the right column aligned.
std::string Columns(const std::vector<std::pair<std::string, std::string>>& rows) {
    // The longest left text sets the width, and two blanks follow it: with lengths 6 and 10, the
    // shorter row gets 6 blanks.
    size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    std::string text;
    for (const auto& row : rows) {
        text += "  " + row.first + std::string(width - row.first.size() + 2, ' ') + row.second + "\n";
    }
    return text;
}

std::string OptionList(uint32_t bits) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OptionSpec& option : Options()) {
        if ((option.id & bits) != 0) rows.emplace_back(OptionLabel(option), option.help);
    }
    return Columns(rows);
}

std::string CommandList(const char* group) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Command& command : Commands()) {
        // A null group selects the whole table. Otherwise a command without a group is left out,
        // and names are compared by content, not by pointer.
        const bool inGroup = group == nullptr || (command.group != nullptr && std::string_view(group) == command.group);
        if (inGroup) rows.emplace_back(CommandSynopsis(command), command.summary);
    }
    return Columns(rows);
}

constexpr const char* kNotes =
    "Numbers are decimal or 0x hex; negative values are plain arguments (da write 7 -1000).\n"
    "Options may stand before or after the command words.\n"
    "Exit status: 0 done, 1 failed, 2 bad usage.\n";

}  // namespace

std::string CommandSynopsis(const Command& command) {
    std::string text = CommandPath(command);
    for (const ArgSpec& param : command.args) {
        // ArgText is empty for kind None, so without this test each such entry would add a stray
        // blank.
        if (param.kind != ArgKind::None) text.append(" ").append(ArgText(param));
    }
    return text;
}

std::string OverviewHelp() {
    return "Usage: ktmoxpci [OPTIONS] COMMAND [ARGS...]\n"
           "Reads and drives the KTMOXPCI robot I/O boards through the driver host ktmoxpcid.\n"
           "\n"
           "Commands:\n" +
           CommandList(nullptr) + "\nOptions of every command:\n" + OptionList(kGlobalOptions) + "\n" + kNotes +
           "'ktmoxpci COMMAND --help' shows a command's own options; man ktmoxpci has the details.\n";
}

std::string GroupHelp(const Group& group) {
    return std::string("Usage: ktmoxpci ") + group.name + " SUBCOMMAND [ARGS...] [OPTIONS]\n" +
           "Subcommands for the " + group.summary + ":\n" + CommandList(group.name) + "\n" + "Options of every command:\n" +
           OptionList(kGlobalOptions) + "\n'ktmoxpci " + group.name + " SUBCOMMAND --help' shows a subcommand's options.\n";
}

std::string CommandHelp(const Command& command) {
    std::string text = "Usage: ktmoxpci " + CommandSynopsis(command) + " [OPTIONS]\n";
    std::string summary = command.summary;
    // Works on a copy, since the table's text also serves as a row in CommandList. The cast is
    // needed because toupper is undefined for a negative char.
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    text += summary + ".\n";
    if (command.details != nullptr) text += std::string(command.details) + "\n";
    // A command without options of its own gets no empty "Options:" heading.
    if (command.options != 0) text += "\nOptions:\n" + OptionList(command.options);
    text += "\nOptions of every command:\n" + OptionList(kGlobalOptions) + "\n" + kNotes;
    return text;
}

std::string VersionText() {
    return std::string("ktmoxpci ") + KTMOXPCI_TOOL_VERSION + "\nlibktmox " + ktmox_version() + "\n";
}

}  // namespace ktmox::tool

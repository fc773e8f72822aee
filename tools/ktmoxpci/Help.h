// Help and version texts, made from the command tables.
#pragma once

#include <string>

#include "CommandTable.h"

namespace ktmox::tool {

std::string OverviewHelp();
std::string GroupHelp(const Group& group);
std::string CommandHelp(const Command& command);
// The usage line's words after "ktmoxpci": "enc read CH|all".
std::string CommandSynopsis(const Command& command);
std::string VersionText();

}  // namespace ktmox::tool

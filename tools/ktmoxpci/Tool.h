// The whole tool behind main: parse, open the device, run the command.
#pragma once

#include <string>
#include <vector>

namespace ktmox::tool {

// Exit status: 0 done, 1 failed, 2 bad usage.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int RunTool(const std::vector<std::string>& args);

}  // namespace ktmox::tool

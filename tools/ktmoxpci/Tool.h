// The whole tool behind main: parse, open the device, run the command; the
// exit status (Session.h).
#pragma once

#include <string>
#include <vector>

namespace ktmox::tool {

int RunTool(const std::vector<std::string>& args);

}  // namespace ktmox::tool

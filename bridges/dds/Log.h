// The bridge's log: one line per event on standard error (the journal, under
// systemd), each starting with the program's name.
#pragma once

#include <string>

namespace ktmox::dds {

void Log(const std::string& line);

}  // namespace ktmox::dds

#include "Log.h"

#include <cstdio>

namespace ktmox::dds {

void Log(const std::string& line) {
    // One write per line, so that lines of several boards never interleave.
    const std::string text = "ktmoxpci-dds: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace ktmox::dds

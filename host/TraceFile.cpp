#include "TraceFile.h"

#include <cerrno>
#include <cstring>

namespace ktmox::host {

std::string FormatTraceLine(const sim::PortAccess& access) {
    const int digits = access.width / 4;
    const uint32_t mask = access.width >= 32 ? 0xFFFFFFFFu : (1u << access.width) - 1;
    char line[40];
    std::snprintf(line, sizeof line, "%c%u %04x %0*x%s", access.write ? 'W' : 'R', static_cast<unsigned>(access.width),
                  static_cast<unsigned>(access.port), digits, static_cast<unsigned>(access.value & mask),
                  access.outside ? " outside" : "");
    return line;
}

TraceFile::~TraceFile() {
    if (file_ != nullptr) std::fclose(file_);
}

bool TraceFile::Open(const std::string& path, std::string& error) {
    // "e": the file must not leak into the command the host runs.
    file_ = std::fopen(path.c_str(), "we");
    if (file_ == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void TraceFile::Record(const sim::PortAccess& access) {
    const std::string line = FormatTraceLine(access);
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
}

void TraceFile::Flush() {
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) std::fflush(file_);
}

}  // namespace ktmox::host

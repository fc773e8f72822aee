// The --trace file: one line per port access of the simulated boards,
// "R16 d1a6 0001", " outside" appended for an access no board window holds.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "SimPortSpace.h"

namespace ktmox::host {

std::string FormatTraceLine(const sim::PortAccess& access);

class TraceFile {
public:
    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Creates or truncates the file; false with a reason when it cannot.
    bool Open(const std::string& path, std::string& error);
    void Record(const sim::PortAccess& access);
    // Called after every request, so the file is current whenever a client has its reply.
    void Flush();

private:
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

}  // namespace ktmox::host

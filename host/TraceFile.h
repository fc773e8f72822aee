// The --trace file: one line per port access of the simulated boards,
// "R16 d1a6 0001", " outside" appended for an access no board window holds.
#pragma once

#include <mutex>
#include <string>

#include "SimPortSpace.h"

namespace ktmox::host {

std::string FormatTraceLine(const sim::PortAccess& access);
// The same line with its line end into out (kMaxTraceLine bytes); answers its length.
constexpr size_t kMaxTraceLine = 32;
size_t FormatTraceLine(const sim::PortAccess& access, char* out);

constexpr mode_t kTraceFileMode = 0640;

class TraceFile {
public:
    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Creates the file (mode 0640), or truncates a regular file of the host's own
    // user, and switches on the tracing of ports. Anything else at the path (a
    // symlink, a FIFO, another user's file) is refused: the host may run as root and
    // the path may lie in a directory others can write. False with a reason when it
    // cannot.
    bool Open(const std::string& path, sim::SimPortSpace& ports, std::string& error);
    // Writes the accesses traced since the last flush. Called after every request,
    // so the file is current whenever a client has its reply. False with a reason
    // when the file cannot take them: the trace is then incomplete for good, and
    // every later flush fails as well.
    bool Flush(std::string& error);

private:
    int fd_ = -1;
    std::string path_;
    sim::SimPortSpace* ports_ = nullptr;
    std::mutex mutex_;  // one flush at a time, so the drains reach the file in order
    uint64_t writtenUpTo_ = 0;  // every access numbered below is in the file
    std::string failure_;
    std::string text_;  // the lines of one flush
};

}  // namespace ktmox::host

// What a command runs with: the open device, the parsed command line, and where
// its output and its one-line errors go.
#pragma once

#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "ktmox.h"

namespace ktmox::tool {

// Exit status: 0 done, 1 failed, 2 bad usage.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Session {
    ktmox_dev* dev = nullptr;
    const Invocation& inv;
    std::string device;  // the path opened
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// Prints the cause of error (commandText names what failed); answers kExitFailed.
int ReportFailure(const Session& session, int error, const std::string& commandText);
// Prints "ktmoxpci: " + message (a warning or an error of the tool's own).
void PrintMessage(const Session& session, const std::string& message);
// JSON or text lines to the output, flushed, so that a pipe sees each at once.
void PrintLine(const Session& session, const std::string& line);

// The commands.
int RunInfo(Session& session);
int RunRead(Session& session);
int RunWrite(Session& session);
int RunWatch(Session& session);
int RunCycle(Session& session);
int RunWatchdogStatus(Session& session);
int RunWatchdogClear(Session& session);

}  // namespace ktmox::tool

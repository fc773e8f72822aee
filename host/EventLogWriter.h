// The host's event log: every driver event goes to syslog and, as one line, to stderr.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "KernelServices.h"

namespace ktmox::host {

// "event 0x60070001 informational: Successfully load driver KtMoxPci.sys." — the
// message text with %1 replaced by the object's name and its line end trimmed; a
// nonzero final status is added in parentheses.
std::string FormatEventLine(const std::string& objectName, const ErrorLogEntry& entry);

class EventLogWriter {
public:
    // Opens syslog with the ident "ktmoxpcid"; lines also go to stream (stderr when null).
    explicit EventLogWriter(std::FILE* stream = nullptr);
    ~EventLogWriter();
    EventLogWriter(const EventLogWriter&) = delete;
    EventLogWriter& operator=(const EventLogWriter&) = delete;

    void Write(const std::string& objectName, const ErrorLogEntry& entry);
    // One line of the host's own (no message id), with its syslog priority.
    void Report(int priority, const std::string& text);

private:
    std::FILE* stream_;
    std::mutex mutex_;
};

}  // namespace ktmox::host

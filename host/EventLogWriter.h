// The host's log. Driver events (and the host's own events) go to the event log;
// every other line of the host (what it serves, what it refuses, why it stops) goes
// to stderr only. Where they end up depends on where the host runs:
//   by hand (or with stderr anywhere but the journal): events to syslog, and every
//     line to stderr as "ktmoxpcid: ..." (a continuation line unprefixed);
//   under systemd with stderr on the journal: every line once, to stderr with its
//     priority as the sd-daemon prefix ("<3>", "<4>", "<6>"), and nothing to syslog,
//     which would only put each event into the journal a second time.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "KernelServices.h"

namespace ktmox::host {

// "event 0x60070001 informational: Successfully load driver KtMoxPci.sys." — the
// message text with %1 replaced by the object's name and its line end trimmed; a
// nonzero final status is added in parentheses.
std::string FormatEventLine(const std::string& objectName, const ErrorLogEntry& entry);

enum class LogTarget { Terminal, Journal };

// Journal when stderr is the stream JOURNAL_STREAM names.
LogTarget DetectLogTarget();

// Where events go besides stderr on the terminal target: syslog unless replaced.
using SyslogSink = std::function<void(int priority, const std::string& line)>;

class EventLogWriter {
public:
    // Lines go to stream (stderr when null). The terminal target opens syslog with
    // the ident "ktmoxpcid" unless a sink is given.
    explicit EventLogWriter(std::FILE* stream = nullptr, LogTarget target = LogTarget::Terminal, SyslogSink syslog = {});
    ~EventLogWriter();
    EventLogWriter(const EventLogWriter&) = delete;
    EventLogWriter& operator=(const EventLogWriter&) = delete;

    // A driver event.
    void Write(const std::string& objectName, const ErrorLogEntry& entry);
    // An event of the host's own (no message id), with its syslog priority.
    void Report(int priority, const std::string& text);
    // A line for stderr only; text may hold several lines.
    void Say(int priority, const std::string& text);

    LogTarget Target() const { return target_; }

private:
    void Emit(int priority, const std::string& text, bool event);

    std::FILE* stream_;
    LogTarget target_;
    SyslogSink syslog_;
    bool syslogOpened_ = false;
    std::mutex mutex_;
};

}  // namespace ktmox::host

/*
 * Writes the host's log lines to a stream and, for events on a terminal target, to syslog as well.
 * Write formats a driver's error log entry and Report takes ready text, both as events; Say's text
 * goes to the stream alone. All three end in Emit, whose mutex keeps lines from different threads
 * whole and in order.
 */
#include "EventLogWriter.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>

#include "EventMessages.h"
#include "ServiceManager.h"

namespace ktmox::host {

namespace {

constexpr const char* kSyslogIdent = "ktmoxpcid";

int SyslogPriority(EventSeverity severity) {
    switch (severity) {
        case EventSeverity::Error: return LOG_ERR;
        case EventSeverity::Warning: return LOG_WARNING;
        case EventSeverity::Informational: return LOG_INFO;
        case EventSeverity::Success: return LOG_NOTICE;
    }
    // Reached only by a value outside the enumeration.
    return LOG_NOTICE;
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

std::string MessageText(uint32_t messageId, const std::string& objectName) {
    const EventMessage* message = FindEventMessage(messageId);
    if (message == nullptr) return "(no message text for this id)";
    std::string text = message->text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The search resumes behind the inserted name, so a name that itself contains "%1" is not
    // expanded again and the loop ends.
    for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + objectName.size())) {
        text.replace(at, 2, objectName);
    }
    return text;
}

}  // namespace

std::string FormatEventLine(const std::string& objectName, const ErrorLogEntry& entry) {
    std::string line = "event " + Hex32(entry.errorCode) + " " + SeverityName(SeverityOf(entry.errorCode)) + ": " +
                       MessageText(entry.errorCode, objectName);
    if (entry.finalStatus != 0) line += " (status " + Hex32(entry.finalStatus) + ")";
    return line;
}

LogTarget DetectLogTarget() {
    // Judges stderr, so the answer suits a writer whose stream is stderr.
    return IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO) ? LogTarget::Journal : LogTarget::Terminal;
}

EventLogWriter::EventLogWriter(std::FILE* stream, LogTarget target, SyslogSink syslog)
    : stream_(stream != nullptr ? stream : stderr), target_(target), syslog_(std::move(syslog)) {
    // After this a terminal target always has a sink, which Emit relies on; a sink passed in is
    // used without opening syslog.
    if (target_ == LogTarget::Terminal && !syslog_) {
        openlog(kSyslogIdent, LOG_PID, LOG_DAEMON);
        syslogOpened_ = true;
        // The line is passed as an argument, so a percent sign in it is not read as a format.
        syslog_ = [](int priority, const std::string& line) { ::syslog(priority, "%s", line.c_str()); };
    }
}

EventLogWriter::~EventLogWriter() {
    // The syslog connection belongs to the whole process, so it is closed only if opened here.
    if (syslogOpened_) closelog();
}

void EventLogWriter::Write(const std::string& objectName, const ErrorLogEntry& entry) {
    Emit(SyslogPriority(SeverityOf(entry.errorCode)), FormatEventLine(objectName, entry), true);
}

void EventLogWriter::Report(int priority, const std::string& text) { Emit(priority, text, true); }

void EventLogWriter::Say(int priority, const std::string& text) { Emit(priority, text, false); }

void EventLogWriter::Emit(int priority, const std::string& text, bool event) {
    std::lock_guard lock(mutex_);
    if (event && target_ == LogTarget::Terminal) syslog_(priority, text);
    std::string lines;
    size_t start = 0;
    // Runs at least once, so empty text still gives a line. At priority 3, "a\nb\n" becomes "<3>a"
    // and "<3>b" for the journal, or "ktmoxpcid: a" and a bare "b" on a terminal; the final
    // newline adds no blank line.
    do {
        const size_t end = std::min(text.find('\n', start), text.size());
        // The journal takes the priority from each line's sd-daemon prefix (SD_ERR is "<3>").
        if (target_ == LogTarget::Journal) {
            lines.append("<").append(std::to_string(priority)).append(">");
        } else if (start == 0) {
            lines += std::string(kSyslogIdent) + ": ";
        }
        lines.append(text, start, end - start);
        lines += '\n';
        start = end + 1;
    } while (start < text.size());
    std::fputs(lines.c_str(), stream_);
    std::fflush(stream_);
}

}  // namespace ktmox::host

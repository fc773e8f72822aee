#include "EventLogWriter.h"

#include <syslog.h>

#include <cinttypes>

#include "EventMessages.h"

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

EventLogWriter::EventLogWriter(std::FILE* stream) : stream_(stream != nullptr ? stream : stderr) {
    openlog(kSyslogIdent, LOG_PID, LOG_DAEMON);
}

EventLogWriter::~EventLogWriter() { closelog(); }

void EventLogWriter::Write(const std::string& objectName, const ErrorLogEntry& entry) {
    Report(SyslogPriority(SeverityOf(entry.errorCode)), FormatEventLine(objectName, entry));
}

void EventLogWriter::Report(int priority, const std::string& text) {
    std::lock_guard lock(mutex_);
    syslog(priority, "%s", text.c_str());
    std::fprintf(stream_, "%s: %s\n", kSyslogIdent, text.c_str());
    std::fflush(stream_);
}

}  // namespace ktmox::host

// The driver's event-log message table and the routine that writes an entry.
// Message ids carry the severity in bits 30..31, the customer bit 29 and facility 7.
#pragma once

#include <cstdint>
#include <string>

#include "KernelServices.h"

namespace ktmox {

enum class EventSeverity : uint8_t { Success = 0, Informational = 1, Warning = 2, Error = 3 };

constexpr uint32_t kEventFacility = 7;
constexpr uint32_t kCustomerBit = 1u << 29;

constexpr uint32_t MakeMessageId(EventSeverity severity, uint32_t code) {
    return (static_cast<uint32_t>(severity) << 30) | kCustomerBit | (kEventFacility << 16) | code;
}
constexpr EventSeverity SeverityOf(uint32_t messageId) { return static_cast<EventSeverity>(messageId >> 30); }

constexpr uint32_t kMsgDriverLoaded = MakeMessageId(EventSeverity::Informational, 1);    // 0x60070001
constexpr uint32_t kMsgDriverUnloaded = MakeMessageId(EventSeverity::Informational, 2);  // 0x60070002
constexpr uint32_t kMsgCreateDeviceFailed = MakeMessageId(EventSeverity::Error, 3);      // 0xE0070003
constexpr uint32_t kMsgCreateLinkFailed = MakeMessageId(EventSeverity::Error, 4);        // 0xE0070004
constexpr uint32_t kMsgPciDeviceFound = MakeMessageId(EventSeverity::Informational, 5);  // 0x60070005
constexpr uint32_t kMsgNoMemory = MakeMessageId(EventSeverity::Error, 6);                // 0xE0070006
constexpr uint32_t kMsgInterruptInitFailed = MakeMessageId(EventSeverity::Warning, 7);   // 0xA0070007
constexpr uint32_t kMsgInterruptConflict = MakeMessageId(EventSeverity::Warning, 8);     // 0xA0070008
constexpr uint32_t kMsgEventInfo = MakeMessageId(EventSeverity::Warning, 9);             // 0xA0070009
// A watchdog's bite, one message per cause; %1 is the board ("board 0").
constexpr uint32_t kMsgWatchdogTimeout = MakeMessageId(EventSeverity::Warning, 10);      // 0xA007000A
constexpr uint32_t kMsgWatchdogDisconnect = MakeMessageId(EventSeverity::Warning, 11);   // 0xA007000B

struct EventMessage {
    uint32_t id;
    EventSeverity severity;
    const char* text;  // as the message resource holds it; %1 is the object's name
};

inline constexpr EventMessage kEventMessages[] = {
    {kMsgDriverLoaded, EventSeverity::Informational, "Successfully load driver KtMoxPci.sys.\r\n"},
    {kMsgDriverUnloaded, EventSeverity::Informational, "Successfully unload driver KTMOXPCI.sys.\r\n"},
    {kMsgCreateDeviceFailed, EventSeverity::Error, "Unable to create device object for the device %1.\r\n"},
    {kMsgCreateLinkFailed, EventSeverity::Error, "Unable to create the symbolic link for %1.\r\n"},
    {kMsgPciDeviceFound, EventSeverity::Informational, "Pci device found: %1.\r\n"},
    {kMsgNoMemory, EventSeverity::Error,
     "No enough memory was available to allocate internal storage needed for the device %1.\r\n"},
    {kMsgInterruptInitFailed, EventSeverity::Warning, "Unable to initialize interrupt object for %1.\r\n"},
    {kMsgInterruptConflict, EventSeverity::Warning, "Interrupt confliction detected for %1.\r\n"},
    {kMsgEventInfo, EventSeverity::Warning, "KTNT event info.\r\n"},
    {kMsgWatchdogTimeout, EventSeverity::Warning,
     "Watchdog of %1 bit: not fed within its time-out; outputs set to the safe state.\r\n"},
    {kMsgWatchdogDisconnect, EventSeverity::Warning,
     "Watchdog of %1 bit: its owner's connection closed; outputs set to the safe state.\r\n"},
};

constexpr bool SeveritiesMatchIds() {
    for (const EventMessage& m : kEventMessages) {
        if (SeverityOf(m.id) != m.severity) return false;
    }
    return true;
}
static_assert(SeveritiesMatchIds(), "a message's severity column disagrees with its id");

// The table row of a message id; nullptr when the driver has no such message.
constexpr const EventMessage* FindEventMessage(uint32_t id) {
    for (const EventMessage& m : kEventMessages) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

constexpr const char* SeverityName(EventSeverity severity) {
    switch (severity) {
        case EventSeverity::Success: return "success";
        case EventSeverity::Informational: return "informational";
        case EventSeverity::Warning: return "warning";
        case EventSeverity::Error: return "error";
    }
    return "unknown";
}

// Writes one 48-byte entry for the named object: error code = message id, final
// status as given, every other field 0. When no entry can be allocated the event is
// dropped and nothing is reported.
void LogEvent(KernelServices& kernel, const std::string& objectName, uint32_t messageId, uint32_t finalStatus);

}  // namespace ktmox

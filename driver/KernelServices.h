// What the load sequence asks of the operating system: PCI configuration reads,
// slot resources, bus-address translation, the device and its link, and event-log
// entries. Written from what the driver needs; the host and the platforms provide it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ktmox {

// Slot number as the PCI configuration calls take it: device in bits 0..4, function in bits 5..7.
constexpr uint32_t kSlotDeviceMask = 0x1F;
constexpr uint32_t kSlotFunctionShift = 5;
constexpr uint32_t kSlotFunctionMask = 0x7;
constexpr uint32_t MakeSlotNumber(uint32_t device, uint32_t function) {
    return (device & kSlotDeviceMask) | ((function & kSlotFunctionMask) << kSlotFunctionShift);
}
constexpr uint32_t SlotDevice(uint32_t slotNumber) { return slotNumber & kSlotDeviceMask; }
constexpr uint32_t SlotFunction(uint32_t slotNumber) { return (slotNumber >> kSlotFunctionShift) & kSlotFunctionMask; }

enum class ResourceType : uint8_t { Port, Memory, Interrupt, Other };

struct ResourceDescriptor {
    ResourceType type = ResourceType::Other;
    uint64_t start = 0;
    uint32_t length = 0;
};

enum class AddressSpace : uint8_t { Memory = 0, Io = 1 };

// One event-log entry as the driver fills it.
struct ErrorLogEntry {
    uint8_t majorFunctionCode = 0;
    uint8_t retryCount = 0;
    uint16_t dumpDataSize = 0;
    uint16_t numberOfStrings = 0;
    uint32_t errorCode = 0;  // the message id
    uint32_t uniqueErrorValue = 0;
    uint32_t finalStatus = 0;
    uint32_t sequenceNumber = 0;
    uint32_t ioControlCode = 0;
};
constexpr uint32_t kErrorLogEntrySize = 48;

// The platform's PCI bus (simulated machine or sysfs).
class PciPlatform {
public:
    virtual ~PciPlatform() = default;
    // Reads length bytes of configuration space at offset; answers the bytes read,
    // 0 when the bus does not exist.
    virtual uint32_t GetBusData(uint32_t bus, uint32_t slotNumber, void* buffer, uint32_t offset,
                                uint32_t length) = 0;
    // Claims the slot's resources; a failure status is returned unchanged.
    virtual uint32_t AssignSlotResources(uint32_t bus, uint32_t slotNumber,
                                         std::vector<ResourceDescriptor>& resources) = 0;
    // Translates a bus address; space is the requested space on entry and the
    // space the address landed in on return. False when translation fails.
    virtual bool TranslateBusAddress(uint32_t bus, uint64_t busAddress, AddressSpace& space,
                                     uint64_t& translated) = 0;
};

// Everything the load and unload sequence reaches: the PCI platform plus the
// device, its link and the event log.
class KernelServices : public PciPlatform {
public:
    virtual uint32_t CreateDevice(const std::string& deviceName) = 0;
    virtual void DeleteDevice() = 0;
    virtual uint32_t CreateSymbolicLink(const std::string& linkName, const std::string& deviceName) = 0;
    virtual void DeleteSymbolicLink(const std::string& linkName) = 0;
    // objectName is the name the log inserts for %1. False when no entry could be allocated.
    virtual bool WriteErrorLogEntry(const std::string& objectName, const ErrorLogEntry& entry) = 0;
};

}  // namespace ktmox

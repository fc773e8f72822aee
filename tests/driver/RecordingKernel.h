// Kernel services for tests: the PCI calls go to a platform (a simulated machine or
// a fake sysfs tree) and are recorded; the device, its link and the event log are
// recorded too, with faults that a test can inject.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KernelServices.h"

namespace ktmox::test {

class RecordingKernel : public KernelServices {
public:
    struct ConfigRead {
        uint32_t bus, slotNumber, offset, length, answered;
    };
    struct Assignment {
        uint32_t bus, slotNumber, status;
    };
    struct Event {
        std::string objectName;
        ErrorLogEntry entry;
    };

    explicit RecordingKernel(PciPlatform& pci) : pci_(pci) {}

    // Injected faults: the status device or link creation fails with (0 = none), and
    // whether event-log entries can be allocated.
    uint32_t failCreateDevice = 0;
    uint32_t failCreateLink = 0;
    bool logEntriesAvailable = true;

    // What happened, in order; calls holds one line per device, link or log call.
    std::vector<std::string> calls;
    std::vector<ConfigRead> configReads;
    std::vector<Assignment> assignments;
    std::vector<Event> events;
    bool deviceExists = false;
    bool linkExists = false;

    uint32_t GetBusData(uint32_t bus, uint32_t slotNumber, void* buffer, uint32_t offset, uint32_t length) override {
        const uint32_t n = pci_.GetBusData(bus, slotNumber, buffer, offset, length);
        configReads.push_back({bus, slotNumber, offset, length, n});
        return n;
    }
    uint32_t AssignSlotResources(uint32_t bus, uint32_t slotNumber, std::vector<ResourceDescriptor>& resources) override {
        const uint32_t status = pci_.AssignSlotResources(bus, slotNumber, resources);
        assignments.push_back({bus, slotNumber, status});
        return status;
    }
    bool TranslateBusAddress(uint32_t bus, uint64_t busAddress, AddressSpace& space, uint64_t& translated) override {
        return pci_.TranslateBusAddress(bus, busAddress, space, translated);
    }

    uint32_t CreateDevice(const std::string& deviceName) override {
        calls.push_back("CreateDevice " + deviceName);
        if (failCreateDevice != 0) return failCreateDevice;
        deviceExists = true;
        return 0;
    }
    void DeleteDevice() override {
        calls.push_back("DeleteDevice");
        deviceExists = false;
    }
    uint32_t CreateSymbolicLink(const std::string& linkName, const std::string& deviceName) override {
        calls.push_back("CreateSymbolicLink " + linkName + " " + deviceName);
        if (failCreateLink != 0) return failCreateLink;
        linkExists = true;
        return 0;
    }
    void DeleteSymbolicLink(const std::string& linkName) override {
        calls.push_back("DeleteSymbolicLink " + linkName);
        linkExists = false;
    }
    bool WriteErrorLogEntry(const std::string& objectName, const ErrorLogEntry& entry) override {
        calls.push_back("Log " + objectName);
        if (!logEntriesAvailable) return false;
        events.push_back({objectName, entry});
        return true;
    }

    // Whether any configuration read touched bus/device.
    bool ReadSlot(uint32_t bus, uint32_t device) const {
        for (const ConfigRead& r : configReads) {
            if (r.bus == bus && SlotDevice(r.slotNumber) == device) return true;
        }
        return false;
    }

private:
    PciPlatform& pci_;
};

}  // namespace ktmox::test

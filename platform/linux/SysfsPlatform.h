// The real PCI bus as sysfs shows it under a root directory (normally /sys):
// configuration headers from bus/pci/devices/DDDD:BB:DD.F/config, a bus exists when
// class/pci_bus/DDDD:BB does, slot resources from the device's resource file, and
// port access through the resourceN files of the ranges the driver claims.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ControlCodes.h"
#include "KernelServices.h"
#include "SysfsPortIo.h"

namespace ktmox::sysfs {

constexpr uint64_t kIoResourceFlag = 0x100;   // IORESOURCE_IO in the resource file's flags
constexpr uint64_t kMemResourceFlag = 0x200;  // IORESOURCE_MEM
constexpr uint32_t kResourceBarLines = 6;     // the resource file's first lines are the BARs

// The port instructions for the boards of the tree at root: the machine's own
// when root is the system's sysfs (a sysfs file system), else none, with why in
// whyNot. A tree of plain files (a test's) names ranges that are not ports of
// this machine: they are reached through its files only.
std::unique_ptr<DirectPortAccess> DirectAccessFor(const std::string& root, std::string& whyNot);

class SysfsPlatform : public PciPlatform {
public:
    explicit SysfsPlatform(std::string root = "/sys", uint32_t domain = 0);

    uint32_t GetBusData(uint32_t bus, uint32_t slotNumber, void* buffer, uint32_t offset, uint32_t length) override;
    // Lists the BARs' ranges and opens the resourceN files of the first two port
    // ranges; those become the only ports Ports() reaches.
    uint32_t AssignSlotResources(uint32_t bus, uint32_t slotNumber, std::vector<ResourceDescriptor>& resources) override;
    // Bus addresses are the processor's: the identity, in the space asked for.
    bool TranslateBusAddress(uint32_t bus, uint64_t busAddress, AddressSpace& space, uint64_t& translated) override;

    SysfsPortIo& Ports() { return ports_; }
    // Why a slot's resources could not be claimed, one line each, for the host to report.
    const std::vector<std::string>& Problems() const { return problems_; }

    std::string DeviceDirectory(uint32_t bus, uint32_t slotNumber) const;

private:
    bool BusExists(uint32_t bus) const;
    uint32_t Refuse(uint32_t status, std::string why);

    std::string root_;
    uint32_t domain_;
    SysfsPortIo ports_;
    std::vector<std::string> problems_;
};

}  // namespace ktmox::sysfs

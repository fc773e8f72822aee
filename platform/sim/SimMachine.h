// A simulated machine: a PCI bus of slots, each with a configuration header, I/O
// ranges and injected faults, and one simulated board per slot placed in the
// machine's port space at the slot's first two I/O ranges (LCR window, register
// window). Read from a JSON machine file or built in code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ControlCodes.h"
#include "KernelServices.h"
#include "PciIds.h"
#include "SimBoard.h"
#include "SimPortSpace.h"

namespace ktmox::sim {

// Where the machine's bus-address translation puts a slot's port ranges.
enum class Translation : uint8_t { Io, Memory, Fails };

struct SimSlotConfig {
    uint32_t bus = 0;
    uint32_t device = 0;  // the slot number on its bus, 0..31
    uint16_t vendorId = kBoardVendorId;
    uint16_t deviceId = kBoardDeviceId;
    uint16_t subsystemVendorId = kBoardSubsystemVendorId;
    uint16_t subsystemId = 0x0101;
    uint8_t revisionId = 1;
    uint8_t irqLine = 11;
    std::vector<uint16_t> ioBases = {0xD000, 0xD100};  // I/O BARs in register order, at most six
    bool assignFails = false;
    Translation translate = Translation::Io;
    SimBoardConfig board;
};

struct SimMachineConfig {
    std::optional<std::vector<uint32_t>> buses;  // unset: 0 up to the highest bus a slot uses
    uint32_t failCreateDevice = 0;               // status device creation fails with, 0 = none
    uint32_t failCreateLink = 0;
    std::vector<SimSlotConfig> slots;
};

// Bounds on a machine file, far above what a machine needs (it nests about five levels).
constexpr size_t kMaxMachineFileSize = 1024 * 1024;
constexpr size_t kMaxMachineFileDepth = 32;

// Reads a machine description (at most kMaxMachineFileSize bytes, nested at most
// kMaxMachineFileDepth levels, no key twice in one object). On failure answers nullopt and an error naming the
// source, the key (as a path, e.g. "slots[1].board.ad_polls") and the reason.
std::optional<SimMachineConfig> ParseMachineConfig(const std::string& text, const std::string& sourceName,
                                                   std::string& error);

// Status of a slot whose resource assignment is made to fail.
constexpr uint32_t kSimAssignFailureStatus = 0xC0000018;  // conflicting addresses
// Status of an assignment asked for a slot that holds nothing.
constexpr uint32_t kSimNoSuchDeviceStatus = STATUS_NO_SUCH_DEVICE;
// Where a range translated into memory space lands: this offset plus its bus address.
constexpr uint64_t kSimMemoryAlias = 0xFE000000;
// Lengths of the port ranges a slot is assigned: the first 16 bytes, the second 256, further ones 16.
constexpr uint32_t kSimFirstRangeLength = 16;
constexpr uint32_t kSimSecondRangeLength = 256;

class SimMachine : public PciPlatform {
public:
    // The machine of --simulate: one board at bus 0, slot 4.
    static std::unique_ptr<SimMachine> Default();
    // nullptr and an error naming the file, the key and the reason when it cannot be used.
    // Reads a regular file or a pipe, never more than kMaxMachineFileSize + 1 bytes.
    static std::unique_ptr<SimMachine> FromFile(const std::string& path, std::string& error);
    static std::unique_ptr<SimMachine> FromText(const std::string& text, const std::string& sourceName,
                                                std::string& error);

    // The configuration must be valid (as ParseMachineConfig leaves it).
    explicit SimMachine(const SimMachineConfig& config);
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    uint32_t GetBusData(uint32_t bus, uint32_t slotNumber, void* buffer, uint32_t offset, uint32_t length) override;
    uint32_t AssignSlotResources(uint32_t bus, uint32_t slotNumber, std::vector<ResourceDescriptor>& resources) override;
    bool TranslateBusAddress(uint32_t bus, uint64_t busAddress, AddressSpace& space, uint64_t& translated) override;

    // The port space holding every board (the driver's PortIo).
    SimPortSpace& Ports() { return ports_; }
    uint32_t FailCreateDevice() const { return config_.failCreateDevice; }
    uint32_t FailCreateLink() const { return config_.failCreateLink; }

    const SimMachineConfig& Config() const { return config_; }
    size_t SlotCount() const { return boards_.size(); }
    // The board of slot entry i, in the order of the configuration.
    SimBoard& Board(size_t i) { return *boards_.at(i); }
    // The board at bus/device, nullptr for an empty slot.
    SimBoard* BoardAt(uint32_t bus, uint32_t device);

private:
    bool BusExists(uint32_t bus) const;
    const SimSlotConfig* SlotAt(uint32_t bus, uint32_t slotNumber) const;

    SimMachineConfig config_;
    std::vector<std::unique_ptr<SimBoard>> boards_;
    SimPortSpace ports_;
};

}  // namespace ktmox::sim

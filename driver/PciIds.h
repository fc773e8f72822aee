// The driver's identity: the board it serves on the PCI bus, the names of its
// device and link, and its version as the host reports it.
#pragma once

#include <cstdint>

namespace ktmox {

// Board identification.
constexpr uint16_t kBoardVendorId = 0x136C;
constexpr uint16_t kBoardDeviceId = 0xC0C0;
constexpr uint16_t kBoardSubsystemVendorId = 0x544B;

// Interrupt lines a board may carry to be accepted.
constexpr uint8_t kMinIrqLine = 3;
constexpr uint8_t kMaxIrqLine = 127;

// Object names.
constexpr const char* kDeviceName = "\\Device\\KTMOXPCI";
constexpr const char* kLinkName = "\\DosDevices\\KTMOXPCI";
constexpr const char* kDriverObjectName = "\\Driver\\KTMOXPCI";  // inserted for %1 in events of the driver object

// Version of the driver file.
struct DriverVersion {
    uint16_t major, minor, build, revision;
};
constexpr DriverVersion kDriverVersion = {0, 90, 0, 1};
constexpr const char* kDriverVersionText = "0.90.0.1";
constexpr const char* kProductName = "KTMOXPCI Driver";

}  // namespace ktmox

// The steps of board discovery: scanning the PCI bus for the board, the acceptance
// test, and claiming and translating the board's two I/O ranges.
#pragma once

#include <cstdint>

#include "KernelServices.h"

namespace ktmox {

constexpr uint32_t kPciBusCount = 256;
constexpr uint32_t kPciDeviceCount = 32;
constexpr uint32_t kPciHeaderSize = 64;
constexpr uint32_t kPciBarCount = 6;

// Configuration header offsets the driver reads.
namespace pcicfg {
constexpr uint32_t kVendorId = 0x00;
constexpr uint32_t kDeviceId = 0x02;
constexpr uint32_t kRevisionId = 0x08;
constexpr uint32_t kBar0 = 0x10;
constexpr uint32_t kSubsystemVendorId = 0x2C;
constexpr uint32_t kSubsystemId = 0x2E;
constexpr uint32_t kInterruptLine = 0x3C;
constexpr uint32_t kBarIoSpace = 0x1;      // bit 0 of a BAR: I/O space
constexpr uint32_t kBarIoFlagMask = 0x3;   // low bits that are not address
}  // namespace pcicfg

// Where the next search starts; the function number is always 0.
struct ScanPosition {
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;
};

// What the scan derives from a matching slot's configuration header.
struct BoardCandidate {
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;
    uint32_t ioBase[kPciBarCount] = {};  // I/O BARs in register order, low two bits cleared
    uint32_t ioBaseCount = 0;
    uint8_t irqLine = 0;
    uint8_t revisionId = 0;
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint16_t subsystemVendorId = 0;
    uint16_t subsystemId = 0;
};

// Derives the candidate from a 64-byte configuration header.
BoardCandidate CandidateFromHeader(const uint8_t (&header)[kPciHeaderSize], const ScanPosition& at);

// Searches from `at` for a slot with the given ids. Found: the candidate is filled and
// `at` is left on the found slot. The scan ends at the first bus that does not exist.
bool FindNextBoard(PciPlatform& pci, uint16_t vendorId, uint16_t deviceId, ScanPosition& at,
                   BoardCandidate& candidate);

// Exactly two I/O ranges, the board's subsystem vendor and an interrupt line from 3 to 127.
bool AcceptBoard(const BoardCandidate& candidate);

// The window bases as the platform translated them.
struct BoardBases {
    uint32_t lcr = 0;  // first I/O range
    uint32_t adr = 0;  // second I/O range
};

// A range the platform maps into memory space cannot serve as a port window; the
// board is then skipped like one whose resources could not be assigned.
constexpr uint32_t STATUS_DEVICE_CONFIGURATION_ERROR = 0xC0000182;

// Claims the slot's resources and translates its first two port ranges. A failed
// assignment's status is returned unchanged.
uint32_t AssignBoardResources(PciPlatform& pci, const BoardCandidate& candidate, BoardBases& bases);

}  // namespace ktmox

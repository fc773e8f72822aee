// Scanning the PCI bus for the board, the acceptance test, and claiming its I/O ranges.
#include "BoardDiscovery.h"

#include <vector>

#include "ControlCodes.h"
#include "LittleEndian.h"
#include "PciIds.h"

namespace ktmox {

namespace {

// An I/O BAR has bit 0 set and some address bit besides it.
bool IsIoBar(uint32_t bar) { return (bar & pcicfg::kBarIoSpace) != 0 && (bar & ~pcicfg::kBarIoSpace) != 0; }

constexpr uint32_t kIdBytes = 4;  // vendor id and device id

}  // namespace

BoardCandidate CandidateFromHeader(const uint8_t (&header)[kPciHeaderSize], const ScanPosition& at) {
    BoardCandidate c;
    c.bus = at.bus;
    c.device = at.device;
    c.function = at.function;
    for (uint32_t i = 0; i < kPciBarCount; ++i) {
        const uint32_t bar = GetU32(header + pcicfg::kBar0 + 4 * i);
        if (IsIoBar(bar)) c.ioBase[c.ioBaseCount++] = bar & ~pcicfg::kBarIoFlagMask;
    }
    c.irqLine = header[pcicfg::kInterruptLine];
    c.vendorId = GetU16(header + pcicfg::kVendorId);
    c.deviceId = GetU16(header + pcicfg::kDeviceId);
    c.revisionId = header[pcicfg::kRevisionId];
    c.subsystemVendorId = GetU16(header + pcicfg::kSubsystemVendorId);
    c.subsystemId = GetU16(header + pcicfg::kSubsystemId);
    return c;
}

bool FindNextBoard(PciPlatform& pci, uint16_t vendorId, uint16_t deviceId, ScanPosition& at,
                   BoardCandidate& candidate) {
    while (at.bus < kPciBusCount) {
        for (; at.device < kPciDeviceCount; ++at.device) {
            // An empty slot is all ones; a short read leaves the rest of the buffer so.
            uint8_t ids[kIdBytes] = {0xFF, 0xFF, 0xFF, 0xFF};
            if (pci.GetBusData(at.bus, MakeSlotNumber(at.device, 0), ids, 0, kIdBytes) == 0) {
                return false;  // the bus does not exist: the scan ends here
            }
            if (GetU16(ids + pcicfg::kVendorId) != vendorId || GetU16(ids + pcicfg::kDeviceId) != deviceId) continue;
            uint8_t header[kPciHeaderSize] = {};
            pci.GetBusData(at.bus, MakeSlotNumber(at.device, at.function), header, 0, kPciHeaderSize);
            candidate = CandidateFromHeader(header, at);
            return true;
        }
        ++at.bus;
        at.device = 0;
    }
    return false;
}

bool AcceptBoard(const BoardCandidate& candidate) {
    return candidate.ioBaseCount == 2 && candidate.subsystemVendorId == kBoardSubsystemVendorId &&
           candidate.irqLine >= kMinIrqLine && candidate.irqLine <= kMaxIrqLine;
}

uint32_t AssignBoardResources(PciPlatform& pci, const BoardCandidate& candidate, BoardBases& bases) {
    std::vector<ResourceDescriptor> resources;
    const uint32_t status =
        pci.AssignSlotResources(candidate.bus, MakeSlotNumber(candidate.device, candidate.function), resources);
    if (status != STATUS_SUCCESS) return status;

    // The first two port descriptors are the two windows; anything else is ignored.
    uint32_t* const window[2] = {&bases.lcr, &bases.adr};
    bases = {};
    uint32_t ports = 0;
    for (const ResourceDescriptor& r : resources) {
        if (r.type != ResourceType::Port) continue;
        AddressSpace space = AddressSpace::Io;
        uint64_t translated = 0;
        if (!pci.TranslateBusAddress(candidate.bus, r.start, space, translated)) {
            translated = r.start;  // untranslated start
        } else if (space != AddressSpace::Io) {
            return STATUS_DEVICE_CONFIGURATION_ERROR;
        }
        *window[ports] = static_cast<uint32_t>(translated);
        if (++ports == 2) break;
    }
    return STATUS_SUCCESS;
}

}  // namespace ktmox

// The entry and unload routines: the device and its link, board discovery, and the
// events that report both.
#include "DriverLoad.h"

#include "BoardDiscovery.h"
#include "CommandInterpreter.h"
#include "ControlCodes.h"
#include "EventMessages.h"
#include "Interrupts.h"
#include "PciIds.h"
#include "RegisterMap.h"

namespace ktmox {

namespace {

// A base serves as a window only when nonzero and aligned to its window size.
uint32_t AcceptedBase(uint32_t base, uint32_t windowSize) {
    return (base != 0 && base % windowSize == 0) ? base : 0;
}

void SetUpBoard(DriverContext& dev, const BoardCandidate& candidate, const BoardBases& bases) {
    const uint32_t n = dev.table.boardCount;
    BoardRecord& rec = dev.table.record[n];
    rec.boardNumber = static_cast<uint8_t>(n);
    rec.irqLine = candidate.irqLine;
    rec.revisionId = candidate.revisionId;
    rec.vendorId = candidate.vendorId;
    rec.deviceId = candidate.deviceId;
    rec.subsystemVendorId = candidate.subsystemVendorId;
    rec.subsystemId = candidate.subsystemId;
    rec.BaseAdr = bases.adr;
    rec.BaseLCR = bases.lcr;

    BoardState& state = dev.table.state[n];
    state = BoardState{};
    state.BaseAdr = AcceptedBase(bases.adr, reg::kAdrWindowSize);
    state.BaseLCR = AcceptedBase(bases.lcr, reg::kLcrWindowSize);

    const uint16_t board = static_cast<uint16_t>(n);
    if (state.BaseLCR != 0) IntWriteControl(dev, board, 0);
    ResetBoard(dev, board);  // does nothing when a base is missing

    dev.table.presentMask |= 1u << n;
    dev.table.boardCount = n + 1;
}

void DiscoverBoards(KernelServices& kernel, DriverContext& dev) {
    ScanPosition at;
    BoardCandidate candidate;
    while (dev.table.boardCount < kMaxBoards && FindNextBoard(kernel, kBoardVendorId, kBoardDeviceId, at, candidate)) {
        ++at.device;  // the next search starts after the found slot
        if (!AcceptBoard(candidate)) continue;
        BoardBases bases;
        if (AssignBoardResources(kernel, candidate, bases) != STATUS_SUCCESS) continue;
        SetUpBoard(dev, candidate, bases);
    }
}

}  // namespace

uint32_t DriverEntry(KernelServices& kernel, DriverContext& dev) {
    uint32_t status = kernel.CreateDevice(kDeviceName);
    if (status != STATUS_SUCCESS) {
        LogEvent(kernel, kDriverObjectName, kMsgCreateDeviceFailed, status);
        return status;
    }
    status = kernel.CreateSymbolicLink(kLinkName, kDeviceName);
    if (status != STATUS_SUCCESS) {
        LogEvent(kernel, kDeviceName, kMsgCreateLinkFailed, status);
        kernel.DeleteDevice();
        return status;
    }

    dev.table.presentMask = 0;
    dev.table.boardCount = 0;
    DiscoverBoards(kernel, dev);

    // The request routines are the host's to connect: it serves the device only
    // once this routine has answered success.
    LogEvent(kernel, kDriverObjectName, kMsgDriverLoaded, STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

void DriverUnloadRoutine(KernelServices& kernel, DriverContext& /*dev*/) {
    // The boards stay as they are, and the resources claimed at load stay claimed.
    kernel.DeleteSymbolicLink(kLinkName);
    kernel.DeleteDevice();
    LogEvent(kernel, kDriverObjectName, kMsgDriverUnloaded, STATUS_SUCCESS);
}

}  // namespace ktmox

// The driver's table of boards: identification fixed at load, and the per-board
// state that the command routines keep.
#pragma once

#include <cstdint>
#include <mutex>

#include "PortIo.h"
#include "WatchdogState.h"

namespace ktmox {

constexpr uint32_t kMaxBoards = 4;

struct BoardRecord {
    uint8_t boardNumber = 0;
    uint8_t irqLine = 0;
    uint16_t revisionId = 0;
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint16_t subsystemVendorId = 0;
    uint16_t subsystemId = 0;
    uint32_t BaseAdr = 0;  // as translated, before the alignment test
    uint32_t BaseLCR = 0;
};

struct BoardState {
    uint32_t BaseAdr = 0;  // accepted window bases, 0 = not usable
    uint32_t BaseLCR = 0;
    uint32_t resultSlot = 0;
    uint16_t intEnableMask = 0;
    uint16_t zPhaseMask = 0;
    uint16_t zPoleWord = 0;
    uint16_t pwmWord[16] = {};
    uint16_t pwmEnableMask = 0;
};

struct BoardTable {
    uint32_t boardCount = 0;
    uint32_t presentMask = 0;
    BoardRecord record[kMaxBoards];
    BoardState state[kMaxBoards];
};

// What the device carries: the port access, the board table and one lock per
// board. The lock keeps two commands on one board from interleaving; it is held
// by the command request from the start of RunCommand until the reply has read
// resultSlot, and by a watchdog's bite. Without watchdog services the platform
// has no timer and the watchdog request is not served.
struct DriverContext {
    PortIo* io = nullptr;
    BoardTable table;
    std::mutex boardLock[kMaxBoards];
    BoardWatchdog watchdog[kMaxBoards];
    WatchdogServices* watchdogServices = nullptr;
};

// Port number of a register: window base plus offset, computed in 16 bits.
inline uint16_t AdrPort(const DriverContext& dev, uint16_t board, uint16_t offset) {
    return static_cast<uint16_t>(dev.table.state[board].BaseAdr + offset);
}
inline uint16_t LcrPort(const DriverContext& dev, uint16_t board, uint16_t offset) {
    return static_cast<uint16_t>(dev.table.state[board].BaseLCR + offset);
}

// A board index is valid when below 4 and present.
inline bool BoardPresent(const BoardTable& table, uint16_t board) {
    return board < kMaxBoards && (table.presentMask & (1u << board)) != 0;
}

}  // namespace ktmox

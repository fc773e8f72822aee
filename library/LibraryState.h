// The library's per-process state: the device handle, the cached board table, the
// result word of each board, the calibration caches and the simulated A/D value.
// Words that any thread may read or write are atomics used with relaxed order: the
// library takes no locks and callers serialise what belongs together, but a word
// written by one thread while another reads it must not be a data race.
#pragma once

#include <atomic>
#include <cstdint>

#include "ControlCodes.h"
#include "DevicePlatform.h"

namespace ktmox::lib {

constexpr int kBoardCount = 4;

// One cached CTL_GET_BOARD_INFO reply, as the driver sends it.
struct BoardInfoReply {
    uint8_t bytes[kBoardInfoReplySize];
};

// The board table: the present mask and one information record per board index.
struct BoardTable {
    uint32_t mask = 0;
    BoardInfoReply info[kBoardCount] = {};

    bool Present(int index) const { return index >= 0 && index < kBoardCount && (mask & (1u << index)) != 0; }
};

constexpr int32_t kInitialPlainLoopsPerMs = 1000000;
constexpr int32_t kInitialPortLoopsPerMs = 10000;

// Written only while the platform serialises attach and detach; read-only in between.
extern DeviceHandle g_hVxD;
extern int32_t g_attachCount;

extern std::atomic<uint32_t> g_resultSlot[kBoardCount];
extern std::atomic<int32_t> g_plainLoopsPerMs;
extern std::atomic<int32_t> g_portLoopsPerMs;
extern std::atomic<int32_t> g_adCheckValue;

// The cached board table (g_boardMask and g_boardInfo). Written at open and again
// after a reconnect, while any thread may read it: a load always answers one
// whole table, never half of an old one and half of a new one.
BoardTable LoadBoardTable();
// One writer at a time (the open, or the reconnect under the device's lock).
void StoreBoardTable(const BoardTable& table);

// Puts every value above back to its value at load. Closes nothing.
void ResetLibraryState();

inline bool DeviceOpen() { return g_hVxD != kInvalidHandle; }
// A board index the library's tables hold (0..3).
inline bool IndexInRange(int index) { return index >= 0 && index < kBoardCount; }

uint16_t InfoU16(const BoardInfoReply& info, uint32_t offset);
uint32_t InfoU32(const BoardInfoReply& info, uint32_t offset);

// Attach and detach of the library to a process, and the open and close they run.
void ProcessAttach();
void ProcessDetach();
void OpenDevice();
void CloseDevice();

}  // namespace ktmox::lib

#include "LibraryState.h"

#include <cstring>

#include "LittleEndian.h"

namespace ktmox::lib {

DeviceHandle g_hVxD = kInvalidHandle;
int32_t g_attachCount = 0;
uint32_t g_boardMask = 0;
BoardInfoReply g_boardInfo[kBoardCount] = {};

std::atomic<uint32_t> g_resultSlot[kBoardCount] = {};
std::atomic<int32_t> g_plainLoopsPerMs{kInitialPlainLoopsPerMs};
std::atomic<int32_t> g_portLoopsPerMs{kInitialPortLoopsPerMs};
std::atomic<int32_t> g_adCheckValue{0};

void ResetLibraryState() {
    g_hVxD = kInvalidHandle;
    g_attachCount = 0;
    g_boardMask = 0;
    std::memset(g_boardInfo, 0, sizeof(g_boardInfo));
    for (auto& slot : g_resultSlot) {
        slot.store(0, std::memory_order_relaxed);
    }
    g_plainLoopsPerMs.store(kInitialPlainLoopsPerMs, std::memory_order_relaxed);
    g_portLoopsPerMs.store(kInitialPortLoopsPerMs, std::memory_order_relaxed);
    g_adCheckValue.store(0, std::memory_order_relaxed);
}

uint16_t InfoU16(const BoardInfoReply& info, uint32_t offset) { return GetU16(info.bytes + offset); }
uint32_t InfoU32(const BoardInfoReply& info, uint32_t offset) { return GetU32(info.bytes + offset); }

}  // namespace ktmox::lib

// Attaching to a process opens the device and caches the board table; the board
// information exports answer from that cache.
#include <algorithm>
#include <cstring>

#include "DeviceRequest.h"
#include "KtMoxPci.h"
#include "LibraryState.h"

using namespace ktmox;
using namespace ktmox::lib;

namespace ktmox::lib {

void ProcessAttach() {
    const int32_t previous = g_attachCount++;
    if (previous == 0) {
        OpenDevice();
    }
}

void ProcessDetach() {
    --g_attachCount;
    if (g_attachCount <= 0 && DeviceOpen()) {
        CloseDevice();
    }
}

void OpenDevice() {
    g_hVxD = CreateDevice(DevicePath());
    if (!DeviceOpen()) {
        return;
    }
    uint32_t version = 0;
    (void)GetVxdVersion(&version);

    uint8_t list[kBoardListReplySize] = {};
    if (GetMoxGeneralInfo(list, sizeof(list)) != 0) {
        g_boardMask = proto::GetU32(list + layout::kListPresentMask);
    }
    if (g_boardMask == 0) {
        // No board: behave exactly as if the device were missing.
        CloseDeviceHandle(g_hVxD);
        g_hVxD = kInvalidHandle;
        return;
    }
    for (int i = 0; i < kBoardCount; ++i) {
        if (BoardPresent(i)) {
            (void)GetMoxInfoEx(i, g_boardInfo[i].bytes);
        }
    }
}

void CloseDevice() {
    (void)FreeIrqHandle(-1);
    CloseDeviceHandle(g_hVxD);
    g_hVxD = kInvalidHandle;
}

}  // namespace ktmox::lib

extern "C" {

int GetVxdHandle(void) { return g_hVxD; }

int GetVxdVersion(uint32_t* version) {
    if (!DeviceOpen()) {
        return KTMOX_NOT_OPEN;
    }
    uint8_t out[kVersionReplySize] = {};
    uint32_t returned = 0;
    if (!SendRequest(CTL_GET_VERSION, nullptr, 0, out, sizeof(out), &returned)) {
        return static_cast<int>(GetLastError());
    }
    if (returned != kVersionReplySize) {
        return static_cast<int>(kErrorBadLength);
    }
    if (version != nullptr) {
        *version = proto::GetU32(out);
    }
    return KTMOX_OK;
}

int GetMoxGeneralInfo(void* dst, uint32_t size) {
    if (dst == nullptr) {
        return 0;
    }
    // No check of the handle: with the device closed the request itself fails.
    uint8_t out[kBoardListReplySize] = {};
    uint32_t returned = 0;
    if (!SendRequest(CTL_GET_BOARD_LIST, nullptr, 0, out, sizeof(out), &returned) ||
        returned != kBoardListReplySize) {
        return 0;
    }
    std::memcpy(dst, out, std::min<uint32_t>(size, kBoardListReplySize));
    return size >= kBoardListReplySize ? 1 : 0;
}

int GetMoxInfoEx(int index, void* dst) {
    if (dst == nullptr) {
        return 0;
    }
    // Index 4 and -1 go to the driver, which refuses them.
    if (static_cast<uint32_t>(index) > kBoardCount && index != -1) {
        return 0;
    }
    const IndexInput in(index);
    uint32_t returned = 0;
    return SendRequest(CTL_GET_BOARD_INFO, in.bytes, sizeof(in.bytes), dst, kBoardInfoReplySize, &returned) ? 1
                                                                                                            : 0;
}

int GetMoxIDEx(int index) {
    if (!BoardPresent(index)) {
        return -1;
    }
    return InfoU16(g_boardInfo[index], layout::kInfoBoardId);
}

int GetMoxNoEx(int id) {
    if (id <= 0) {
        return -1;
    }
    for (int i = 0; i < kBoardCount; ++i) {
        if (GetMoxIDEx(i) == id) {
            return i;
        }
    }
    return -1;
}

int GetIrqNoEx(int index) {
    if (!DeviceOpen() || !BoardPresent(index)) {
        return -1;
    }
    return InfoU16(g_boardInfo[index], layout::kInfoIrqLine);
}

int GetIrqNo(void) { return GetIrqNoEx(0); }

int GetPciBaseAdr(int index) {
    if (!DeviceOpen() || !BoardPresent(index)) {
        return -1;
    }
    return static_cast<int>(InfoU32(g_boardInfo[index], layout::kInfoBaseAdr));
}

int GetPciBaseLCR(int index) {
    if (!DeviceOpen() || !BoardPresent(index)) {
        return -1;
    }
    return static_cast<int>(InfoU32(g_boardInfo[index], layout::kInfoBaseLCR));
}

int GetRegAdrEx(int index) {
    if (!DeviceOpen()) {
        return 0;
    }
    return GetPciBaseAdr(index);
}

int GetRegAdr(void) { return GetRegAdrEx(0); }

int FreeIrqHandle(int index) {
    if (!DeviceOpen()) {
        return KTMOX_NOT_OPEN;
    }
    if (static_cast<uint32_t>(index) >= kBoardCount && index != -1) {
        return KTMOX_BAD_INDEX;
    }
    const IndexInput in(index);
    uint32_t returned = 0;
    if (!SendRequest(CTL_RELEASE_IRQ, in.bytes, sizeof(in.bytes), nullptr, 0, &returned)) {
        return static_cast<int>(GetLastError());
    }
    return KTMOX_OK;
}

}  // extern "C"

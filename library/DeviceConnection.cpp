// Attaching to a process opens the device and caches the board table; the board
// information exports answer from that cache.
#include <algorithm>
#include <bit>
#include <cstring>

#include "DebugLog.h"
#include "DeviceRequest.h"
#include "KtMoxPci.h"
#include "LibraryState.h"

using namespace ktmox;
using namespace ktmox::lib;

namespace ktmox::lib {

namespace {

// The library's own handle, as the exports send.
class HandleSender final : public RequestSender {
public:
    bool Send(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
              uint32_t* returned) override {
        const bool ok = SendRequest(code, in, inLen, out, outLen, returned);
        // No status of the driver maps to these two: they say the host did not answer.
        if (!ok && (GetLastError() == kErrorBrokenPipe || GetLastError() == kErrorTimeout)) {
            answered_ = false;
        }
        return ok;
    }
    bool AllAnswered() const override { return answered_; }

private:
    bool answered_ = true;
};

// The three queries behind GetVxdVersion, GetMoxGeneralInfo and GetMoxInfoEx,
// after their checks of the device: one code for the exports, the open and the
// reconnect.
int QueryVersion(RequestSender& sender, uint32_t* version) {
    uint8_t out[kVersionReplySize] = {};
    uint32_t returned = 0;
    if (!sender.Send(CTL_GET_VERSION, nullptr, 0, out, sizeof(out), &returned)) {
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

int QueryBoardList(RequestSender& sender, void* dst, uint32_t size) {
    uint8_t out[kBoardListReplySize] = {};
    uint32_t returned = 0;
    if (!sender.Send(CTL_GET_BOARD_LIST, nullptr, 0, out, sizeof(out), &returned) ||
        returned != kBoardListReplySize) {
        return 0;
    }
    std::memcpy(dst, out, std::min<uint32_t>(size, kBoardListReplySize));
    return size >= kBoardListReplySize ? 1 : 0;
}

int QueryBoardInfo(RequestSender& sender, int index, void* dst) {
    const IndexInput in(index);
    uint32_t returned = 0;
    return sender.Send(CTL_GET_BOARD_INFO, in.bytes, sizeof(in.bytes), dst, kBoardInfoReplySize, &returned) ? 1 : 0;
}

// The version (its answer is not used), the board list, then one information
// record per present board; a failed record stays all zero.
BoardTable ReadBoardTable(RequestSender& sender) {
    BoardTable table;
    uint32_t version = 0;
    (void)QueryVersion(sender, &version);
    uint8_t list[kBoardListReplySize] = {};
    if (QueryBoardList(sender, list, sizeof(list)) != 0) {
        table.mask = proto::GetU32(list + layout::kListPresentMask);
    }
    for (int i = 0; i < kBoardCount; ++i) {
        if (table.Present(i)) {
            (void)QueryBoardInfo(sender, i, table.info[i].bytes);
        }
    }
    return table;
}

const char* BoardCountText(uint32_t mask) {
    static const char* const kTexts[] = {"no board", "1 board", "2 boards", "3 boards", "4 boards"};
    return kTexts[std::popcount(mask & ((1u << kBoardCount) - 1))];
}

}  // namespace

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
    const char* path = DevicePath();
    g_hVxD = CreateDevice(path);
    if (!DeviceOpen()) {
        return;  // the platform layer has said why
    }
    HandleSender sender;
    const BoardTable table = ReadBoardTable(sender);
    if (table.mask == 0) {
        // No board: behave exactly as if the device were missing.
        client::DebugLine(sender.AllAnswered() ? "%s: connected, no board; device closed"
                                       : "%s: connected, but the board table went unanswered; device closed",
                  path);
        CloseDeviceHandle(g_hVxD);
        g_hVxD = kInvalidHandle;
        return;
    }
    StoreBoardTable(table);
    client::DebugLine("%s: connected, %s", path, BoardCountText(table.mask));
}

void RereadBoardTable(RequestSender& sender) {
    const BoardTable table = ReadBoardTable(sender);
    if (!sender.AllAnswered()) {
        // Lost again: the next reconnect reads it; until then the old table stands.
        return;
    }
    StoreBoardTable(table);
    client::DebugLine("%s: reconnected, %s", DevicePath(), BoardCountText(table.mask));
}

void CloseDevice() {
    // A forked child that never made a request, or a connection that is down:
    // nothing of this process to release, and no reconnect just for that.
    if (DeviceConnected(g_hVxD)) {
        (void)FreeIrqHandle(-1);
    }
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
    HandleSender sender;
    return QueryVersion(sender, version);
}

int GetMoxGeneralInfo(void* dst, uint32_t size) {
    if (dst == nullptr) {
        return 0;
    }
    // No check of the handle: with the device closed the request itself fails.
    HandleSender sender;
    return QueryBoardList(sender, dst, size);
}

int GetMoxInfoEx(int index, void* dst) {
    if (dst == nullptr) {
        return 0;
    }
    // Index 4 and -1 go to the driver, which refuses them.
    if (static_cast<uint32_t>(index) > kBoardCount && index != -1) {
        return 0;
    }
    HandleSender sender;
    return QueryBoardInfo(sender, index, dst);
}

int GetMoxIDEx(int index) {
    const BoardTable table = LoadBoardTable();
    if (!table.Present(index)) {
        return -1;
    }
    return InfoU16(table.info[index], layout::kInfoBoardId);
}

int GetMoxNoEx(int id) {
    if (id <= 0) {
        return -1;
    }
    const BoardTable table = LoadBoardTable();
    for (int i = 0; i < kBoardCount; ++i) {
        if (table.Present(i) && InfoU16(table.info[i], layout::kInfoBoardId) == id) {
            return i;
        }
    }
    return -1;
}

int GetIrqNoEx(int index) {
    const BoardTable table = LoadBoardTable();
    if (!DeviceOpen() || !table.Present(index)) {
        return -1;
    }
    return InfoU16(table.info[index], layout::kInfoIrqLine);
}

int GetIrqNo(void) { return GetIrqNoEx(0); }

int GetPciBaseAdr(int index) {
    const BoardTable table = LoadBoardTable();
    if (!DeviceOpen() || !table.Present(index)) {
        return -1;
    }
    return static_cast<int>(InfoU32(table.info[index], layout::kInfoBaseAdr));
}

int GetPciBaseLCR(int index) {
    const BoardTable table = LoadBoardTable();
    if (!DeviceOpen() || !table.Present(index)) {
        return -1;
    }
    return static_cast<int>(InfoU32(table.info[index], layout::kInfoBaseLCR));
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

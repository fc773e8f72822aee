// Interrupt notification and diagnostic requests. Each is one request after its
// checks; the driver serves only CTL_GET_IRQ_INFO of them, so the others answer the
// platform's code for an unsupported request once their checks pass.
#include <algorithm>
#include <climits>
#include <cstring>

#include "DeviceRequest.h"
#include "KtMoxPci.h"
#include "LibraryState.h"
#include "LittleEndian.h"

using namespace ktmox;
using namespace ktmox::lib;

namespace {

constexpr uint8_t kRelativeJump = 0xE9;     // jmp rel32, as a linker's stub places it
constexpr uintptr_t kRelativeJumpSize = 5;  // opcode and 32-bit displacement
constexpr uint32_t kCallbackInputSize = 20;
constexpr uint32_t kCallbackReplySize = 8;
constexpr uint32_t kWindowMessageInputSize = 12;
constexpr uint32_t kEnableInputSize = 8;
constexpr uint32_t kExtraInfoReplySize = 28;
constexpr uint32_t kExtraInfoWord5 = 20;   // u16 at this offset; bytes 22..27 not read
constexpr int kIrqMin = 3;
constexpr int kIrqMax = 15;
constexpr KtMoxWindowHandle kNoWindow = 0;
constexpr KtMoxWindowHandle kInvalidWindow = static_cast<KtMoxWindowHandle>(-1);

// Turns a request's outcome into the status convention. The request runs as the argument, so its
// error code is already set when the body reads GetLastError; no call that could change that code
// may come between the two.
int RequestStatus(bool succeeded) { return succeeded ? KTMOX_OK : static_cast<int>(GetLastError()); }

// The code address a callback really starts at: a leading relative jump is
// followed to its target.
uintptr_t ResolveCallback(const void* callback) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(callback);
    if (callback == nullptr) {
        return address;
    }
    // A non-null callback has to point at readable memory: one byte is read here, and four more
    // when that byte is the jump opcode. Null has already been answered, so it goes into the
    // request as address 0.
    const auto* code = static_cast<const uint8_t*>(callback);
    if (code[0] != kRelativeJump) {
        return address;
    }
    int32_t displacement;
    // The displacement starts one byte into the instruction and may be unaligned, so it is copied
    // out rather than read through an int32_t pointer.
    std::memcpy(&displacement, code + 1, sizeof(displacement));
    // The displacement is signed and counts from the end of the five-byte jump. Widening it
    // through intptr_t keeps the sign, so a backward jump wraps to the right address in the
    // unsigned sum: a stub at 0x1000 with displacement 0x20 gives 0x1025, with -0x10 it gives
    // 0xFF5. One jump is followed; a second one at the target is left as it is.
    return address + kRelativeJumpSize + static_cast<uintptr_t>(static_cast<intptr_t>(displacement));
}

// Checks shared by the per-board requests: device, then index.
int CheckBoardRequest(int index) {
    if (!DeviceOpen()) {
        return KTMOX_NOT_OPEN;
    }
    if (!NotificationIndexValid(index)) {
        return KTMOX_BAD_INDEX;
    }
    return KTMOX_OK;
}

}  // namespace

extern "C" {

int SetWndMsgEx(int index, KtMoxWindowHandle window, uint32_t message) {
    if (!DeviceOpen()) {
        return KTMOX_NOT_OPEN;
    }
    // The window is checked between device and index, which CheckBoardRequest cannot do: a zero
    // window with a bad index answers KTMOX_BAD_ARGUMENT, not KTMOX_BAD_INDEX. The comparison
    // covers the full pointer width, before the handle is cut to 32 bits.
    if (window == kNoWindow || window == kInvalidWindow) {
        return KTMOX_BAD_ARGUMENT;
    }
    if (!NotificationIndexValid(index)) {
        return KTMOX_BAD_INDEX;
    }
    uint8_t in[kWindowMessageInputSize];
    proto::PutU32(in, static_cast<uint32_t>(index));
    proto::PutU32(in + 4, static_cast<uint32_t>(window));  // the request carries 32 bits of the handle
    proto::PutU32(in + 8, message);
    uint32_t returned = 0;
    return RequestStatus(SendRequest(CTL_SET_WND_MSG, in, sizeof(in), nullptr, 0, &returned));
}

int SetWndMsg(KtMoxWindowHandle window, uint32_t message) { return SetWndMsgEx(0, window, message); }

int EnableIntMsgEx(int index, int enable) {
    if (const int check = CheckBoardRequest(index); check != KTMOX_OK) {
        return check;
    }
    uint8_t in[kEnableInputSize];
    proto::PutU32(in, static_cast<uint32_t>(index));
    proto::PutU32(in + 4, static_cast<uint32_t>(enable));
    uint32_t returned = 0;
    return RequestStatus(SendRequest(CTL_ENABLE_INT_MSG, in, sizeof(in), nullptr, 0, &returned));
}

int EnableIntMsg(int enable) { return EnableIntMsgEx(0, enable); }

int SetVxdCallBackEx2(uint32_t word1, const void* callback, uint32_t word3, uint32_t word4, uint32_t word5,
                      uint32_t* out1, uint32_t* out2) {
    // Resolving comes before the device check, so the callback's code is read even when the answer
    // is KTMOX_NOT_OPEN.
    const uintptr_t resolved = ResolveCallback(callback);
    if (!DeviceOpen()) {
        return KTMOX_NOT_OPEN;
    }
    uint8_t in[kCallbackInputSize];
    proto::PutU32(in, word1);
    proto::PutU32(in + 4, static_cast<uint32_t>(resolved));  // the request carries 32 bits of the address
    proto::PutU32(in + 8, word3);
    proto::PutU32(in + 12, word4);
    proto::PutU32(in + 16, word5);
    uint8_t out[kCallbackReplySize] = {};
    uint32_t returned = 0;
    if (!SendRequest(CTL_SET_CALLBACK, in, sizeof(in), out, sizeof(out), &returned)) {
        return static_cast<int>(GetLastError());
    }
    // A request can succeed with too few bytes. Both words must have arrived before either is
    // stored, otherwise a caller could take zeros from the cleared buffer for a reply.
    if (returned < kCallbackReplySize) {
        return KTMOX_SHORT_CALLBACK_REPLY;
    }
    if (out1 != nullptr) {
        *out1 = proto::GetU32(out);
    }
    if (out2 != nullptr) {
        *out2 = proto::GetU32(out + 4);
    }
    return KTMOX_OK;
}

int SetVxdCallBackEx(uint32_t word1, const void* callback, uint32_t word3, uint32_t word4, uint32_t word5,
                     uint32_t, uint32_t) {
    return SetVxdCallBackEx2(word1, callback, word3, word4, word5, nullptr, nullptr);
}

int GetVxdExtraInfoEx(int index, uint32_t* word0, uint32_t* word1, uint32_t* word2, uint32_t* word3,
                      uint32_t* word4, uint16_t* word5) {
    if (const int check = CheckBoardRequest(index); check != KTMOX_OK) {
        return check;
    }
    const IndexInput in(index);
    uint8_t out[kExtraInfoReplySize] = {};
    uint32_t returned = 0;
    if (!SendRequest(CTL_GET_IRQ_INFO, in.bytes, sizeof(in.bytes), out, sizeof(out), &returned)) {
        return static_cast<int>(GetLastError());
    }
    if (returned < kExtraInfoReplySize) {
        // The driver answers 24 bytes; the last error would not describe this request.
        return static_cast<int>(kErrorBadLength);
    }
    // The position in this array is also the position in the reply: entry i is read from offset 4
    // * i, so word4 comes from bytes 16 to 19 and the 16-bit word5 follows at 20. Reordering the
    // entries would hand out the wrong fields.
    uint32_t* const words[] = {word0, word1, word2, word3, word4};
    for (size_t i = 0; i < std::size(words); ++i) {
        if (words[i] != nullptr) {
            *words[i] = proto::GetU32(out + 4 * i);
        }
    }
    if (word5 != nullptr) {
        *word5 = GetU16(out + kExtraInfoWord5);
    }
    return KTMOX_OK;
}

int GetVxdExtraInfo(uint32_t* word0, uint32_t* word1, uint32_t* word2, uint32_t* word3, uint32_t* word4,
                    uint16_t* word5) {
    return GetVxdExtraInfoEx(0, word0, word1, word2, word3, word4, word5);
}

int GetVxdDebugInfoEx(int index, void* dst, uint32_t size) {
    if (const int check = CheckBoardRequest(index); check != KTMOX_OK) {
        return check;
    }
    const IndexInput in(index);
    uint8_t out[KTMOX_DEBUG_BLOCK_SIZE] = {};
    uint32_t returned = 0;
    if (!SendRequest(CTL_GET_DEBUG_INFO, in.bytes, sizeof(in.bytes), out, sizeof(out), &returned)) {
        return static_cast<int>(GetLastError());
    }
    // A null or too small destination is no error: with size 255 nothing is copied and the status
    // is still KTMOX_OK. The reply length is not checked either; bytes the request left unwritten
    // are copied as the zeros set above.
    if (dst != nullptr && size >= sizeof(out)) {
        std::memcpy(dst, out, sizeof(out));
    }
    return KTMOX_OK;
}

int VxdPostMessageEx(int index) {
    if (const int check = CheckBoardRequest(index); check != KTMOX_OK) {
        return check;
    }
    const IndexInput in(index);
    uint32_t returned = 0;
    return RequestStatus(SendRequest(CTL_POST_MESSAGE, in.bytes, sizeof(in.bytes), nullptr, 0, &returned));
}

int VxdPostMessage(void) { return VxdPostMessageEx(0); }

int GetIntInfoEx(int index, int, int) { return CheckBoardRequest(index); }

int GetIntInfo(int, int) { return KTMOX_OK; }

int TestVxdCallBack(int, int) { return KTMOX_OK; }

int SetIrqNoEx(int index, int irq) {
    if (!DeviceOpen()) {
        return KTMOX_NOT_OPEN;
    }
    // The range is inclusive at both ends and tested before the index, so irq 2 with a bad index
    // answers KTMOX_BAD_ARGUMENT.
    if (irq < kIrqMin || irq > kIrqMax) {
        return KTMOX_BAD_ARGUMENT;
    }
    if (!NotificationIndexValid(index)) {
        return KTMOX_BAD_INDEX;
    }
    return KTMOX_OK;
}

int SetIrqNo(int) { return KTMOX_OK; }

}  // extern "C"

// Exported under its C++ name, as the library always has.
int GetIntDebugInfo(unsigned long* dst, unsigned long size) {
    // Where unsigned long has 64 bits, a plain cast would turn 0x100000000 into 0 and the block
    // would not be copied; capping keeps a huge size huge. The size counts bytes, not elements of
    // dst.
    const auto size32 = static_cast<uint32_t>(std::min<unsigned long>(size, UINT32_MAX));
    return GetVxdDebugInfoEx(0, dst, size32);
}

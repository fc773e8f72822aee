// Sending one request on the library's open device.
#pragma once

#include <cstdint>

#include "DeviceProtocol.h"
#include "LibraryState.h"

namespace ktmox::lib {

inline bool SendRequest(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                        uint32_t* returned) {
    return DeviceIoControl(g_hVxD, code, in, inLen, out, outLen, returned);
}

// The 4-byte input that names a board: the index as 32 bits, the driver reads the low half.
struct IndexInput {
    explicit IndexInput(int index) { proto::PutU32(bytes, static_cast<uint32_t>(index)); }
    uint8_t bytes[layout::kBoardIndexSize];
};

// A board index the notification requests accept: below 4 taken as unsigned, so
// negative indexes are out of range too.
inline bool NotificationIndexValid(int index) { return static_cast<uint32_t>(index) < kBoardCount; }

}  // namespace ktmox::lib

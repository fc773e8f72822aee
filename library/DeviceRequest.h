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

// Sends one request as DeviceIoControl does: false with the last error set. The
// board table is read through one, at open on the library's handle and after a
// reconnect on the new connection itself.
class RequestSender {
public:
    virtual bool Send(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                      uint32_t* returned) = 0;
    // False once a request got no answer from the host (connection lost, time-out).
    virtual bool AllAnswered() const { return true; }

protected:
    ~RequestSender() = default;
};

// Reads the board table again on a new connection, as the open does, and keeps
// it unless a request went unanswered. Runs under the device's lock.
void RereadBoardTable(RequestSender& sender);

// The 4-byte input that names a board: the index as 32 bits, the driver reads the low half.
struct IndexInput {
    explicit IndexInput(int index) { proto::PutU32(bytes, static_cast<uint32_t>(index)); }
    uint8_t bytes[layout::kBoardIndexSize];
};

// A board index the notification requests accept: below 4 taken as unsigned, so
// negative indexes are out of range too.
inline bool NotificationIndexValid(int index) { return static_cast<uint32_t>(index) < kBoardCount; }

}  // namespace ktmox::lib

// The device as a Unix-domain SOCK_SEQPACKET socket served by the driver host:
// opening connects, one request is one message each way (host/DeviceProtocol.h).
#pragma once

#include <mutex>

#include "DevicePlatform.h"

namespace ktmox::lib {

class SocketDevice : public DeviceBackend {
public:
    DeviceHandle Open(const char* path) override;
    bool Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                 uint32_t* returned) override;
    void Close(DeviceHandle handle) override;

private:
    // A request and its reply are one exchange on the connection: two threads of a
    // process sharing the handle must not receive each other's replies.
    std::mutex exchange_;
};

}  // namespace ktmox::lib

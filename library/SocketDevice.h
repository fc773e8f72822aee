// The device as the driver host's Unix-domain SOCK_SEQPACKET socket, through the
// shared client transport: opening connects, one request is one message each way
// (DeviceProtocol.h). The transport reconnects after the host restarted (the
// board table is then read again) and gives a forked child its own connection.
#pragma once

#include <atomic>

#include "DevicePlatform.h"
#include "DeviceTransport.h"

namespace ktmox::lib {

// The platform error code for a transport failure (the host did not answer).
uint32_t ErrorFromCause(client::Cause cause);

class SocketDevice : public DeviceBackend {
public:
    // The time-out of KTMOXPCI_TIMEOUT_MS, or the one given.
    SocketDevice();
    explicit SocketDevice(uint32_t timeoutMs);

    // One handle at a time: the library opens the device once per process.
    DeviceHandle Open(const char* path) override;
    bool Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                 uint32_t* returned) override;
    void Close(DeviceHandle handle) override;
    bool Connected(DeviceHandle handle) override;

private:
    client::DeviceTransport transport_;
    std::atomic<DeviceHandle> handle_{kInvalidHandle};
};

}  // namespace ktmox::lib

// The request channel of a real handle: the device socket through the shared
// client transport (time-outs, paced reconnects, a forked child's own connection).
#pragma once

#include <cstdint>
#include <memory>

#include "RequestChannel.h"

namespace ktmox::native {

// A channel to the device at path (nullptr: KTMOXPCI_DEVICE, else the default
// path), connected; timeoutMs < 0 takes KTMOXPCI_TIMEOUT_MS, else 2000; 0 waits for
// ever. On failure nullptr and *failure says why.
std::unique_ptr<RequestChannel> ConnectSocketChannel(const char* path, int32_t timeoutMs, Failure* failure);

}  // namespace ktmox::native

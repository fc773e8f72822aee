// The seam between a handle and its device: send one request, get the driver's
// status and output bytes, or the reason no reply came. The socket channel runs
// over the shared client transport; tests put an in-process driver behind it.
#pragma once

#include <cstdint>

namespace ktmox::native {

// Why a request got no reply from the driver.
enum class Failure : uint8_t {
    None,
    NoHost,          // nothing serves the device path
    AccessDenied,    // the socket's access rights refuse the process
    TimedOut,        // no reply in time; the connection has been dropped
    ConnectionLost,  // the connection broke; the request may have run
    NoMemory,        // out of memory or descriptors
    BadReply,        // a reply that contradicts its own header; the connection has been dropped
    BadRequest,      // a path or request the socket cannot carry; nothing was sent
};

struct Reply {
    Failure failure = Failure::None;
    uint32_t status = 0;       // the driver's completion status (failure None)
    uint32_t information = 0;  // output bytes written, never above the output length
};

class RequestChannel {
public:
    virtual ~RequestChannel() = default;
    // Makes sure there is a connection, connecting when there is none (the
    // implementation paces repeated attempts).
    virtual Failure Connect() = 0;
    // Names the current connection: a new connection gets a new value, so a handle
    // knows when the board table must be read again.
    virtual uint64_t Connection() const = 0;
    // One request on the current connection; never connects. The output goes to
    // out, at most outLen bytes.
    virtual Reply Send(uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen) = 0;
    // The time-out of each request from now on, in microseconds (0: for ever).
    // A channel without a wait to bound (in-process) ignores it.
    virtual void SetTimeoutUs(uint64_t /*timeoutUs*/) {}
};

}  // namespace ktmox::native

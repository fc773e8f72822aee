// Requests the host serves itself rather than the driver: what they make lives
// as long as the connection that asked (a sampling task), so they are answered
// with the connection's identity, may pass a descriptor back with the reply,
// and hear when the connection ends.
#pragma once

#include <cstdint>

namespace ktmox::host {

struct ServiceAnswer {
    uint32_t status = 0;
    uint32_t information = 0;  // output bytes, at most the request's output length
    int fd = -1;               // sent with the reply and then closed by the server; -1: none
};

class ConnectionServices {
public:
    virtual ~ConnectionServices() = default;
    // Whether the control code is one of these requests (by its function).
    virtual bool Serves(uint32_t code) const = 0;
    // The request in the buffered transfer's system buffer (max(inLen, outLen)
    // bytes, the input copied in), answered in place.
    virtual ServiceAnswer Serve(uint64_t connection, uint32_t code, uint8_t* buffer, uint32_t inLen,
                                uint32_t outLen) = 0;
    // The connection has ended: everything it made ends with it.
    virtual void Closed(uint64_t connection) = 0;
};

}  // namespace ktmox::host

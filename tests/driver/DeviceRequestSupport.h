// Sending one device-control request to a driver context the way the host does:
// one system buffer of max(inLen, outLen) bytes holding the input, the output
// written over it, and a copy of the buffer as sent to tell what the driver wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "BoardTable.h"
#include "DeviceControl.h"
#include "LittleEndian.h"

namespace ktmox::test {

constexpr uint8_t kFill = 0xA5;  // marks system-buffer bytes the driver must not write

// Input built from 32-bit little-endian words, as the library sends it.
inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

struct Reply {
    uint32_t status = 0;
    uint32_t information = 0;
    std::vector<uint8_t> before;  // system buffer as sent
    std::vector<uint8_t> buffer;  // system buffer on completion

    uint32_t U32(size_t offset) const {
        (void)buffer.at(offset + 3);  // bounds
        return GetU32(buffer.data() + offset);
    }
    uint16_t U16(size_t offset) const {
        (void)buffer.at(offset + 1);
        return GetU16(buffer.data() + offset);
    }
    // True when no byte from `from` on was written.
    bool UntouchedFrom(size_t from) const {
        return std::equal(buffer.begin() + std::min(from, buffer.size()), buffer.end(),
                          before.begin() + std::min(from, before.size()));
    }
};

// The system buffer is filled with kFill, then `bytes` copied over its start
// (bytes past inLen stand for stale content the driver must not take as input).
// connection: the client connection the request comes on.
inline Reply SendRequest(DriverContext& dev, uint32_t code, const std::vector<uint8_t>& bytes, uint32_t inLen,
                         uint32_t outLen, uint64_t connection = kNoConnection) {
    Reply reply;
    reply.before.assign(std::max(inLen, outLen), kFill);
    std::copy_n(bytes.begin(), std::min(bytes.size(), reply.before.size()), reply.before.begin());
    reply.buffer = reply.before;
    DeviceRequest request;
    request.connection = connection;
    request.code = code;
    request.inputLength = inLen;
    request.outputLength = outLen;
    request.systemBuffer = reply.buffer.data();
    request.status = 0x12345678;
    request.information = 0xDEAD;
    DispatchDeviceControl(dev, request);
    reply.status = request.status;
    reply.information = request.information;
    return reply;
}

}  // namespace ktmox::test

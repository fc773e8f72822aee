// The device socket's frames. One device-control request is one SOCK_SEQPACKET
// message each way, all fields little-endian:
//   request: u32 code, u32 inLen, u32 outLen, then inLen bytes of input;
//   reply:   u32 status, u32 information, then exactly information bytes of output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LittleEndian.h"

namespace ktmox::proto {

constexpr const char* kDefaultDevicePath = "/run/ktmoxpci/KTMOXPCI";
constexpr const char* kDeviceEnvironmentVariable = "KTMOXPCI_DEVICE";
// Read by the client libraries: the time-out of connecting and of each request,
// and diagnostics on stderr.
constexpr const char* kTimeoutEnvironmentVariable = "KTMOXPCI_TIMEOUT_MS";
constexpr const char* kDebugEnvironmentVariable = "KTMOXPCI_DEBUG";

constexpr uint32_t kMaxTransfer = 4096;  // bound on inLen and outLen
constexpr size_t kRequestHeaderSize = 12;
constexpr size_t kReplyHeaderSize = 8;
constexpr size_t kMaxRequestSize = kRequestHeaderSize + kMaxTransfer;
constexpr size_t kMaxReplySize = kReplyHeaderSize + kMaxTransfer;

using ktmox::GetU32;
using ktmox::PutU32;

// A reply status the platform counts as success: severity success or informational.
constexpr bool StatusSucceeded(uint32_t status) { return (status & 0x80000000u) == 0; }

struct RequestHeader {
    uint32_t code = 0;
    uint32_t inLen = 0;
    uint32_t outLen = 0;
};
struct ReplyHeader {
    uint32_t status = 0;
    uint32_t information = 0;
};

inline void EncodeRequestHeader(uint8_t* frame, const RequestHeader& h) {
    PutU32(frame, h.code);
    PutU32(frame + 4, h.inLen);
    PutU32(frame + 8, h.outLen);
}
inline RequestHeader DecodeRequestHeader(const uint8_t* frame) {
    return {GetU32(frame), GetU32(frame + 4), GetU32(frame + 8)};
}
inline void EncodeReplyHeader(uint8_t* frame, const ReplyHeader& h) {
    PutU32(frame, h.status);
    PutU32(frame + 4, h.information);
}
inline ReplyHeader DecodeReplyHeader(const uint8_t* frame) { return {GetU32(frame), GetU32(frame + 4)}; }

}  // namespace ktmox::proto

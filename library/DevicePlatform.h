// The platform layer the library stands on: open a device by name, send one
// device-control request, close it, and a per-thread last error, in the shape the
// library's routines expect. The device itself sits behind DeviceBackend so that
// tests can put an in-process driver where the socket normally is.
#pragma once

#include <cstdint>

#include "DeviceProtocol.h"

namespace ktmox::lib {

using DeviceHandle = int32_t;
constexpr DeviceHandle kInvalidHandle = -1;

// Platform error codes the library reports (the values of the original platform).
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidFunction = 1;     // request not supported by the driver
constexpr uint32_t kErrorFileNotFound = 2;        // no device at the path
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorBadLength = 24;          // a reply of the wrong length
constexpr uint32_t kErrorGenFailure = 31;         // the device failed in some other way
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorBrokenPipe = 109;        // connection to the device lost
constexpr uint32_t kErrorFilenameTooLong = 206;   // the device path does not fit a socket address
constexpr uint32_t kErrorMessageNotFound = 317;   // a status with no mapping of its own
constexpr uint32_t kErrorTimeout = 1460;          // the device did not answer in time

// Which error a failed request reports for the driver's status: a driver-defined
// value (customer bit set) unchanged, the two statuses the host uses itself mapped
// to their platform codes, anything else as the platform does for an unknown status.
uint32_t ErrorFromStatus(uint32_t status);
using proto::StatusSucceeded;

class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    // kInvalidHandle on failure, with the last error set.
    virtual DeviceHandle Open(const char* path) = 0;
    // One buffered request. True on success with *returned = bytes written to out
    // (never above outLen); false with the last error set and nothing written.
    virtual bool Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                         uint32_t outLen, uint32_t* returned) = 0;
    virtual void Close(DeviceHandle handle) = 0;
    // True while the handle has a working connection of this process: false in a
    // forked child that has made no request yet, and while a lost connection waits
    // for its reconnect. Closing sends the release request only then.
    virtual bool Connected(DeviceHandle handle) = 0;
};

// The backend in use; the socket device unless a test installed another.
// nullptr restores the socket device.
void SetDeviceBackend(DeviceBackend* backend);
DeviceBackend& CurrentDeviceBackend();

// The device path: KTMOXPCI_DEVICE when set and not empty (and the process runs
// with its own identity), else the default path.
const char* DevicePath();
// The time-out of connecting and of each request: KTMOXPCI_TIMEOUT_MS when it is a
// number of milliseconds (0 waits for ever), else 2000 (a bad value is reported
// under KTMOXPCI_DEBUG). Read like KTMOXPCI_DEVICE.
uint32_t DeviceTimeoutMs();

// The calls the library routines use.
DeviceHandle CreateDevice(const char* path);
bool DeviceIoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                     uint32_t outLen, uint32_t* returned);
void CloseDeviceHandle(DeviceHandle handle);
bool DeviceConnected(DeviceHandle handle);
uint32_t GetLastError();
void SetLastError(uint32_t error);

}  // namespace ktmox::lib

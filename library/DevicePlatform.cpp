#include "DevicePlatform.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "ControlCodes.h"
#include "DebugLog.h"
#include "DeviceProtocol.h"
#include "DeviceTransport.h"
#include "EnvironmentSettings.h"
#include "SocketDevice.h"

namespace ktmox::lib {

namespace {

constexpr uint32_t kCustomerBit = 0x20000000u;

// Per thread, so a failure on one thread cannot replace the code another is about to read.
thread_local uint32_t t_lastError = kErrorSuccess;

std::atomic<DeviceBackend*> g_backend{nullptr};

DeviceBackend& SocketBackend() {
    // Never destroyed: at exit the static destructors run before the library's
    // detach, which still closes the device through it.
    alignas(SocketDevice) static unsigned char storage[sizeof(SocketDevice)];
    // The local static makes construction happen once even when threads race here; placement new
    // registers no destructor.
    static SocketDevice* const device = new (storage) SocketDevice;
    return *device;
}

}  // namespace

uint32_t ErrorFromStatus(uint32_t status) {
    // Tested before the switch, so 0x20000001 comes back unchanged.
    if ((status & kCustomerBit) != 0) {
        return status;
    }
    switch (status) {
        case STATUS_NOT_IMPLEMENTED:
        case STATUS_INVALID_DEVICE_REQUEST:
            return kErrorInvalidFunction;
        case STATUS_INVALID_PARAMETER:
            return kErrorInvalidParameter;
        default:
            return kErrorMessageNotFound;
    }
}

// The pointer is borrowed, not owned. Handles do not record their backend, so one opened before a
// swap would go to the new backend.
void SetDeviceBackend(DeviceBackend* backend) { g_backend.store(backend); }

DeviceBackend& CurrentDeviceBackend() {
    // Loaded once, so the null test and the dereference see the same pointer even if another
    // thread swaps it.
    DeviceBackend* backend = g_backend.load();
    return backend != nullptr ? *backend : SocketBackend();
}

const char* DevicePath() {
    // Not taken from the environment of a set-user-id or set-group-id program: its
    // caller must not be able to point it at a device of the caller's own making.
    const char* path = secure_getenv(proto::kDeviceEnvironmentVariable);
    // A set but empty variable counts as unset.
    return path != nullptr && path[0] != '\0' ? path : proto::kDefaultDevicePath;
}

uint32_t DeviceTimeoutMs() {
    return static_cast<uint32_t>(
        client::ReadEnvironmentSetting(*client::FindEnvironmentSetting(proto::kTimeoutEnvironmentVariable)));
}

DeviceHandle CreateDevice(const char* path) { return CurrentDeviceBackend().Open(path); }

bool DeviceIoControl(DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                     uint32_t outLen, uint32_t* returned) {
    *returned = 0;
    // Covers requests sent while the library's device is closed: they fail with
    // kErrorInvalidHandle and a returned count of 0.
    if (handle == kInvalidHandle) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return CurrentDeviceBackend().Control(handle, code, in, inLen, out, outLen, returned);
}

void CloseDeviceHandle(DeviceHandle handle) {
    if (handle != kInvalidHandle) {
        CurrentDeviceBackend().Close(handle);
    }
}

bool DeviceConnected(DeviceHandle handle) {
    return handle != kInvalidHandle && CurrentDeviceBackend().Connected(handle);
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t error) { t_lastError = error; }

}  // namespace ktmox::lib

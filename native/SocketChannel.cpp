/*
 * Builds the channel of a real handle: a client transport behind the RequestChannel interface,
 * with its causes turned into Failure values. ktmox_open passes path and time-out to
 * ConnectSocketChannel, which settles them against environment and defaults and returns the
 * channel only once connected; OpenDevice then takes it over. Afterwards each Send is one
 * transport request. The reconnect callback and Connection() share a connection number, by which
 * the users of the channel notice that the host connection was replaced.
 */
#include "SocketChannel.h"

#include <cstdlib>
#include <new>

#include "DebugLog.h"
#include "Device.h"
#include "DeviceProtocol.h"
#include "DeviceTransport.h"
#include "ktmox.h"

namespace ktmox::native {

namespace {

using client::Cause;
using client::DeviceTransport;

// There is no default label, so a compiler that warns about unhandled enumerators can point at a
// cause added later. A value outside the enumeration ends as NoHost.
Failure FailureFromCause(Cause cause) {
    switch (cause) {
        case Cause::kOk:
            return Failure::None;
        case Cause::kNoHost:
        case Cause::kNotOpen:
        case Cause::kFailed:
            return Failure::NoHost;
        case Cause::kAccessDenied:
            return Failure::AccessDenied;
        case Cause::kTimedOut:
            return Failure::TimedOut;
        case Cause::kConnectionLost:
            return Failure::ConnectionLost;
        case Cause::kNoResources:
            return Failure::NoMemory;
        case Cause::kPathTooLong:
        case Cause::kBadRequest:
            return Failure::BadRequest;
    }
    return Failure::NoHost;
}

// Only a negative request consults the environment; 0 passes through as 0. With -1 and the
// variable set to "abc", the text is logged and the default used.
uint32_t TimeoutMs(int32_t requested) {
    if (requested >= 0) return static_cast<uint32_t>(requested);
    const char* text = secure_getenv(proto::kTimeoutEnvironmentVariable);
    uint32_t ms = client::kDefaultTimeoutMs;
    if (text != nullptr && !client::ParseTimeoutMs(text, &ms)) {
        client::DebugLine("%s=%s: not a number of milliseconds; using %u", proto::kTimeoutEnvironmentVariable, text,
                          client::kDefaultTimeoutMs);
        // Set again, so the result does not depend on what the failed parse left in ms.
        ms = client::kDefaultTimeoutMs;
    }
    return ms;
}

// An empty path from the caller is used as it stands, while an empty variable counts as unset.
const char* DevicePath(const char* path) {
    if (path != nullptr) return path;
    // Not from the environment of a set-user-id program: its caller must not point
    // it at a device of the caller's own making.
    const char* fromEnvironment = secure_getenv(proto::kDeviceEnvironmentVariable);
    return fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : proto::kDefaultDevicePath;
}

class SocketChannel final : public RequestChannel {
public:
    explicit SocketChannel(uint32_t timeoutMs) : transport_(Options(timeoutMs)) {}

    Failure Open(const char* path) { return FailureFromCause(transport_.Connect(path).cause); }

    Failure Connect() override { return FailureFromCause(transport_.EnsureConnected().cause); }

    uint64_t Connection() const override { return connection_; }

    // Callers test the failure first: the status and byte count describe an answer only when it is
    // None.
    Reply Send(uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen) override {
        const client::Result result = transport_.Request(code, in, inLen, out, outLen);
        return {FailureFromCause(result.cause), result.status, result.information};
    }

    void SetTimeoutUs(uint64_t timeoutUs) override { transport_.SetTimeoutUs(timeoutUs); }

private:
    DeviceTransport::Options Options(uint32_t timeoutMs) {
        DeviceTransport::Options options;
        options.timeoutMs = timeoutMs;
        options.onEvent = [](const client::Event& event) {
            // Tested before the call, so no description string is built while debugging is off.
            if (client::DebugEnabled()) client::DebugLine("%s", client::DescribeEvent(event).c_str());
        };
        // The handle reads the board table again before its next check: it sees the
        // new connection by its number. Runs under the handle's lock, as every
        // request of the handle does.
        options.onReconnect = [this](DeviceTransport::Session&) { ++connection_; };
        return options;
    }

    // Declared before transport_, so it is set before the transport is built and still exists
    // while the transport is destroyed; the callback writes to it through this. One reconnect
    // turns 1 into 2, and whoever stored 1 is out of date.
    uint64_t connection_ = 1;
    DeviceTransport transport_;
};

}  // namespace

std::unique_ptr<RequestChannel> ConnectSocketChannel(const char* path, int32_t timeoutMs, Failure* failure) {
    std::unique_ptr<SocketChannel> channel(new (std::nothrow) SocketChannel(TimeoutMs(timeoutMs)));
    if (channel == nullptr) {
        *failure = Failure::NoMemory;
        return nullptr;
    }
    *failure = channel->Open(DevicePath(path));
    // The unfinished channel is destroyed here, and its transport with it.
    if (*failure != Failure::None) return nullptr;
    return channel;
}

}  // namespace ktmox::native

extern "C" int ktmox_open(const char* path, int32_t timeout_ms, ktmox_dev** dev) {
    if (dev == nullptr) return KTMOX_E_BAD_ARGUMENT;
    *dev = nullptr;
    ktmox::native::Failure failure = ktmox::native::Failure::None;
    std::unique_ptr<ktmox::native::RequestChannel> channel =
        ktmox::native::ConnectSocketChannel(path, timeout_ms, &failure);
    if (channel == nullptr) return ktmox::native::ErrorFromFailure(failure);
    return ktmox::native::OpenDevice(std::move(channel), dev);
}

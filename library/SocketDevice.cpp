/*
 * Carries the library's device calls over a client transport and reports failures as platform
 * error codes. Open connects and keeps the transport's descriptor as the handle; Control,
 * Connected and Close compare against it, so Open has to succeed first. Control and the reconnect
 * path both end in Complete, which turns a result into true or false plus the last error. On a
 * reconnect the transport hands over a session, through which the board table is read again.
 */
#include "SocketDevice.h"

#include "DebugLog.h"
#include "DeviceRequest.h"

namespace ktmox::lib {

namespace {

using client::Cause;
using client::DeviceTransport;

// A request's outcome in the platform's terms: the host's answer, a failed
// status mapped as the platform maps it, or why the host did not answer.
bool Complete(const client::Result& result, uint32_t* returned) {
    // The transport's cause is tested first, since a status means something only when the host
    // answered. On failure *returned is not written here, so both callers clear it beforehand.
    if (!result.Ok()) {
        SetLastError(ErrorFromCause(result.cause));
        return false;
    }
    if (!StatusSucceeded(result.status)) {
        SetLastError(ErrorFromStatus(result.status));
        return false;
    }
    *returned = result.information;
    return true;
}

// The requests of the board table on a new connection, inside the reconnect.
class SessionSender final : public RequestSender {
public:
    explicit SessionSender(DeviceTransport::Session& session) : session_(session) {}

    bool Send(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
              uint32_t* returned) override {
        *returned = 0;
        const client::Result result = session_.Request(code, in, inLen, out, outLen);
        // One unanswered request keeps this false for the rest of the sender's life. A request the
        // host answered with a failed status still counts as answered.
        answered_ = answered_ && result.Ok();
        return Complete(result, returned);
    }
    bool AllAnswered() const override { return answered_; }

private:
    DeviceTransport::Session& session_;
    bool answered_ = true;
};

DeviceTransport::Options TransportOptions(uint32_t timeoutMs) {
    DeviceTransport::Options options;
    options.timeoutMs = timeoutMs;
    options.onEvent = [](const client::Event& event) {
        // Tested first so that no event text is built while debugging is off.
        if (client::DebugEnabled()) {
            client::DebugLine("%s", client::DescribeEvent(event).c_str());
        }
    };
    options.onReconnect = [](DeviceTransport::Session& session) {
        SessionSender sender(session);
        RereadBoardTable(sender);
    };
    return options;
}

}  // namespace

uint32_t ErrorFromCause(Cause cause) {
    switch (cause) {
        case Cause::kOk:
            return kErrorSuccess;
        case Cause::kNoHost:
            return kErrorFileNotFound;
        case Cause::kAccessDenied:
            return kErrorAccessDenied;
        case Cause::kPathTooLong:
            return kErrorFilenameTooLong;
        case Cause::kTimedOut:
            return kErrorTimeout;
        case Cause::kConnectionLost:
            return kErrorBrokenPipe;
        case Cause::kBadRequest:
            return kErrorInvalidParameter;
        case Cause::kNoResources:
            return kErrorNotEnoughMemory;
        case Cause::kNotOpen:
            return kErrorInvalidHandle;
        case Cause::kFailed:
            return kErrorGenFailure;
    }
    // Reached by a value outside the listed cases; with no default label a compiler can warn when
    // a new Cause has no mapping.
    return kErrorGenFailure;
}

SocketDevice::SocketDevice() : SocketDevice(DeviceTimeoutMs()) {}

SocketDevice::SocketDevice(uint32_t timeoutMs) : transport_(TransportOptions(timeoutMs)) {}

DeviceHandle SocketDevice::Open(const char* path) {
    const client::Result result = transport_.Connect(path);
    if (!result.Ok()) {
        SetLastError(ErrorFromCause(result.cause));
        return kInvalidHandle;
    }
    const DeviceHandle handle = transport_.Descriptor();
    handle_.store(handle, std::memory_order_relaxed);
    return handle;
}

bool SocketDevice::Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                           uint32_t outLen, uint32_t* returned) {
    *returned = 0;
    if (handle != handle_.load(std::memory_order_relaxed)) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return Complete(transport_.Request(code, in, inLen, out, outLen), returned);
}

void SocketDevice::Close(DeviceHandle handle) {
    if (handle == handle_.load(std::memory_order_relaxed)) {
        // The handle is withdrawn before the transport closes, so a later Control call with it is
        // refused at the comparison with kErrorInvalidHandle. A second Close with the same handle
        // finds no match and does nothing.
        handle_.store(kInvalidHandle, std::memory_order_relaxed);
        transport_.Close();
    }
}

bool SocketDevice::Connected(DeviceHandle handle) {
    return handle == handle_.load(std::memory_order_relaxed) && transport_.Connected();
}

}  // namespace ktmox::lib

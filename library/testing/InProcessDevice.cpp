/*
 * Carries the library's device requests into a driver context in the same process and keeps a
 * record of them. Control puts the input into a system buffer, offers the request to the intercept
 * and, if that declines, to DispatchDeviceControl, then records it and turns a failing status into
 * the last error. The mutex guards the handles, records, intercept and presence flag, but is not
 * held while a control request runs. SimulatedBoards fills the context, and InProcessSession
 * installs a device that refers to it, so the context must outlive the session.
 */
#include "InProcessDevice.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "CommandInterpreter.h"
#include "ControlCodes.h"
#include "DeviceProtocol.h"
#include "DeviceRequest.h"
#include "LibraryState.h"

namespace ktmox::lib::test {

uint32_t RecordedRequest::InputWord(size_t offset) const {
    uint8_t bytes[4] = {};
    // Bytes past the end stay zero, so a word at offset 4 of a 6-byte input is made of two input
    // bytes and two zeros.
    for (size_t i = 0; i < 4 && offset + i < input.size(); ++i) {
        bytes[i] = input[offset + i];
    }
    return proto::GetU32(bytes);
}

void InProcessDevice::SetPresent(bool present) {
    std::lock_guard<std::mutex> lock(mutex_);
    present_ = present;
}

void InProcessDevice::SetIntercept(Intercept intercept) {
    std::lock_guard<std::mutex> lock(mutex_);
    intercept_ = std::move(intercept);
}

std::vector<RecordedRequest> InProcessDevice::TakeRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(requests_, {});
}

size_t InProcessDevice::OpenHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size();
}

DeviceHandle InProcessDevice::Open(const char*) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only opening looks at the flag; a handle that is already open goes on working after
    // SetPresent(false).
    if (!present_) {
        SetLastError(kErrorFileNotFound);
        return kInvalidHandle;
    }
    DeviceRequest create;
    DispatchCreateClose(dev_, create);
    // Numbers count up and a closed one is not handed out again, so a stale handle fails the
    // lookup in Control.
    open_.push_back(nextHandle_);
    return nextHandle_++;
}

bool InProcessDevice::Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                              uint32_t outLen, uint32_t* returned) {
    *returned = 0;
    // The hook is copied under the lock and called without it, so it may itself call SetIntercept
    // or TakeRequests without a deadlock.
    Intercept intercept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(open_.begin(), open_.end(), handle) == open_.end()) {
            SetLastError(kErrorInvalidHandle);
            return false;
        }
        intercept = intercept_;
    }
    // The host's buffered transfer: one system buffer for input and output.
    std::vector<uint8_t> buffer(std::max(inLen, outLen));
    if (inLen != 0) {
        std::memcpy(buffer.data(), in, inLen);
    }
    DeviceRequest request;
    request.code = code;
    request.inputLength = inLen;
    request.outputLength = outLen;
    request.systemBuffer = buffer.data();
    // A hook that returns false passes on the same request object, with any change it made to it.
    if (!intercept || !intercept(request)) {
        DispatchDeviceControl(dev_, request);
    }
    RecordedRequest record;
    record.code = code;
    // Taken from the caller's input, because the system buffer may hold output by now.
    record.input.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inLen);
    record.outputLength = outLen;
    record.status = request.status;
    record.information = request.information;
    {
        // Recorded before the status is judged, so failed requests are listed too; one with an
        // unknown handle returned earlier and is not.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(record));
    }
    if (!StatusSucceeded(request.status)) {
        SetLastError(ErrorFromStatus(request.status));
        return false;
    }
    // Information may exceed the caller's buffer: 16 reported with room for 4 copies 4 bytes,
    // while the record keeps the 16.
    const uint32_t count = std::min(request.information, outLen);
    if (count != 0) {
        std::memcpy(out, buffer.data(), count);
    }
    *returned = count;
    return true;
}

void InProcessDevice::Close(DeviceHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find(open_.begin(), open_.end(), handle);
    if (it != open_.end()) {
        DeviceRequest close;
        DispatchCreateClose(dev_, close);
        open_.erase(it);
    }
}

bool InProcessDevice::Connected(DeviceHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(open_.begin(), open_.end(), handle) != open_.end();
}

void InProcessDevice::Reconnect() {
    class HandleSender final : public RequestSender {
    public:
        HandleSender(InProcessDevice& device, DeviceHandle handle) : device_(device), handle_(handle) {}
        bool Send(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                  uint32_t* returned) override {
            return device_.Control(handle_, code, in, inLen, out, outLen, returned);
        }

    private:
        InProcessDevice& device_;
        DeviceHandle handle_;
    };
    DeviceHandle handle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_.empty()) {
            return;
        }
        // Only the handle is fetched under the lock. The reread sends its requests through
        // Control, which takes the same non-recursive mutex.
        handle = open_.front();
    }
    HandleSender sender(*this, handle);
    RereadBoardTable(sender);
}

SimulatedBoards::SimulatedBoards() { dev_.io = &ports_; }
SimulatedBoards::~SimulatedBoards() = default;

sim::SimBoard& SimulatedBoards::Place(unsigned index, const sim::SimBoardConfig& config,
                                      std::optional<uint16_t> subsystemId, uint8_t irqLine, uint16_t revisionId) {
    boards_[index] = std::make_unique<sim::SimBoard>(config);
    ports_.Attach(boards_[index].get(), LcrBaseOf(index), AdrBaseOf(index));
    BoardRecord& rec = dev_.table.record[index];
    rec.boardNumber = static_cast<uint8_t>(index);
    rec.irqLine = irqLine;
    rec.revisionId = revisionId;
    rec.vendorId = 0x136C;
    rec.deviceId = 0xC0C0;
    rec.subsystemVendorId = 0x544B;
    rec.subsystemId = subsystemId.value_or(static_cast<uint16_t>(0x0101 + index));
    rec.BaseAdr = AdrBaseOf(index);
    rec.BaseLCR = LcrBaseOf(index);
    dev_.table.state[index].BaseAdr = AdrBaseOf(index);
    dev_.table.state[index].BaseLCR = LcrBaseOf(index);
    dev_.table.presentMask |= 1u << index;
    // The count reaches to the highest index, gaps included: a single board at index 2 gives mask
    // 0x4 and count 3.
    dev_.table.boardCount = std::max(dev_.table.boardCount, index + 1);
    ResetBoard(dev_, static_cast<uint16_t>(index));
    return *boards_[index];
}

// The index must have been placed before; an empty slot holds a null pointer.
sim::SimBoard& SimulatedBoards::Board(unsigned index) { return *boards_[index]; }

// The qualifier is needed: without it the function would call itself.
void ResetLibraryState() { lib::ResetLibraryState(); }
void UseDevice(DeviceBackend* device) { SetDeviceBackend(device); }
void RunAttach() { ProcessAttach(); }
void RunDetach() { ProcessDetach(); }
void RunOpenDevice() { OpenDevice(); }
void RunCloseDevice() { CloseDevice(); }

InProcessSession::InProcessSession(DriverContext& dev, bool attach) : device_(dev) {
    lib::ResetLibraryState();
    SetDeviceBackend(&device_);
    if (attach) {
        ProcessAttach();
    }
}

InProcessSession::~InProcessSession() {
    if (g_attachCount > 0) {
        ProcessDetach();
    }
    // The device is still installed during the detach and reset; the pointer to it is dropped
    // last, before the member itself is destroyed.
    lib::ResetLibraryState();
    SetDeviceBackend(nullptr);
}

}  // namespace ktmox::lib::test

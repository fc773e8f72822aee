// Test support: drive the library's exports against an in-process driver over
// simulated boards, with no socket and no host process.
//
//   ktmox::lib::test::SimulatedBoards boards;          // a driver context with boards placed
//   boards.Place(0);                                    // board index 0, ID 0x0101
//   ktmox::lib::test::InProcessSession session(boards.Context());   // reset + attach
//   SendCmdEx(0, 3, 0x10); ...                          // any export of KtMoxPci.h
//   session.Device().TakeRequests();                    // what the library sent
//
// Link ktmox_library_testing (it carries the library's code); do not also link the
// KtMoxPci shared object into the same program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "BoardTable.h"
#include "DeviceControl.h"
#include "DevicePlatform.h"
#include "SimBoard.h"
#include "SimPortSpace.h"

namespace ktmox::lib::test {

// One request as the library sent it, and how the driver completed it.
struct RecordedRequest {
    uint32_t code = 0;
    std::vector<uint8_t> input;
    uint32_t outputLength = 0;
    uint32_t status = 0;
    uint32_t information = 0;

    uint32_t InputWord(size_t offset) const;  // u32 of the input, 0 past its end
};

// The device as an in-process driver: each request goes straight to
// DispatchDeviceControl on the given context, in the host's buffered form.
class InProcessDevice : public DeviceBackend {
public:
    explicit InProcessDevice(DriverContext& dev) : dev_(dev) {}

    // false: opening fails as for a missing device (error 2).
    void SetPresent(bool present);
    // Called before the driver for every request; returning true means the hook has
    // completed the request itself (status, information and the system buffer).
    using Intercept = std::function<bool(DeviceRequest&)>;
    void SetIntercept(Intercept intercept);

    std::vector<RecordedRequest> TakeRequests();
    size_t OpenHandles() const;

    DeviceHandle Open(const char* path) override;
    bool Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                 uint32_t* returned) override;
    void Close(DeviceHandle handle) override;
    bool Connected(DeviceHandle handle) override;  // while the handle is open

    // What the socket device does when it has reconnected: the board table read
    // again on the open handle (the requests are recorded like any other).
    void Reconnect();

private:
    DriverContext& dev_;
    mutable std::mutex mutex_;
    bool present_ = true;
    Intercept intercept_;
    std::vector<RecordedRequest> requests_;
    std::vector<DeviceHandle> open_;
    DeviceHandle nextHandle_ = 100;
};

// A driver context as the load sequence leaves it, with simulated boards placed at
// chosen indexes. Windows of index n: LCR at 0xD000 + 0x200 n, registers at 0xD100 + 0x200 n.
class SimulatedBoards {
public:
    SimulatedBoards();
    ~SimulatedBoards();
    SimulatedBoards(const SimulatedBoards&) = delete;
    SimulatedBoards& operator=(const SimulatedBoards&) = delete;

    // Places a board at `index`, resets it, marks it present. ID 0x0101 + index unless given.
    sim::SimBoard& Place(unsigned index, const sim::SimBoardConfig& config = {},
                         std::optional<uint16_t> subsystemId = std::nullopt, uint8_t irqLine = 11,
                         uint16_t revisionId = 1);
    sim::SimBoard& Board(unsigned index);
    DriverContext& Context() { return dev_; }
    sim::SimPortSpace& Ports() { return ports_; }

    static constexpr uint16_t LcrBaseOf(unsigned index) { return static_cast<uint16_t>(0xD000 + 0x200 * index); }
    static constexpr uint16_t AdrBaseOf(unsigned index) { return static_cast<uint16_t>(0xD100 + 0x200 * index); }

private:
    sim::SimPortSpace ports_;
    std::unique_ptr<sim::SimBoard> boards_[kMaxBoards];
    DriverContext dev_;
};

// Puts every g_ value of the library back to its value at load (closes nothing).
void ResetLibraryState();
// Makes `device` the library's device; nullptr restores the socket device.
void UseDevice(DeviceBackend* device);
// The library's attach and detach, as the shared object's constructor and
// destructor run them (the first attach opens the device, the last detach closes it).
void RunAttach();
void RunDetach();
// OpenDevice / CloseDevice themselves.
void RunOpenDevice();
void RunCloseDevice();

// Resets the library, installs an in-process device over `dev` and attaches; the
// destructor detaches, resets the library and restores the socket device.
class InProcessSession {
public:
    explicit InProcessSession(DriverContext& dev, bool attach = true);
    ~InProcessSession();
    InProcessSession(const InProcessSession&) = delete;
    InProcessSession& operator=(const InProcessSession&) = delete;

    InProcessDevice& Device() { return device_; }

private:
    InProcessDevice device_;
};

}  // namespace ktmox::lib::test

// Device-control requests: the open/close dispatch and the control-code dispatch
// with its handler table.
#pragma once

#include <cstdint>

#include "BoardTable.h"

namespace ktmox {

// One request as the platform's request machinery hands it over: the buffered
// transfer's single system buffer holds max(inputLength, outputLength) bytes, the
// input on entry and the output on completion.
enum class RequestKind : uint8_t { Create, Close, DeviceControl };

struct DeviceRequest {
    RequestKind kind = RequestKind::DeviceControl;
    // The connection the request came on (the same for its create and close);
    // kNoConnection for a caller that has none.
    uint64_t connection = kNoConnection;
    uint32_t code = 0;
    uint32_t inputLength = 0;
    uint32_t outputLength = 0;
    uint8_t* systemBuffer = nullptr;
    uint32_t status = 0;       // completion status
    uint32_t information = 0;  // bytes returned
};

// One command-list entry (12 bytes: board index, command word, data word) run
// exactly as its own CTL_COMMAND with an 8-byte output: same checks, the board's
// lock held for the command and the read of resultSlot. result is 0 unless the
// status is success. connection is the sender's, for the watchdog: its owner's
// entries feed it; 0 (the host's own sampling) feeds nothing.
struct EntryOutcome {
    uint32_t status;
    uint32_t result;
};
EntryOutcome RunCommandEntry(DriverContext& dev, const uint8_t* entry, uint64_t connection = 0);

// Whether a command word only reads the board (A/D conversion, encoder read, PIO
// input read, D/A read-back): what a sampling task may run.
bool IsReadCommand(uint16_t commandWord);

// A close of a connection that owns a watchdog bites it at once.
void DispatchCreateClose(DriverContext& dev, DeviceRequest& request);
void DispatchDeviceControl(DriverContext& dev, DeviceRequest& request);

}  // namespace ktmox

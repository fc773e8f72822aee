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

// A close of a connection that owns a watchdog bites it at once.
void DispatchCreateClose(DriverContext& dev, DeviceRequest& request);
void DispatchDeviceControl(DriverContext& dev, DeviceRequest& request);

}  // namespace ktmox

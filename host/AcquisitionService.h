// CTL_ACQUIRE: sampling tasks of the connections. A start checks the request as
// a whole (period, board, every entry a read of that board), makes the task's
// ring and hands it to the board's sampler; stop and query answer the task's
// counters to the connection that started it and to no other. A connection's
// end ends its tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "BoardSampler.h"
#include "BoardTable.h"
#include "DeviceControl.h"
#include "RequestServer.h"

namespace ktmox::host {

class AcquisitionService {
public:
    // placeThread runs first on every sampler thread (the host's placement).
    explicit AcquisitionService(DriverContext& dev, std::function<void()> placeThread = {});
    ~AcquisitionService();  // ends every task
    AcquisitionService(const AcquisitionService&) = delete;
    AcquisitionService& operator=(const AcquisitionService&) = delete;

    // Answers CTL_ACQUIRE of the context's connection in place (the ring's
    // descriptor goes into context.replyFd); false for any other request.
    bool Take(DeviceRequest& request, RequestContext& context);
    // The connection has ended: its tasks end with it.
    void Closed(uint64_t connection);

    size_t TaskCount();

private:
    struct ServiceAnswer {
        uint32_t status = 0;
        uint32_t information = 0;
        int fd = -1;
    };
    static ServiceAnswer Refused(uint32_t status) { return {status, 0, -1}; }
    ServiceAnswer Serve(uint64_t connection, uint32_t code, uint8_t* buffer, uint32_t inLen, uint32_t outLen);
    ServiceAnswer Start(uint64_t connection, const uint8_t* buffer, uint32_t inLen, uint8_t* out, uint32_t outLen);
    ServiceAnswer Finish(uint64_t connection, const uint8_t* buffer, uint32_t inLen, uint8_t* out, uint32_t outLen,
                         bool stop);
    BoardSampler* SamplerFor(uint16_t board);

    DriverContext& dev_;
    std::function<void()> placeThread_;
    std::mutex mutex_;  // before any sampler's lock
    std::map<uint32_t, std::shared_ptr<SamplingTask>> tasks_;
    std::unique_ptr<BoardSampler> samplers_[kMaxBoards];
    uint32_t nextId_ = 1;
};

}  // namespace ktmox::host

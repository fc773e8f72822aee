// Test support: a request channel that hands each request straight to the driver
// core on a given context (the host's buffered transfer, no socket), records what
// was sent, and lets a test break the connection or fail requests.
//
//   ktmox::lib::test::SimulatedBoards boards; boards.Place(0);
//   auto channel = std::make_unique<InProcessChannel>(boards.Context());
//   InProcessChannel* view = channel.get();
//   ktmox_dev* dev = nullptr;
//   ktmox::native::OpenDevice(std::move(channel), &dev);
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "BoardTable.h"
#include "RequestChannel.h"

namespace ktmox::native::test {

struct SentRequest {
    uint32_t code = 0;
    std::vector<uint8_t> input;
};

class InProcessChannel : public RequestChannel {
public:
    explicit InProcessChannel(DriverContext& dev) : dev_(dev) {}

    Failure Connect() override;
    uint64_t Connection() const override;
    Reply Send(uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen) override;

    // The next Connect calls fail with these, in order.
    void FailConnects(std::vector<Failure> failures);
    // The next Send calls fail with these, in order (TimedOut, ConnectionLost and
    // BadReply also drop the connection, as the socket channel does).
    void FailSends(std::vector<Failure> failures);
    // Drops the connection: the next Connect makes a new one.
    void Drop();
    // What has been sent since the last call.
    std::vector<SentRequest> TakeSent();

private:
    DriverContext& dev_;
    mutable std::mutex mutex_;
    bool connected_ = false;
    uint64_t connection_ = 0;
    std::deque<Failure> connectFailures_;
    std::deque<Failure> sendFailures_;
    std::vector<SentRequest> sent_;
};

}  // namespace ktmox::native::test

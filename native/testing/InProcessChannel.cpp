/*
 * Runs each request through DispatchDeviceControl in the calling thread and hands back the
 * driver's status and output. Connect must succeed before Send, which otherwise answers
 * ConnectionLost. The queued failures, the connection state and the record of sent requests share
 * one mutex, so a test can change them while another thread sends.
 */
#include "InProcessChannel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "DeviceControl.h"

namespace ktmox::native::test {

Failure InProcessChannel::Connect() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connectFailures_.empty()) {
        const Failure failure = connectFailures_.front();
        connectFailures_.pop_front();
        return failure;
    }
    // Connecting while connected keeps the number: Connect, Connect, Drop, Connect leaves
    // connection_ at 1, 1, 1, 2.
    if (!connected_) {
        connected_ = true;
        ++connection_;
    }
    return Failure::None;
}

uint64_t InProcessChannel::Connection() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_;
}

Reply InProcessChannel::Send(uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connected_) return {Failure::ConnectionLost, 0, 0};
        // Recorded before the queued failures are looked at, so TakeSent also lists requests that
        // failed that way.
        sent_.push_back({code, std::vector<uint8_t>(in, in + inLen)});
        if (!sendFailures_.empty()) {
            const Failure failure = sendFailures_.front();
            sendFailures_.pop_front();
            if (failure == Failure::TimedOut || failure == Failure::ConnectionLost || failure == Failure::BadReply) {
                connected_ = false;
            }
            return {failure, 0, 0};
        }
    }
    // Input and output share this buffer, so it takes the longer length: 4 bytes in and 16 out
    // need 16. The lock is already released, so Drop and TakeSent do not wait for the driver.
    std::vector<uint8_t> buffer(std::max(inLen, outLen));
    if (inLen != 0) std::memcpy(buffer.data(), in, inLen);
    DeviceRequest request;
    request.code = code;
    request.inputLength = inLen;
    request.outputLength = outLen;
    request.systemBuffer = buffer.data();
    DispatchDeviceControl(dev_, request);
    // Capped at outLen, or the copy would run past the caller's buffer.
    const uint32_t count = std::min(request.information, outLen);
    if (count != 0) std::memcpy(out, buffer.data(), count);
    return {Failure::None, request.status, count};
}

void InProcessChannel::FailConnects(std::vector<Failure> failures) {
    std::lock_guard<std::mutex> lock(mutex_);
    connectFailures_.assign(failures.begin(), failures.end());
}

void InProcessChannel::FailSends(std::vector<Failure> failures) {
    std::lock_guard<std::mutex> lock(mutex_);
    sendFailures_.assign(failures.begin(), failures.end());
}

void InProcessChannel::Drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
}

std::vector<SentRequest> InProcessChannel::TakeSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(sent_, {});
}

}  // namespace ktmox::native::test

// A device client for tests: connects to the socket, sends request frames (well
// formed or not) and receives replies, with a time limit on every wait.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ControlCodes.h"
#include "DeviceProtocol.h"

namespace ktmox::test {

// Call frames an input, sends it and waits for a single message, which it answers as a Reply;
// Command does the same for one fixed input layout. A missing connection, a failed send, a
// time-out and a malformed reply all come back as nullopt, so a Reply with an error status still
// means the host answered. Replies carry no request number and are matched by order alone, so
// after a time-out a late reply would be read as the next request's.
struct Reply {
    uint32_t status = 0;
    uint32_t information = 0;
    std::vector<uint8_t> output;

    // Answers 0 when fewer than four bytes follow offset, so a test that expects 0 must check
    // information too.
    uint32_t U32(size_t offset) const { return output.size() >= offset + 4 ? proto::GetU32(&output[offset]) : 0; }
};

class TestClient {
public:
    explicit TestClient(const std::string& path) {
        // SOCK_SEQPACKET keeps message boundaries: one send is one frame, and one recv takes one
        // whole reply.
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // Saved before close, which may change errno.
            connectError_ = errno;
            close(fd_);
            fd_ = -1;
        }
    }
    ~TestClient() { Close(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    int ConnectError() const { return connectError_; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        // Makes a second Close, such as the destructor's, do nothing.
        fd_ = -1;
    }

    bool SendRaw(const std::vector<uint8_t>& message) {
        // MSG_NOSIGNAL makes a send to a host that has gone fail here instead of raising SIGPIPE
        // in the test process.
        return fd_ >= 0 && send(fd_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    }

    // One message; nullopt when the connection ended, failed or stayed silent.
    std::optional<std::vector<uint8_t>> ReceiveRaw(int timeoutMs = 10000) {
        if (fd_ < 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        // The 64 spare bytes let an overlong reply show as longer than the maximum; recv would
        // otherwise cut it to fit.
        std::vector<uint8_t> message(proto::kMaxReplySize + 64);
        const ssize_t got = recv(fd_, message.data(), message.size(), 0);
        if (got <= 0) return std::nullopt;  // a reply is never empty
        message.resize(static_cast<size_t>(got));
        return message;
    }

    // A reply whose size disagrees with its header is reported as no reply.
    std::optional<Reply> ReceiveReply(int timeoutMs = 10000) {
        const auto message = ReceiveRaw(timeoutMs);
        if (!message || message->size() < proto::kReplyHeaderSize) return std::nullopt;
        const proto::ReplyHeader header = proto::DecodeReplyHeader(message->data());
        if (message->size() != proto::kReplyHeaderSize + header.information) return std::nullopt;
        return Reply{header.status, header.information,
                     std::vector<uint8_t>(message->begin() + proto::kReplyHeaderSize, message->end())};
    }

    // The length field comes from the input itself, so malformed frames have to be built by hand
    // and passed to SendRaw.
    static std::vector<uint8_t> Frame(uint32_t code, const std::vector<uint8_t>& input, uint32_t outLen) {
        std::vector<uint8_t> frame(proto::kRequestHeaderSize + input.size());
        proto::EncodeRequestHeader(frame.data(), {code, static_cast<uint32_t>(input.size()), outLen});
        std::copy(input.begin(), input.end(), frame.begin() + proto::kRequestHeaderSize);
        return frame;
    }

    std::optional<Reply> Call(uint32_t code, const std::vector<uint8_t>& input, uint32_t outLen) {
        if (!SendRaw(Frame(code, input, outLen))) return std::nullopt;
        return ReceiveReply();
    }

    // CTL_COMMAND with board index, command word and data word, the library's 12-byte form.
    std::optional<Reply> Command(uint16_t board, uint16_t word, uint32_t data = 0) {
        std::vector<uint8_t> input(12, 0);
        proto::PutU32(&input[0], board);
        proto::PutU32(&input[4], word);
        proto::PutU32(&input[8], data);
        return Call(CTL_COMMAND, input, kCommandReplySize);
    }

    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
    int connectError_ = 0;
};

}  // namespace ktmox::test

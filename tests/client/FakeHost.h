// A stand-in for the driver host on a private socket path, scripted by the test:
// it accepts connections (or not), answers each request as the test's handler
// says (at once, late, never, or by closing), and records every request per
// connection, so that a test sees which connection a client used. It is an
// older host that has no request slot: CTL_OPEN_SLOT is answered not
// implemented, without the handler and unrecorded (counted in SlotRequests).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ControlCodes.h"
#include "DeviceProtocol.h"

namespace ktmox::test {

class FakeHost {
public:
    struct Action {
        enum Kind { kReply, kSilent, kClose } kind = kReply;
        std::vector<uint8_t> frame;  // the whole reply message
        int delayMs = 0;             // before the reply is sent
    };
    // Called per request with the connection's number (0 = the first accepted).
    using Handler = std::function<Action(size_t connection, const std::vector<uint8_t>& request)>;

    struct Options {
        bool accept = true;          // false: listen only, never accept
        int backlog = 16;
        bool closeOnAccept = false;  // a host that drops every client at once
        mode_t mode = 0;             // chmod of the socket file when not 0
    };

    explicit FakeHost(Handler handler) : FakeHost(std::move(handler), Options{}) {}
    FakeHost(Handler handler, Options options) : handler_(std::move(handler)), options_(options) {
        char name[] = "/tmp/ktmox-fake-XXXXXX";
        dir_ = mkdtemp(name) != nullptr ? name : "";
        path_ = dir_ + "/KTMOXPCI";
        // SOCK_SEQPACKET keeps message boundaries: one recv is one request and one send one reply,
        // so nothing has to be put together from pieces.
        listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and one byte is left over, so the path is always terminated. Here
        // it is about 30 characters, well within the field.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bound_ = bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener_, options_.backlog) == 0;
        // Only possible after the bind, which creates the file.
        if (options_.mode != 0) chmod(path_.c_str(), options_.mode);
        // Nothing is ever written to this pipe. Closing its write end makes the read end ready for
        // every poll, and it stays so, which one pipe for many threads depends on.
        if (pipe2(stop_, O_CLOEXEC) != 0) bound_ = false;
        // Started last, because the thread uses the listener and the pipe. Without it the socket
        // still listens, so a client can connect but is never served.
        if (bound_ && options_.accept) acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~FakeHost() {
        if (stop_[1] >= 0) close(stop_[1]);  // wakes every thread
        // The acceptor goes first: it is the one that adds to servers_, which must not grow while
        // it is being joined.
        if (acceptor_.joinable()) acceptor_.join();
        for (std::thread& t : servers_) t.join();
        // Only now that no thread uses them. A connection dropped on accept has -1 here, for which
        // close merely returns an error.
        for (auto& c : connections_) close(c->fd);
        close(listener_);
        if (stop_[0] >= 0) close(stop_[0]);
        // The form with an error code does not throw on a failed removal, which would be fatal in
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    bool Ready() const { return bound_; }
    // CTL_OPEN_SLOT requests refused so far.
    size_t SlotRequests() const { return slotRequests_.load(); }
    const std::string& Path() const { return path_; }
    const std::string& Dir() const { return dir_; }

    size_t Connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_.size();
    }
    std::vector<std::vector<uint8_t>> Requests(size_t connection) {
        std::lock_guard<std::mutex> lock(mutex_);
        return connection < connections_.size() ? connections_[connection]->requests
                                                : std::vector<std::vector<uint8_t>>{};
    }
    std::vector<uint32_t> Codes(size_t connection) {
        std::vector<uint32_t> codes;
        for (const auto& r : Requests(connection)) codes.push_back(proto::DecodeRequestHeader(r.data()).code);
        return codes;
    }
    // The client ended the connection (closed or shut it down).
    bool Ended(size_t connection) {
        std::lock_guard<std::mutex> lock(mutex_);
        return connection < connections_.size() && connections_[connection]->ended;
    }
    // Ends a connection from the host's side, as a host that goes away does.
    void Drop(size_t connection) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connection < connections_.size() && connections_[connection]->fd >= 0) {
            shutdown(connections_[connection]->fd, SHUT_RDWR);
        }
    }
    // Waits until `predicate` holds; false after timeoutMs.
    bool WaitFor(const std::function<bool()>& predicate, int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // --- replies ---
    static std::vector<uint8_t> Frame(uint32_t status, const std::vector<uint8_t>& output) {
        std::vector<uint8_t> frame(proto::kReplyHeaderSize + output.size());
        proto::EncodeReplyHeader(frame.data(), {status, static_cast<uint32_t>(output.size())});
        std::copy(output.begin(), output.end(), frame.begin() + proto::kReplyHeaderSize);
        return frame;
    }
    static Action Answer(uint32_t status, const std::vector<uint8_t>& output = {}, int delayMs = 0) {
        return {Action::kReply, Frame(status, output), delayMs};
    }
    static Action Silent() { return {Action::kSilent, {}, 0}; }
    static Action Hangup() { return {Action::kClose, {}, 0}; }
    static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> bytes(4 * words.size());
        size_t at = 0;
        // Word n goes to byte 4n, so two words make eight bytes with the second at offset 4.
        for (uint32_t w : words) proto::PutU32(&bytes[4 * at++], w);
        return bytes;
    }
    static uint32_t Code(const std::vector<uint8_t>& request) { return proto::DecodeRequestHeader(request.data()).code; }
    // The offset counts from the end of the request header. A request too short for the word gives
    // 0, the same as a word that is 0.
    static uint32_t InputWord(const std::vector<uint8_t>& request, size_t offset) {
        const size_t at = proto::kRequestHeaderSize + offset;
        return request.size() >= at + 4 ? proto::GetU32(&request[at]) : 0;
    }

    // Answers as the driver does for a machine whose board 0 carries `id`: the
    // version, the board list, board 0's record, CTL_COMMAND with the data word
    // (or the command word) as the result, anything else as not implemented.
    static Action DriverReply(const std::vector<uint8_t>& request, uint16_t id = 0x0101, int delayMs = 0) {
        switch (Code(request)) {
            case CTL_GET_VERSION:
                return Answer(STATUS_SUCCESS, Words({kInterfaceVersion}), delayMs);
            case CTL_GET_BOARD_LIST:
                return Answer(STATUS_SUCCESS, Words({1, 1, id, 0}), delayMs);
            case CTL_GET_BOARD_INFO:
                if (InputWord(request, 0) != 0) return Answer(STATUS_BOARD_INFO_BAD_BOARD, {}, delayMs);
                // The id is widened before the shift, as a 16-bit value would be shifted as a
                // signed int. The default 0x0101 gives 0x01010001.
                return Answer(STATUS_SUCCESS, Words({11u << 16, static_cast<uint32_t>(id) << 16 | 1, 0xD100, 0xD000}),
                              delayMs);
            case CTL_COMMAND: {
                const size_t inLen = request.size() - proto::kRequestHeaderSize;
                // An input of 12 bytes or more has a third word, which is echoed; a shorter one
                // gets its second word back.
                const uint32_t result = inLen >= 12 ? InputWord(request, 8) : InputWord(request, 4);
                return Answer(STATUS_SUCCESS, Words({result, 0}), delayMs);
            }
            default:
                return Answer(STATUS_NOT_IMPLEMENTED, {}, delayMs);
        }
    }

private:
    struct Connection {
        int fd = -1;
        std::vector<std::vector<uint8_t>> requests;
        bool ended = false;
    };

    // False means only "not stopping": the descriptor may be ready, the time may be up or the poll
    // may have failed, so callers must be ready to find nothing. With fd -1 it is a plain wait
    // that the stop cuts short.
    bool Stopped(int fd, int timeoutMs = -1) {  // waits for fd or the stop; true when stopping
        pollfd p[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const int n = poll(p, fd >= 0 ? 2 : 1, timeoutMs);
        // When both are ready the stop wins. A closed pipe reports a hang-up, so any event counts
        // here.
        return n > 0 && p[0].revents != 0;
    }

    void AcceptLoop() {
        for (;;) {
            if (Stopped(listener_)) return;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (options_.closeOnAccept) {
                std::lock_guard<std::mutex> lock(mutex_);
                // A dropped client still gets an entry, so it is counted and the numbers of later
                // connections stay right.
                connections_.push_back(std::make_unique<Connection>());
                connections_.back()->ended = true;
                close(fd);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(std::make_unique<Connection>());
            connections_.back()->fd = fd;
            const size_t index = connections_.size() - 1;
            // The descriptor and the index are captured by value, as they are locals of this loop
            // and gone on the next round.
            servers_.emplace_back([this, fd, index] { Serve(fd, index); });
        }
    }

    void Serve(int fd, size_t index) {
        std::vector<uint8_t> buffer(proto::kMaxRequestSize + 64);
        for (;;) {
            if (Stopped(fd)) return;
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                connections_[index]->ended = true;
                return;
            }
            const std::vector<uint8_t> request(buffer.begin(), buffer.begin() + n);
            if (static_cast<size_t>(n) >= proto::kRequestHeaderSize && Code(request) == CTL_OPEN_SLOT) {
                ++slotRequests_;
                const std::vector<uint8_t> refusal = Frame(STATUS_NOT_IMPLEMENTED, {});
                send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connections_[index]->requests.push_back(request);
            }
            const Action action = handler_(index, request);
            if (action.kind == Action::kClose) {
                shutdown(fd, SHUT_RDWR);
                return;
            }
            if (action.kind == Action::kSilent) continue;
            if (action.delayMs > 0 && Stopped(-1, action.delayMs)) return;
            send(fd, action.frame.data(), action.frame.size(), MSG_NOSIGNAL);
        }
    }

    Handler handler_;
    Options options_;
    std::atomic<size_t> slotRequests_{0};
    std::string dir_;
    std::string path_;
    int listener_ = -1;
    // -1 tells the destructor that there is no pipe to close.
    int stop_[2] = {-1, -1};
    bool bound_ = false;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::thread> servers_;
    std::thread acceptor_;
};

}  // namespace ktmox::test

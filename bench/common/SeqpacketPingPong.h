// The floor a device round trip is measured against: a bare SOCK_SEQPACKET
// ping-pong between two processes, with the device's message sizes (a 20-byte
// CTL_COMMAND request, a 16-byte reply) and nothing else on either side.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktmox::bench {

constexpr size_t kCommandRequestSize = 20;  // 12-byte header + board index + command word
constexpr size_t kCommandReplySize = 16;    // 8-byte header + result word + reserved word

class SeqpacketPingPong {
public:
    // Forks the echo peer: it answers each message with one of replySize bytes.
    // peerCpu >= 0 pins the peer to that CPU; otherwise it keeps the caller's affinity.
    explicit SeqpacketPingPong(size_t requestSize = kCommandRequestSize, size_t replySize = kCommandReplySize,
                               int peerCpu = -1)
        : request_(requestSize, 0x5A), reply_(replySize + 64) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
        peer_ = fork();
        if (peer_ == 0) {
            close(pair[0]);
            if (peerCpu >= 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(peerCpu, &set);
                if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(125);
            }
            Echo(pair[1], replySize);
        }
        close(pair[1]);
        fd_ = peer_ > 0 ? pair[0] : -1;
        if (fd_ < 0) close(pair[0]);
    }
    ~SeqpacketPingPong() {
        if (fd_ >= 0) close(fd_);  // the peer sees the end and exits
        if (peer_ > 0) waitpid(peer_, nullptr, 0);
    }
    SeqpacketPingPong(const SeqpacketPingPong&) = delete;
    SeqpacketPingPong& operator=(const SeqpacketPingPong&) = delete;

    bool Ready() const { return fd_ >= 0; }

    // One request out, one reply back; false when the peer is gone.
    bool RoundTrip() {
        if (send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request_.size()))
            return false;
        return recv(fd_, reply_.data(), reply_.size(), 0) > 0;
    }

private:
    [[noreturn]] static void Echo(int fd, size_t replySize) {
        std::vector<uint8_t> in(4096 + 64), out(replySize, 0);
        for (;;) {
            const ssize_t got = recv(fd, in.data(), in.size(), 0);
            if (got <= 0) _exit(0);
            if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) _exit(0);
        }
    }

    std::vector<uint8_t> request_;
    std::vector<uint8_t> reply_;
    pid_t peer_ = -1;
    int fd_ = -1;
};

}  // namespace ktmox::bench

// The client's side of its connection's request slot (RequestSlot.h): maps the
// memfd the host passed, posts a request, waits for its reply (bounded spin,
// then a futex sleep in slices between which it looks at the socket, so that a
// host that died is noticed), and drops a late reply by its sequence number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktmox::client {

class ClientSlot {
public:
    ClientSlot() = default;
    ~ClientSlot() { Unmap(); }
    ClientSlot(const ClientSlot&) = delete;
    ClientSlot& operator=(const ClientSlot&) = delete;

    // Maps the memfd the host passed (always closes fd). False, leaving the slot
    // closed, when it is not one this client can use: wrong size or seals, a
    // mapping that fails, another layout.
    bool Map(int fd);
    void Unmap();
    // In a forked child: the mapping was not inherited (MADV_DONTFORK), and its
    // addresses may be the child's own: let go without unmapping.
    void Forget() { base_ = nullptr; }
    bool Open() const { return base_ != nullptr; }

    enum class Outcome : uint8_t {
        kReplied,       // the reply is in reply, replyLength bytes (unchecked)
        kTimedOut,      // no reply in time; the connection stays, a late reply will be dropped
        kHostGone,      // the socket ended after the host took the request
        kNeverTaken,    // the socket ended, or the host never took the last request: this one was not posted
    };
    // One request: waits (within the time-out) for the host to have taken the
    // previous one, posts this one and waits for its reply. timeoutUs 0 waits for
    // ever; spinUs: -1 spins until the time-out.
    Outcome Exchange(const uint8_t* frame, size_t frameSize, uint8_t* reply, size_t replySize, size_t* replyLength,
                     int socketFd, uint64_t timeoutUs, int64_t spinUs);

    // Tells a host that waits on the slot to look at the socket: a frame was sent there.
    void RingForSocket();

private:
    uint8_t* base_ = nullptr;
    uint32_t sequence_ = 0;  // the last request posted
};

// The client's spin window from KTMOXPCI_SPIN_US (-1, 0 or microseconds), else the default.
int64_t ClientSpinUs();
// False when KTMOXPCI_SLOT=0 keeps clients on the socket.
bool SlotWanted();

}  // namespace ktmox::client

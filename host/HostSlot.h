// The host's side of one connection's request slot (RequestSlot.h): the sealed
// memfd it creates and maps, the wait for the client's next request (bounded
// spin, then a futex sleep in slices so that the socket is looked at too), the
// copy of a request out of the shared memory and the reply into it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ktmox::host {

class HostSlot {
public:
    HostSlot() = default;
    ~HostSlot();
    HostSlot(const HostSlot&) = delete;
    HostSlot& operator=(const HostSlot&) = delete;

    // Creates the memfd, maps it and seals its size: the descriptor to pass to
    // the client (the caller's to close), or -1 with errno set.
    int Create();
    bool Open() const { return base_ != nullptr; }

    enum class Wake : uint8_t {
        kRequest,  // a request is posted: Take it
        kSocket,   // look at the socket: the client rang, or a sleep slice ended
    };
    // Waits for the next request: spins for spinUs (-1: for ever, ending each
    // millisecond so that the socket is looked at), then sleeps at most sliceNs.
    Wake Wait(int64_t spinUs, int64_t sliceNs);

    // Copies the posted request out of the slot into buffer (bufferSize bytes) and
    // marks it taken. Its length as the client wrote it, cut to bufferSize: the
    // caller checks the copy, never the shared memory, which the client may
    // change at any time.
    size_t Take(uint8_t* buffer, size_t bufferSize, uint32_t* sequence);

    // Writes the reply of request `sequence` and wakes the client when it sleeps.
    void Reply(uint32_t sequence, const uint8_t* reply, size_t length);

    // The connection's socket has a frame or has ended: the waiting thread looks
    // at it (Wait answers kSocket). Called from the socket watcher's thread.
    void Poke();

private:
    bool Posted() const;
    bool Rang();

    uint8_t* base_ = nullptr;
    uint32_t lastTaken_ = 0;
    uint32_t lastRing_ = 0;
    std::atomic<bool> poked_{false};
};

}  // namespace ktmox::host

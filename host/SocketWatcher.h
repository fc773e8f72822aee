// One thread that watches the sockets of every connection whose thread waits on
// its request slot, so that those threads can sleep without waking up to look:
// when a socket has a frame or ends, the watcher pokes that connection's slot
// (HostSlot::Poke), which wakes its thread. An idle connection costs nothing.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ktmox::host {

class HostSlot;

class SocketWatcher {
public:
    SocketWatcher() = default;
    ~SocketWatcher();
    SocketWatcher(const SocketWatcher&) = delete;
    SocketWatcher& operator=(const SocketWatcher&) = delete;

    bool Start(std::string& error);
    // Watches fd for slot (one event, then again after Rearm). False when it cannot:
    // the connection's thread then looks at its socket by itself now and then.
    bool Add(int fd, HostSlot* slot);
    // Watches fd again after the connection's thread looked at its socket.
    void Rearm(int fd);
    // Stops watching fd; no poke of its slot is under way once this returns.
    void Remove(int fd);

private:
    void Loop();

    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::map<int, HostSlot*> slots_;
};

}  // namespace ktmox::host

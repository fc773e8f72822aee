/*
 * One epoll thread turns socket activity into a poke of the slot registered for that descriptor.
 * Connection threads add, rearm and remove descriptors while it runs, sharing the slot map under
 * mutex_. Each registration reports once, then stays silent until Rearm.
 */
#include "SocketWatcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "HostSlot.h"

namespace ktmox::host {

namespace {

// One-shot, because a frame not yet read would otherwise make epoll_wait return again and again.
constexpr uint32_t kEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
constexpr int kEventsPerWait = 32;

}  // namespace

SocketWatcher::~SocketWatcher() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
        // Joined before the closes below, since the loop still uses both descriptors.
        thread_.join();
    }
    if (epollFd_ >= 0) close(epollFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

bool SocketWatcher::Start(std::string& error) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeFd_;
    if (epollFd_ < 0 || wakeFd_ < 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) {
        error = std::string("socket watcher: ") + std::strerror(errno);
        return false;
    }
    thread_ = std::thread([this] { Loop(); });
    return true;
}

bool SocketWatcher::Add(int fd, HostSlot* slot) {
    std::lock_guard lock(mutex_);
    epoll_event event{};
    event.events = kEvents;
    event.data.fd = fd;
    if (epollFd_ < 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    // An event arriving before this insert waits in Loop for the mutex, so it still finds its
    // slot.
    slots_[fd] = slot;
    return true;
}

// Modifying the entry checks readiness again, so a frame that came in before this call is still
// reported.
void SocketWatcher::Rearm(int fd) {
    epoll_event event{};
    event.events = kEvents;
    event.data.fd = fd;
    (void)epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
}

void SocketWatcher::Remove(int fd) {
    std::lock_guard lock(mutex_);
    // Loop pokes under the same mutex; an event it has already fetched finds no entry afterwards.
    if (slots_.erase(fd) != 0) (void)epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void SocketWatcher::Loop() {
    epoll_event events[kEventsPerWait];
    for (;;) {
        const int n = epoll_wait(epollFd_, events, kEventsPerWait, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::lock_guard lock(mutex_);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == wakeFd_) return;
            const auto found = slots_.find(events[i].data.fd);
            if (found != slots_.end()) found->second->Poke();
        }
    }
}

}  // namespace ktmox::host

#include "RequestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ControlCodes.h"
#include "DeviceControl.h"
#include "DeviceProtocol.h"
#include "HostSlot.h"
#include "RequestSlot.h"

namespace ktmox::host {

namespace {

// Small stacks: up to 256 connection threads, each holding two frames.
constexpr size_t kConnectionStackSize = 1024 * 1024;
// One byte more than the largest valid request, so an oversize one never fits.
constexpr size_t kReceiveBufferSize = proto::kMaxRequestSize + 1;
// A connection's thread that sleeps on its slot is woken by the socket watcher
// when its socket has a frame or ends; it also looks by itself this often (the
// watcher may have had no room for it, and a busy slot keeps it from sleeping).
constexpr int64_t kSlotSliceNs = 50'000'000;
constexpr int64_t kWatchedSlotSliceNs = 2'000'000'000;

size_t Refuse(uint8_t* reply) {
    proto::EncodeReplyHeader(reply, {STATUS_INVALID_PARAMETER, 0});
    return proto::kReplyHeaderSize;
}

// A zero-length message and the peer's end both make recv() answer 0; only the
// end leaves the socket shut down for reading.
bool PeerHasClosed(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

size_t ServeFrame(DriverContext& dev, uint64_t connection, const uint8_t* message, size_t length, uint8_t* reply) {
    RequestContext context;
    context.connection = connection;
    return ServeFrame(dev, message, length, reply, context, nullptr);
}

size_t ServeFrame(DriverContext& dev, const uint8_t* message, size_t length, uint8_t* reply, RequestContext& context,
                  const HostRequestHandler* hostRequest) {
    if (length < proto::kRequestHeaderSize) return Refuse(reply);
    const proto::RequestHeader header = proto::DecodeRequestHeader(message);
    if (header.inLen > proto::kMaxTransfer || header.outLen > proto::kMaxTransfer ||
        length != proto::kRequestHeaderSize + header.inLen) {
        return Refuse(reply);
    }
    uint8_t* systemBuffer = reply + proto::kReplyHeaderSize;
    std::memset(systemBuffer, 0, std::max(header.inLen, header.outLen));
    std::memcpy(systemBuffer, message + proto::kRequestHeaderSize, header.inLen);

    DeviceRequest request;
    request.connection = context.connection;
    request.code = header.code;
    request.inputLength = header.inLen;
    request.outputLength = header.outLen;
    request.systemBuffer = systemBuffer;
    if (hostRequest == nullptr || !*hostRequest || !(*hostRequest)(request, context)) {
        DispatchDeviceControl(dev, request);
    }

    const uint32_t information = std::min(request.information, header.outLen);
    proto::EncodeReplyHeader(reply, {request.status, information});
    return proto::kReplyHeaderSize + information;
}

bool SendReply(int fd, const uint8_t* reply, size_t length, RequestContext& context) {
    iovec io{const_cast<uint8_t*>(reply), length};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (context.replyFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &context.replyFd, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (context.replyFd >= 0) {
        close(context.replyFd);
        context.replyFd = -1;
    }
    return sent >= 0;
}

RequestServer::RequestServer(DriverContext& dev, int listenFd, ServerSettings settings)
    : dev_(dev), listenFd_(listenFd), settings_(std::move(settings)) {
    if (!settings_.report) {
        settings_.report = [](const std::string& line) { std::fprintf(stderr, "ktmoxpcid: %s\n", line.c_str()); };
    }
}

RequestServer::~RequestServer() {
    Stop();
    if (wakeFd_ >= 0) close(wakeFd_);
    if (reserveFd_ >= 0) close(reserveFd_);
}

int RequestServer::OpenReserve() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Out of descriptors, a client would wait in the listen backlog unanswered (for
// ever, without a time-out). The descriptor held in reserve makes room to accept
// it and close it at once, so it is refused like one beyond the connection bound.
bool RequestServer::RefuseWithReserve() {
    if (reserveFd_ < 0) reserveFd_ = OpenReserve();
    if (reserveFd_ < 0) return false;
    close(reserveFd_);
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        ReportRefusal("out of file descriptors");
        close(fd);
    }
    reserveFd_ = OpenReserve();  // may fail while descriptors stay short: tried again later
    return fd >= 0;
}

bool RequestServer::Start(std::string& error) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    reserveFd_ = OpenReserve();
    if (wakeFd_ < 0 || reserveFd_ < 0) {
        error = std::string(wakeFd_ < 0 ? "eventfd: " : "/dev/null: ") + std::strerror(errno);
        return false;
    }
    if (!watcher_.Start(error)) return false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void RequestServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    stopRequested_.store(true);
    if (acceptThread_.joinable()) {
        const uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
        acceptThread_.join();
    }
    std::unique_lock lock(mutex_);
    // Wakes every connection thread out of its receive; the descriptors are closed
    // by their threads, under this lock, so none is reused while we touch it.
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
    drained_.wait(lock, [this] { return open_.empty(); });
}

size_t RequestServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

void RequestServer::AcceptLoop() {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOMEM) {  // passing: the host must keep accepting
                usleep(10000);
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int cause = errno;
            if ((cause == EMFILE || cause == ENFILE) && RefuseWithReserve()) continue;
            // Passing shortage: let the connections that end free some.
            if (cause == EMFILE || cause == ENFILE || cause == ENOBUFS || cause == ENOMEM) usleep(10000);
            continue;
        }
        Admit(fd);
        if (reserveFd_ < 0) reserveFd_ = OpenReserve();
    }
}

void RequestServer::Admit(int fd) {
    std::unique_lock lock(mutex_);
    if (stopping_ || failed_.load() || open_.size() >= settings_.maxConnections) {
        const bool stopping = stopping_ || failed_.load();
        lock.unlock();
        // Reported before the client sees its end, so the report is there when it looks.
        if (!stopping) ReportRefusal(std::to_string(settings_.maxConnections) + " connections open");
        close(fd);
        return;
    }
    open_.insert(fd);
    const uint64_t id = nextConnection_++;
    lock.unlock();

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConnectionStackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* connection = new Connection{this, fd, id};
    pthread_t thread;
    const int failed = pthread_create(&thread, &attr, &RequestServer::ConnectionMain, connection);
    pthread_attr_destroy(&attr);
    if (failed != 0) {
        delete connection;
        ReportRefusal(std::strerror(failed));
        lock.lock();
        open_.erase(fd);
        close(fd);
        drained_.notify_all();
    }
}

// Counts every refusal but reports at most one a second: a client that connects
// in a loop must not turn into unbounded log output (or block accepting on a
// stderr nobody reads). Runs on the accept thread only.
void RequestServer::ReportRefusal(const std::string& reason) {
    refused_.fetch_add(1);
    ++unreported_;
    const auto now = std::chrono::steady_clock::now();
    if (lastReport_ != std::chrono::steady_clock::time_point{} && now - lastReport_ < kRefusalReportInterval) return;
    std::string line = "connection refused: " + reason;
    if (unreported_ > 1) line += " (" + std::to_string(unreported_) + " refused since the last report)";
    settings_.report(line);
    unreported_ = 0;
    lastReport_ = now;
}

void* RequestServer::ConnectionMain(void* arg) {
    const Connection connection = *static_cast<Connection*>(arg);
    delete static_cast<Connection*>(arg);
    connection.server->Serve(connection.fd, connection.id);
    return nullptr;
}

// Answers CTL_OPEN_SLOT: once per connection, with the memfd attached.
bool RequestServer::OpenSlot(DeviceRequest& request, RequestContext& context, HostSlot& slot) {
    if (ControlMethod(request.code) != kMethodBuffered) {
        request.status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (!settings_.slots) {
        request.status = STATUS_NOT_IMPLEMENTED;
    } else if (request.outputLength < proto::slot::kOpenSlotReplySize || request.inputLength != 0 || slot.Open()) {
        request.status = STATUS_INVALID_PARAMETER;
    } else if ((context.replyFd = slot.Create()) < 0) {
        request.status = STATUS_UNSUCCESSFUL;
    } else {
        proto::PutU32(request.systemBuffer, proto::slot::kLayoutVersion);
        proto::PutU32(request.systemBuffer + 4, static_cast<uint32_t>(proto::slot::kSlotSize));
        request.status = STATUS_SUCCESS;
        request.information = proto::slot::kOpenSlotReplySize;
    }
    return true;
}

// One frame from the socket, served and answered there. False when the
// connection ends (the client closed it, the server failed or stops).
bool RequestServer::ServeSocketFrame(int fd, RequestContext& context, const HostRequestHandler& handler, bool wait) {
    uint8_t message[kReceiveBufferSize];
    uint8_t reply[proto::kMaxReplySize];
    ssize_t received;
    do {
        received = recv(fd, message, sizeof message, wait ? 0 : MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return !wait && errno == EAGAIN;
    if (received == 0 && PeerHasClosed(fd)) return false;
    if (failed_.load()) return false;
    const size_t replyLength = ServeFrame(dev_, message, static_cast<size_t>(received), reply, context, &handler);
    if (!AfterRequest()) return false;
    return SendReply(fd, reply, replyLength, context);
}

// One connection: requests from the socket until the client opens its slot,
// then from the slot, with the socket still served (a request whose reply
// carries a descriptor comes there) and watched for the client's end.
void RequestServer::Serve(int fd, uint64_t id) {
    DeviceRequest open;
    open.kind = RequestKind::Create;
    open.connection = id;
    DispatchCreateClose(dev_, open);

    RequestContext context;
    context.connection = id;
    HostSlot slot;
    const HostRequestHandler handler = [&](DeviceRequest& request, RequestContext& c) {
        if (ControlFunction(request.code) == ControlFunction(CTL_OPEN_SLOT)) return OpenSlot(request, c, slot);
        return settings_.hostRequest && settings_.hostRequest(request, c);
    };
    while (!slot.Open()) {
        if (!ServeSocketFrame(fd, context, handler, true)) break;
    }
    uint8_t message[kReceiveBufferSize];
    uint8_t reply[proto::kMaxReplySize];
    // A client that keeps its slot busy still has its socket looked at: its end
    // (or the server's stop, which ends every socket) ends the connection.
    int64_t nextLook = proto::slot::NowNs() + kSlotSliceNs;
    const bool watched = slot.Open() && watcher_.Add(fd, &slot);
    const int64_t slice = watched ? kWatchedSlotSliceNs : kSlotSliceNs;
    while (slot.Open() && !failed_.load() && !stopRequested_.load(std::memory_order_relaxed)) {
        const bool look = slot.Wait(settings_.slotSpinUs, slice) == HostSlot::Wake::kSocket;
        if (look || proto::slot::NowNs() >= nextLook) {
            if (!ServeSocketFrame(fd, context, handler, false) || PeerHasClosed(fd)) break;
            nextLook = proto::slot::NowNs() + kSlotSliceNs;
            if (watched) watcher_.Rearm(fd);
            if (look) continue;
        }
        uint32_t sequence = 0;
        const size_t length = slot.Take(message, sizeof message, &sequence);
        const size_t replyLength = ServeFrame(dev_, message, length, reply, context, &handler);
        if (context.replyFd >= 0) {  // the slot carries no descriptor
            close(context.replyFd);
            context.replyFd = -1;
        }
        if (!AfterRequest()) break;
        slot.Reply(sequence, reply, replyLength);
    }

    if (watched) watcher_.Remove(fd);
    if (context.replyFd >= 0) close(context.replyFd);
    // Before the descriptor goes: a watchdog this connection armed bites now.
    DeviceRequest closing;
    closing.kind = RequestKind::Close;
    closing.connection = id;
    DispatchCreateClose(dev_, closing);
    Finish(fd);
}

bool RequestServer::AfterRequest() {
    if (!settings_.afterRequest) return true;
    std::string reason;
    if (settings_.afterRequest(reason)) return true;
    if (!failed_.exchange(true) && settings_.onFailure) settings_.onFailure(reason);
    return false;
}

void RequestServer::Finish(int fd) {
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    close(fd);
    // Last touch of the server: Stop may destroy it as soon as the set is empty.
    drained_.notify_all();
}

}  // namespace ktmox::host

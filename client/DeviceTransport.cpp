#include "DeviceTransport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "DeviceProtocol.h"

namespace ktmox::client {

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr uint32_t kMaxTimeoutMs = 0x7FFFFFFF;
constexpr const char* kSocketGroup = "ktmoxpci";

// Guards the list of live transports. The fork handlers hold it across fork(),
// so that a child finds the list whole; nothing else holds it for longer than
// a link or an unlink.
pthread_mutex_t g_registryLock = PTHREAD_MUTEX_INITIALIZER;
DeviceTransport* g_registryHead = nullptr;
pthread_once_t g_forkHandlersOnce = PTHREAD_ONCE_INIT;

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Cause CauseOfConnectErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ECONNREFUSED:  // a socket file with no host behind it
            return Cause::kNoHost;
        case EACCES:
        case EPERM:
            return Cause::kAccessDenied;
        case ENAMETOOLONG:
            return Cause::kPathTooLong;
        case EAGAIN:  // the host's backlog stayed full for the whole time-out
        case ETIMEDOUT:
            return Cause::kTimedOut;
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case ENOBUFS:
            return Cause::kNoResources;
        default:
            return Cause::kFailed;
    }
}

std::string ErrnoText(int error) {
    char buffer[128];
    return strerror_r(error, buffer, sizeof buffer);
}

// A send or receive that a signal interrupted is resumed. SO_RCVTIMEO and
// SO_SNDTIMEO start again on every call, so once interrupted the wait gets a
// deadline of its own: a stream of signals cannot stretch it without end (at
// most to twice the time-out).
template <typename Call>
ssize_t ResumeAfterSignals(uint32_t timeoutMs, Call call) {
    int64_t deadline = 0;
    for (;;) {
        const ssize_t n = call();
        if (n >= 0 || errno != EINTR) {
            return n;
        }
        if (timeoutMs == 0) {
            continue;
        }
        const int64_t now = MonotonicNs();
        if (deadline == 0) {
            deadline = now + static_cast<int64_t>(timeoutMs) * kNsPerMs;
        } else if (now >= deadline) {
            errno = EAGAIN;
            return -1;
        }
    }
}

}  // namespace

const char* CauseText(Cause cause) {
    switch (cause) {
        case Cause::kOk:
            return "ok";
        case Cause::kNoHost:
            return "no host";
        case Cause::kAccessDenied:
            return "access denied";
        case Cause::kPathTooLong:
            return "path too long";
        case Cause::kTimedOut:
            return "timed out";
        case Cause::kConnectionLost:
            return "connection lost";
        case Cause::kBadRequest:
            return "bad request";
        case Cause::kNoResources:
            return "no resources";
        case Cause::kNotOpen:
            return "not open";
        case Cause::kFailed:
            return "failed";
    }
    return "failed";
}

std::string DescribeEvent(const Event& event) {
    const std::string path = event.path != nullptr ? event.path : "";
    const std::string ms = std::to_string(event.timeoutMs) + " ms";
    switch (event.kind) {
        case Event::Kind::kConnectFailed:
        case Event::Kind::kReconnectFailed: {
            const std::string lead = event.kind == Event::Kind::kReconnectFailed ? "reconnect: " : "";
            if (event.cause == Cause::kPathTooLong) {
                return lead + path + ": path too long for a socket address";
            }
            if (event.cause == Cause::kTimedOut) {
                return lead + path + ": connect timed out after " + ms;
            }
            std::string text = lead + path + ": connect: " + ErrnoText(event.error);
            if (event.cause == Cause::kAccessDenied) {
                text += std::string(" (is this user in group ") + kSocketGroup + "?)";
            } else if (event.cause == Cause::kNoHost) {
                text += " (is ktmoxpcid running?)";
            }
            return text;
        }
        case Event::Kind::kTimedOut:
            return "request timed out after " + ms + "; connection dropped";
        case Event::Kind::kConnectionLost:
            if (event.error == 0) {
                return "connection lost: the host closed it";
            }
            if (event.error == EPROTO) {
                return "connection lost: a reply that contradicts its header; connection dropped";
            }
            return "connection lost: " + ErrnoText(event.error);
    }
    return "";
}

bool ParseTimeoutMs(const char* text, uint32_t* ms) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > kMaxTimeoutMs) {
            return false;
        }
    }
    *ms = static_cast<uint32_t>(value);
    return true;
}

// --- the registry and fork -----------------------------------------------------

DeviceTransport::DeviceTransport(Options options) : options_(std::move(options)) {
    pthread_once(&g_forkHandlersOnce, [] { pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork); });
    pthread_mutex_lock(&g_registryLock);
    next_ = g_registryHead;
    if (next_ != nullptr) {
        next_->prev_ = this;
    }
    g_registryHead = this;
    pthread_mutex_unlock(&g_registryLock);
}

DeviceTransport::~DeviceTransport() {
    Close();
    pthread_mutex_lock(&g_registryLock);
    (prev_ != nullptr ? prev_->next_ : g_registryHead) = next_;
    if (next_ != nullptr) {
        next_->prev_ = prev_;
    }
    pthread_mutex_unlock(&g_registryLock);
    pthread_mutex_destroy(&lock_);
}

void DeviceTransport::PrepareFork() { pthread_mutex_lock(&g_registryLock); }

void DeviceTransport::ParentAfterFork() { pthread_mutex_unlock(&g_registryLock); }

void DeviceTransport::ChildAfterFork() {
    for (DeviceTransport* t = g_registryHead; t != nullptr; t = t->next_) {
        t->ResetInChild();
    }
    pthread_mutex_unlock(&g_registryLock);
}

// The child is the forking thread alone. Another thread of the parent may have
// held the lock across a receive at fork time: in the child that thread is gone,
// so the lock starts afresh. The connection is the parent's: the child never
// sends on it, never shuts it down, and opens its own on its first request.
void DeviceTransport::ResetInChild() {
    pthread_mutex_init(&lock_, nullptr);
    if (state_ != State::kClosed) {
        state_ = State::kLost;
        lostCause_ = Cause::kConnectionLost;
        retryAfterNs_ = 0;
        lastReconnectError_ = 0;
    }
}

// --- connecting ------------------------------------------------------------------

Result DeviceTransport::OpenSocket(int* fd) {
    const int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return {Cause::kNoResources, 0, 0, errno};
    }
    if (options_.timeoutMs != 0) {
        // Set once here, they bound every wait on this connection at no cost per
        // request; SO_SNDTIMEO also bounds a connect that waits for room in the
        // host's backlog.
        timeval limit{};
        limit.tv_sec = options_.timeoutMs / 1000;
        limit.tv_usec = static_cast<suseconds_t>(options_.timeoutMs % 1000) * 1000;
        if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
            setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
            const int error = errno;
            ::close(s);
            return {Cause::kFailed, 0, 0, error};
        }
    }
    int rc;
    do {
        rc = ::connect(s, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(s);
        return {CauseOfConnectErrno(error), 0, 0, error};
    }
    *fd = s;
    return {};
}

Result DeviceTransport::Connect(const char* path) {
    pthread_mutex_lock(&lock_);
    if (state_ != State::kClosed) {
        pthread_mutex_unlock(&lock_);
        return {Cause::kFailed, 0, 0, EISCONN};
    }
    if (path == nullptr) {
        path = "";
    }
    // Nothing on the heap: libKtMoxPci's transport is never destroyed, and a
    // library that is unloaded must not leave an allocation behind.
    address_ = {};
    address_.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    // An empty path would name the abstract socket of all zero bytes, which any
    // user can listen on: no host is there.
    Result result = length == 0 ? Result{Cause::kNoHost, 0, 0, ENOENT} : Result{Cause::kPathTooLong, 0, 0, ENAMETOOLONG};
    if (length != 0 && length < sizeof address_.sun_path) {
        std::memcpy(address_.sun_path, path, length + 1);
        int fd = -1;
        result = OpenSocket(&fd);
        if (result.Ok()) {
            fd_ = fd;
            state_ = State::kConnected;
        }
    }
    if (!result.Ok()) {
        Report(Event::Kind::kConnectFailed, result.cause, result.error, path);
    }
    pthread_mutex_unlock(&lock_);
    return result;
}

// A lost connection: at most one attempt per interval, the new socket takes the
// old one's descriptor number (a handle given out stays valid), then the hook
// reads again what the client caches.
Result DeviceTransport::ReconnectLocked() {
    if (state_ == State::kClosed) {
        return {Cause::kNotOpen, 0, 0, 0};
    }
    const int64_t now = MonotonicNs();
    if (now < retryAfterNs_) {
        return {Cause::kConnectionLost, 0, 0, 0};
    }
    retryAfterNs_ = now + static_cast<int64_t>(kReconnectIntervalMs) * kNsPerMs;
    int fd = -1;
    Result result = OpenSocket(&fd);
    if (result.Ok() && ::dup3(fd, fd_, O_CLOEXEC) < 0) {
        result = {Cause::kNoResources, 0, 0, errno};
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!result.Ok()) {
        if (result.error != lastReconnectError_) {
            lastReconnectError_ = result.error;
            Report(Event::Kind::kReconnectFailed, result.cause, result.error, address_.sun_path);
        }
        // During an outage the caller hears that the connection is down; the
        // reconnect's own cause goes to the diagnostics.
        return {result.cause == Cause::kTimedOut ? Cause::kTimedOut : Cause::kConnectionLost, 0, 0, result.error};
    }
    state_ = State::kConnected;
    lastReconnectError_ = 0;
    if (options_.onReconnect) {
        Session session(*this);
        options_.onReconnect(session);
        if (state_ != State::kConnected) {
            return {lostCause_, 0, 0, 0};
        }
    }
    return {};
}

// --- requests --------------------------------------------------------------------

void DeviceTransport::Report(Event::Kind kind, Cause cause, int error, const char* path) {
    if (options_.onEvent) {
        options_.onEvent(Event{kind, cause, error, path, options_.timeoutMs});
    }
}

// The connection can no longer be trusted to pair a request with its reply:
// shut down (so a late reply is never read) but keep the descriptor number
// until a reconnect puts a new socket there.
void DeviceTransport::DropLocked(Event::Kind kind, Cause cause, int error) {
    ::shutdown(fd_, SHUT_RDWR);
    state_ = State::kLost;
    lostCause_ = cause;
    retryAfterNs_ = MonotonicNs() + static_cast<int64_t>(kReconnectIntervalMs) * kNsPerMs;
    lastReconnectError_ = 0;
    Report(kind, cause, error, address_.sun_path);
}

namespace {

// Receives one reply message and the descriptors it carries: the first goes to
// *receivedFd when the caller wants one, every other one is closed.
ssize_t ReceiveReply(int fd, uint8_t* reply, size_t size, int* receivedFd) {
    iovec io{reply, size};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // Room for a few: any beyond what fits the kernel closes itself (MSG_CTRUNC).
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n < 0) return n;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (receivedFd != nullptr && *receivedFd < 0) {
                *receivedFd = passed;
            } else {
                ::close(passed);
            }
        }
    }
    return n;
}

}  // namespace

Result DeviceTransport::ExchangeLocked(const uint8_t* frame, size_t frameSize, void* out, uint32_t outLen,
                                       int* receivedFd) {
    Result result = ExchangeOnSocketLocked(frame, frameSize, out, outLen, receivedFd);
    if (!result.Ok() && receivedFd != nullptr && *receivedFd >= 0) {
        ::close(*receivedFd);
        *receivedFd = -1;
    }
    return result;
}

Result DeviceTransport::ExchangeOnSocketLocked(const uint8_t* frame, size_t frameSize, void* out, uint32_t outLen,
                                               int* receivedFd) {
    if (state_ != State::kConnected) {
        return {Cause::kConnectionLost, 0, 0, 0};
    }
    const uint32_t timeoutMs = options_.timeoutMs;
    const ssize_t sent =
        ResumeAfterSignals(timeoutMs, [&] { return ::send(fd_, frame, frameSize, MSG_NOSIGNAL); });
    if (sent != static_cast<ssize_t>(frameSize)) {
        const int error = sent < 0 ? errno : EMSGSIZE;
        if (error == EAGAIN) {
            DropLocked(Event::Kind::kTimedOut, Cause::kTimedOut, error);
            return {Cause::kTimedOut, 0, 0, error};
        }
        DropLocked(Event::Kind::kConnectionLost, Cause::kConnectionLost, error);
        return {Cause::kConnectionLost, 0, 0, error};
    }
    // One byte more than the largest frame: a longer one shows as too long
    // instead of being cut to a size that happens to fit its header.
    uint8_t reply[proto::kMaxReplySize + 1];
    const ssize_t received =
        ResumeAfterSignals(timeoutMs, [&] { return ReceiveReply(fd_, reply, sizeof reply, receivedFd); });
    if (received < 0) {
        const int error = errno;
        if (error == EAGAIN) {
            DropLocked(Event::Kind::kTimedOut, Cause::kTimedOut, error);
            return {Cause::kTimedOut, 0, 0, error};
        }
        DropLocked(Event::Kind::kConnectionLost, Cause::kConnectionLost, error);
        return {Cause::kConnectionLost, 0, 0, error};
    }
    if (received == 0) {
        DropLocked(Event::Kind::kConnectionLost, Cause::kConnectionLost, 0);
        return {Cause::kConnectionLost, 0, 0, 0};
    }
    if (static_cast<size_t>(received) < proto::kReplyHeaderSize) {
        DropLocked(Event::Kind::kConnectionLost, Cause::kConnectionLost, EPROTO);
        return {Cause::kConnectionLost, 0, 0, EPROTO};
    }
    const proto::ReplyHeader header = proto::DecodeReplyHeader(reply);
    if (header.information > outLen ||
        static_cast<size_t>(received) != proto::kReplyHeaderSize + header.information) {
        DropLocked(Event::Kind::kConnectionLost, Cause::kConnectionLost, EPROTO);
        return {Cause::kConnectionLost, 0, 0, EPROTO};
    }
    if (proto::StatusSucceeded(header.status) && header.information != 0) {
        std::memcpy(out, reply + proto::kReplyHeaderSize, header.information);
    }
    return {Cause::kOk, header.status, header.information, 0};
}

namespace {

bool RequestFits(const void* in, uint32_t inLen, const void* out, uint32_t outLen) {
    return inLen <= proto::kMaxTransfer && outLen <= proto::kMaxTransfer && (inLen == 0 || in != nullptr) &&
           (outLen == 0 || out != nullptr);
}

size_t EncodeRequest(uint8_t* frame, uint32_t code, const void* in, uint32_t inLen, uint32_t outLen) {
    proto::EncodeRequestHeader(frame, {code, inLen, outLen});
    if (inLen != 0) {
        std::memcpy(frame + proto::kRequestHeaderSize, in, inLen);
    }
    return proto::kRequestHeaderSize + inLen;
}

}  // namespace

Result DeviceTransport::Request(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen) {
    return RequestWithDescriptor(code, in, inLen, out, outLen, nullptr);
}

Result DeviceTransport::RequestWithDescriptor(uint32_t code, const void* in, uint32_t inLen, void* out,
                                              uint32_t outLen, int* receivedFd) {
    if (receivedFd != nullptr) *receivedFd = -1;
    if (!RequestFits(in, inLen, out, outLen)) {
        return {Cause::kBadRequest, 0, 0, EINVAL};
    }
    uint8_t frame[proto::kMaxRequestSize];
    const size_t frameSize = EncodeRequest(frame, code, in, inLen, outLen);
    pthread_mutex_lock(&lock_);
    Result result;
    if (state_ != State::kConnected) {
        result = ReconnectLocked();
    }
    if (result.Ok()) {
        result = ExchangeLocked(frame, frameSize, out, outLen, receivedFd);
    }
    pthread_mutex_unlock(&lock_);
    return result;
}

Result DeviceTransport::Session::Request(uint32_t code, const void* in, uint32_t inLen, void* out,
                                         uint32_t outLen) {
    return RequestWithDescriptor(code, in, inLen, out, outLen, nullptr);
}

Result DeviceTransport::Session::RequestWithDescriptor(uint32_t code, const void* in, uint32_t inLen, void* out,
                                                       uint32_t outLen, int* receivedFd) {
    if (receivedFd != nullptr) *receivedFd = -1;
    if (!RequestFits(in, inLen, out, outLen)) {
        return {Cause::kBadRequest, 0, 0, EINVAL};
    }
    uint8_t frame[proto::kMaxRequestSize];
    const size_t frameSize = EncodeRequest(frame, code, in, inLen, outLen);
    return transport_.ExchangeLocked(frame, frameSize, out, outLen, receivedFd);
}

Result DeviceTransport::EnsureConnected() {
    pthread_mutex_lock(&lock_);
    const Result result = state_ == State::kConnected ? Result{} : ReconnectLocked();
    pthread_mutex_unlock(&lock_);
    return result;
}

bool DeviceTransport::Connected() {
    pthread_mutex_lock(&lock_);
    const bool connected = state_ == State::kConnected;
    pthread_mutex_unlock(&lock_);
    return connected;
}

void DeviceTransport::Close() {
    pthread_mutex_lock(&lock_);
    if (state_ != State::kClosed) {
        ::close(fd_);
        fd_ = -1;
        state_ = State::kClosed;
    }
    pthread_mutex_unlock(&lock_);
}

int DeviceTransport::Descriptor() {
    pthread_mutex_lock(&lock_);
    const int fd = fd_;
    pthread_mutex_unlock(&lock_);
    return fd;
}

}  // namespace ktmox::client

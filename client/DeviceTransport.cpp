#include "DeviceTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "ControlCodes.h"
#include "DebugLog.h"
#include "DeviceProtocol.h"
#include "RequestSlot.h"

namespace ktmox::client {

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerUs = 1000;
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
ssize_t ResumeAfterSignals(uint64_t timeoutUs, Call call) {
    int64_t deadline = 0;
    for (;;) {
        const ssize_t n = call();
        if (n >= 0 || errno != EINTR) {
            return n;
        }
        if (timeoutUs == 0) {
            continue;
        }
        const int64_t now = MonotonicNs();
        if (deadline == 0) {
            deadline = now + static_cast<int64_t>(timeoutUs) * kNsPerUs;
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
    const std::string ms = event.timeoutUs % 1000 == 0 ? std::to_string(event.timeoutUs / 1000) + " ms"
                                                       : std::to_string(event.timeoutUs) + " us";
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
        case Event::Kind::kSlotTimedOut:
            return "request timed out after " + ms + "; its late reply will be dropped";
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

DeviceTransport::DeviceTransport(Options options)
    : options_(std::move(options)),
      timeoutUs_(static_cast<uint64_t>(options_.timeoutMs) * 1000),
      slotWanted_(SlotWanted()),
      spinUs_(ClientSpinUs()) {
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
// sends on it, never shuts it down, never closes it (the child may have closed
// the number and reused it), and opens its own on its first request.
void DeviceTransport::ResetInChild() {
    pthread_mutex_init(&lock_, nullptr);
    fd_ = -1;
    slot_.Forget();
    slotAsked_ = false;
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
    if (!ApplyTimeout(s)) {
        const int error = errno;
        ::close(s);
        return {Cause::kFailed, 0, 0, error};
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

// Set once per connection (and again when the time-out changes), they bound
// every wait on it at no cost per request; SO_SNDTIMEO also bounds a connect
// that waits for room in the host's backlog.
bool DeviceTransport::ApplyTimeout(int fd) {
    timeval limit{};  // zero: no limit
    limit.tv_sec = static_cast<time_t>(timeoutUs_ / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(timeoutUs_ % 1000000);
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

void DeviceTransport::SetTimeoutUs(uint64_t timeoutUs) {
    pthread_mutex_lock(&lock_);
    timeoutUs_ = timeoutUs;
    if (fd_ >= 0) (void)ApplyTimeout(fd_);
    pthread_mutex_unlock(&lock_);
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
            answered_ = false;
            slotAsked_ = false;
            state_ = State::kConnected;
        }
    }
    if (!result.Ok()) {
        Report(Event::Kind::kConnectFailed, result.cause, result.error, path);
    }
    pthread_mutex_unlock(&lock_);
    return result;
}

// A lost connection: a new socket (the old number is long given back), at most
// one failed attempt per interval, then the hook reads again what the client
// caches.
Result DeviceTransport::ReconnectLocked() {
    if (state_ == State::kClosed) {
        return {Cause::kNotOpen, 0, 0, 0};
    }
    const int64_t now = MonotonicNs();
    if (now < retryAfterNs_) {
        return {lostCause_ == Cause::kTimedOut ? Cause::kTimedOut : Cause::kConnectionLost, 0, 0, 0};
    }
    int fd = -1;
    Result result = OpenSocket(&fd);
    if (result.Ok()) {
        fd_ = fd;
        answered_ = false;
        slotAsked_ = false;
    } else {
        retryAfterNs_ = MonotonicNs() + static_cast<int64_t>(kReconnectIntervalMs) * kNsPerMs;
        lostCause_ = result.cause == Cause::kTimedOut ? Cause::kTimedOut : Cause::kConnectionLost;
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
    retryAfterNs_ = 0;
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
        options_.onEvent(Event{kind, cause, error, path, timeoutUs_});
    }
}

// The connection can no longer be trusted to pair a request with its reply:
// closed (so a late reply is never read); the next call opens a new one at once.
// A connection the host ended before it answered anything counts as a failed
// attempt (a host at its connection bound does that): the next one is spaced.
void DeviceTransport::DropLocked(Event::Kind kind, Cause cause, int error) {
    slot_.Unmap();
    slotAsked_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = State::kLost;
    lostCause_ = cause;
    const bool refused = kind == Event::Kind::kConnectionLost && !answered_;
    retryAfterNs_ = refused ? MonotonicNs() + static_cast<int64_t>(kReconnectIntervalMs) * kNsPerMs : 0;
    lastReconnectError_ = 0;
    Report(kind, cause, error, address_.sun_path);
}


namespace {

// Receives one reply message and the descriptors it carries: the first goes to
// *receivedFd when the caller wants one, every other one is closed.
ssize_t ReceiveReply(int fd, uint8_t* reply, size_t size, int* receivedFd, int flags = 0) {
    iovec io{reply, size};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // Room for a few: any beyond what fits the kernel closes itself (MSG_CTRUNC).
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | flags);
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

// A reply message as received, checked as the protocol bounds it: kOk with the
// output copied (for a success status only), else EPROTO.
Result TakeReply(const uint8_t* reply, size_t received, void* out, uint32_t outLen) {
    if (received < proto::kReplyHeaderSize) {
        return {Cause::kConnectionLost, 0, 0, EPROTO};
    }
    const proto::ReplyHeader header = proto::DecodeReplyHeader(reply);
    if (header.information > outLen || received != proto::kReplyHeaderSize + header.information) {
        return {Cause::kConnectionLost, 0, 0, EPROTO};
    }
    if (proto::StatusSucceeded(header.status) && header.information != 0) {
        std::memcpy(out, reply + proto::kReplyHeaderSize, header.information);
    }
    return {Cause::kOk, header.status, header.information, 0};
}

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

// A send that failed because the connection was already gone: the request
// provably never reached a host.
bool NeverDelivered(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN; }

// A reply within timeoutUs (0: for ever). The socket's own receive time-out
// counts in scheduler ticks (4 ms at 250 Hz), far too coarse for a loop of 1 ms
// cycles: the wait is a ppoll to the microsecond instead. Signals do not stretch it.
ssize_t ReceiveWithin(int fd, uint64_t timeoutUs, uint8_t* reply, size_t size, int* receivedFd) {
    if (timeoutUs == 0) {
        return ResumeAfterSignals(0, [&] { return ReceiveReply(fd, reply, size, receivedFd); });
    }
    const int64_t deadline = MonotonicNs() + static_cast<int64_t>(timeoutUs) * kNsPerUs;
    for (;;) {
        const ssize_t n = ReceiveReply(fd, reply, size, receivedFd, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {
            return n;
        }
        const int64_t left = deadline - MonotonicNs();
        if (left <= 0) {
            errno = EAGAIN;
            return -1;
        }
        pollfd p{fd, POLLIN, 0};
        const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        if (::ppoll(&p, 1, &wait, nullptr) < 0 && errno != EINTR) {
            return -1;
        }
    }
}

}  // namespace

Result DeviceTransport::ExchangeLocked(const uint8_t* frame, size_t frameSize, void* out, uint32_t outLen,
                                       int* receivedFd, bool* undelivered) {
    *undelivered = false;
    if (state_ != State::kConnected) {
        return {lostCause_, 0, 0, 0};
    }
    if (slotWanted_ && !slotAsked_) {
        slotAsked_ = true;
        const Result opened = OpenSlotLocked();
        if (!opened.Ok()) {
            // The caller's request never left: it may go once more on a new connection.
            *undelivered = opened.cause == Cause::kConnectionLost;
            return opened;
        }
    }
    if (slot_.Open() && receivedFd == nullptr) {
        return ExchangeOnSlotLocked(frame, frameSize, out, outLen, undelivered);
    }
    Result result = ExchangeOnSocketLocked(frame, frameSize, out, outLen, receivedFd, undelivered);
    if (!result.Ok() && receivedFd != nullptr && *receivedFd >= 0) {
        ::close(*receivedFd);
        *receivedFd = -1;
    }
    return result;
}

Result DeviceTransport::DropOnError(int error, bool /*sent*/) {
    if (error == EAGAIN) {
        DropLocked(Event::Kind::kTimedOut, Cause::kTimedOut, error);
        return {Cause::kTimedOut, 0, 0, error};
    }
    DropLocked(Event::Kind::kConnectionLost, Cause::kConnectionLost, error);
    return {Cause::kConnectionLost, 0, 0, error};
}

Result DeviceTransport::ExchangeOnSocketLocked(const uint8_t* frame, size_t frameSize, void* out, uint32_t outLen,
                                               int* receivedFd, bool* undelivered) {
    const uint64_t timeoutUs = timeoutUs_;
    const ssize_t sent =
        ResumeAfterSignals(timeoutUs, [&] { return ::send(fd_, frame, frameSize, MSG_NOSIGNAL); });
    if (sent != static_cast<ssize_t>(frameSize)) {
        const int error = sent < 0 ? errno : EMSGSIZE;
        *undelivered = sent < 0 && NeverDelivered(error);
        return DropOnError(error, false);
    }
    if (slot_.Open()) {
        slot_.RingForSocket();  // a host that waits on the slot looks at the socket
    }
    // One byte more than the largest frame: a longer one shows as too long
    // instead of being cut to a size that happens to fit its header.
    uint8_t reply[proto::kMaxReplySize + 1];
    const ssize_t received = ReceiveWithin(fd_, timeoutUs, reply, sizeof reply, receivedFd);
    if (received < 0) {
        return DropOnError(errno, true);
    }
    if (received == 0) {
        DropLocked(Event::Kind::kConnectionLost, Cause::kConnectionLost, 0);
        return {Cause::kConnectionLost, 0, 0, 0};
    }
    const Result result = TakeReply(reply, static_cast<size_t>(received), out, outLen);
    if (!result.Ok()) {
        DropLocked(Event::Kind::kConnectionLost, Cause::kConnectionLost, EPROTO);
    } else {
        answered_ = true;
    }
    return result;
}

// Asks for the connection's slot. Any answer but a usable slot leaves the
// connection on the socket, silently (an older host answers not implemented);
// only a broken connection is a failure.
Result DeviceTransport::OpenSlotLocked() {
    uint8_t frame[proto::kRequestHeaderSize];
    proto::EncodeRequestHeader(frame, {CTL_OPEN_SLOT, 0, proto::slot::kOpenSlotReplySize});
    uint8_t out[proto::slot::kOpenSlotReplySize] = {};
    int fd = -1;
    bool undelivered = false;
    const Result result = ExchangeOnSocketLocked(frame, sizeof frame, out, sizeof out, &fd, &undelivered);
    if (result.Ok() && result.status == STATUS_SUCCESS && result.information == sizeof out &&
        proto::GetU32(out) == proto::slot::kLayoutVersion && fd >= 0) {
        if (!slot_.Map(fd) && DebugEnabled()) {
            DebugLine("%s: the request slot cannot be mapped; requests go on the socket", address_.sun_path);
        }
    } else if (fd >= 0) {
        ::close(fd);
    }
    return result;
}

Result DeviceTransport::ExchangeOnSlotLocked(const uint8_t* frame, size_t frameSize, void* out, uint32_t outLen,
                                             bool* undelivered) {
    uint8_t reply[proto::kMaxReplySize + 1];
    size_t length = 0;
    switch (slot_.Exchange(frame, frameSize, reply, sizeof reply, &length, fd_, timeoutUs_, spinUs_)) {
        case ClientSlot::Outcome::kReplied: {
            const Result result = TakeReply(reply, length, out, outLen);
            if (!result.Ok()) {
                DropLocked(Event::Kind::kConnectionLost, Cause::kConnectionLost, EPROTO);
            } else {
                answered_ = true;
            }
            return result;
        }
        case ClientSlot::Outcome::kTimedOut:
            Report(Event::Kind::kSlotTimedOut, Cause::kTimedOut, ETIMEDOUT, address_.sun_path);
            return {Cause::kTimedOut, 0, 0, ETIMEDOUT};
        case ClientSlot::Outcome::kNeverTaken:
            *undelivered = true;
            DropLocked(Event::Kind::kConnectionLost, Cause::kConnectionLost, EPIPE);
            return {Cause::kConnectionLost, 0, 0, EPIPE};
        case ClientSlot::Outcome::kHostGone:
            break;
    }
    DropLocked(Event::Kind::kConnectionLost, Cause::kConnectionLost, 0);
    return {Cause::kConnectionLost, 0, 0, 0};
}

// One request of a caller: on the connection there is (reconnecting first when
// there is none), and once more on a new one when the first send found the
// connection already gone.
Result DeviceTransport::RequestLocked(const uint8_t* frame, size_t frameSize, void* out, uint32_t outLen,
                                      int* receivedFd) {
    Result result;
    if (state_ != State::kConnected) {
        result = ReconnectLocked();
    }
    if (!result.Ok()) {
        return result;
    }
    bool undelivered = false;
    result = ExchangeLocked(frame, frameSize, out, outLen, receivedFd, &undelivered);
    if (undelivered) {
        retryAfterNs_ = 0;  // the host went away: not a refusal to space
        result = ReconnectLocked();
        if (result.Ok()) {
            result = ExchangeLocked(frame, frameSize, out, outLen, receivedFd, &undelivered);
        }
    }
    return result;
}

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
    const Result result = RequestLocked(frame, frameSize, out, outLen, receivedFd);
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
    bool undelivered = false;
    return transport_.ExchangeLocked(frame, frameSize, out, outLen, receivedFd, &undelivered);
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
        slot_.Unmap();
        slotAsked_ = false;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        state_ = State::kClosed;
    }
    pthread_mutex_unlock(&lock_);
}

bool DeviceTransport::OnSlot() {
    pthread_mutex_lock(&lock_);
    const bool open = state_ == State::kConnected && slot_.Open();
    pthread_mutex_unlock(&lock_);
    return open;
}

int DeviceTransport::Descriptor() {
    pthread_mutex_lock(&lock_);
    const int fd = fd_;
    pthread_mutex_unlock(&lock_);
    return fd;
}

}  // namespace ktmox::client

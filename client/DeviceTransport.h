// The client side of the device socket: one DeviceTransport is one logical
// connection of one process to the device at one path. It connects with a
// time-out, carries one request and its reply at a time (threads of a process
// share it safely), reconnects after the host went away, and in a child process
// after fork() opens a connection of its own instead of using its parent's.
//
//   ktmox::client::DeviceTransport transport({.timeoutMs = 2000});
//   Result r = transport.Connect("/run/ktmoxpci/KTMOXPCI");   // r.cause names why not
//   r = transport.Request(CTL_GET_VERSION, nullptr, 0, out, 4);
//   if (r.Ok()) { r.status, r.information ... }
//
// After connecting, the transport asks the host for the connection's request
// slot (RequestSlot.h) and, when it gets one, carries requests there: no system
// call in the steady state. A host that refuses it, or a slot that cannot be
// mapped, leaves it on the socket, silently; so does KTMOXPCI_SLOT=0. On the
// socket the fast path of a request is one send and one receive under the lock.
#pragma once

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ClientSlot.h"

namespace ktmox::client {

constexpr uint32_t kDefaultTimeoutMs = 2000;
// After a failed connection attempt, at most one more in this interval; calls in
// between fail at once. A connection that was lost (or dropped after a time-out)
// is reopened at once, by the next call.
constexpr uint32_t kReconnectIntervalMs = 100;

// Why a connect or a request did not get an answer from the host.
enum class Cause : uint8_t {
    kOk,              // connected; or, for a request, the host answered (with status and information)
    kNoHost,          // nothing serves at the path: no socket file there, or no one listening on it
    kAccessDenied,    // the socket file or a directory on the path is not open to this user
    kPathTooLong,     // the path does not fit a Unix socket address
    kTimedOut,        // no connection or no reply within the time-out; the connection was dropped
    kConnectionLost,  // the connection broke, or is down until the next reconnect attempt
    kBadRequest,      // a length above the protocol's bound or a missing buffer: nothing was sent
    kNoResources,     // no descriptor or memory for a socket
    kNotOpen,         // never connected, or closed
    kFailed,          // connecting failed in some other way (error says how)
};

// A short lower-case text for the cause ("no host", "access denied", ...).
const char* CauseText(Cause cause);

struct Result {
    Cause cause = Cause::kOk;
    uint32_t status = 0;       // the driver's status of the request, when the host answered
    uint32_t information = 0;  // bytes of output the host returned, when it answered
    int error = 0;             // the errno behind a failure, 0 when there is none

    bool Ok() const { return cause == Cause::kOk; }
};

// What the transport met on its way, for a library's diagnostics.
struct Event {
    enum class Kind : uint8_t {
        kConnectFailed,    // the first connect failed
        kReconnectFailed,  // a reconnect attempt failed (reported once per outage and cause)
        kTimedOut,         // a request or connect ran out of time; the connection was dropped
        kConnectionLost,   // the connection broke or carried a reply that contradicts its header
        kSlotTimedOut,     // a request on the slot ran out of time; the connection stays
    };
    Kind kind;
    Cause cause;
    int error;             // errno, 0 when the host simply closed the connection
    const char* path;
    uint64_t timeoutUs;
};
// One line for the event, without prefix or newline, e.g.
// "/run/ktmoxpci/KTMOXPCI: connect: Permission denied (is this user in group ktmoxpci?)".
std::string DescribeEvent(const Event& event);

// A time-out in milliseconds as the environment gives it: decimal digits only,
// at most 2^31 - 1. False (and *ms untouched) for anything else.
bool ParseTimeoutMs(const char* text, uint32_t* ms);

class DeviceTransport {
public:
    // The transport's connection while a reconnect hook runs. Its requests go
    // straight to the new connection, never reconnect, and fail at once once
    // the connection is lost again.
    class Session {
    public:
        Result Request(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen);
        // Request, taking the descriptor the host attached to its reply (see
        // DeviceTransport::RequestWithDescriptor).
        Result RequestWithDescriptor(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                                     int* receivedFd);

    private:
        friend class DeviceTransport;
        explicit Session(DeviceTransport& transport) : transport_(transport) {}
        DeviceTransport& transport_;
    };

    struct Options {
        uint32_t timeoutMs = kDefaultTimeoutMs;  // connect and each request; 0 waits for ever
        // Diagnostics. Runs with the transport's lock held: must not call the transport.
        std::function<void(const Event&)> onEvent;
        // Runs on every connection the transport opens after the first one (after a
        // loss, and a forked child's own), before the request that opened it, with
        // the lock held: the place to read again what a client caches from the host.
        std::function<void(Session&)> onReconnect;
    };

    explicit DeviceTransport(Options options);
    ~DeviceTransport();  // closes; sends nothing
    DeviceTransport(const DeviceTransport&) = delete;
    DeviceTransport& operator=(const DeviceTransport&) = delete;

    // The first connection, to the device socket at path. kOk or why not.
    Result Connect(const char* path);

    // One device-control request: kOk when the host answered, with its status and
    // the byte count. The output is written only for a success status (severity
    // success or informational), as the platform's buffered transfer does.
    // A request whose send found the connection already gone (EPIPE, ECONNRESET,
    // ENOTCONN: it never reached a host) is sent once more on a new connection,
    // within this call. One that was sent when the connection broke fails and is
    // never sent again; the next call reconnects first (see kReconnectIntervalMs).
    Result Request(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen);

    // Request for a reply that carries a descriptor (SCM_RIGHTS): *receivedFd is
    // the one the host attached, close-on-exec and the caller's to close, or -1
    // when the reply carried none (or the request failed). A reply to any other
    // request that carries descriptors has them closed: none leaks.
    Result RequestWithDescriptor(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                                 int* receivedFd);

    // A working connection of this process, reconnecting first when there is none
    // (paced and with onReconnect, as Request does), without sending a request:
    // for a client that must know its cache is current before it checks a request
    // against it. kOk when connected, else why not.
    Result EnsureConnected();

    // The time-out of the connect and of each request from now on, in
    // microseconds; 0 waits for ever.
    void SetTimeoutUs(uint64_t timeoutUs);

    // True while the transport holds a working connection of this process (in a
    // forked child: only once the child has opened its own).
    bool Connected();

    // Closes the connection. Sends nothing; a connection inherited over fork()
    // is only let go, the parent's keeps working.
    void Close();

    // True while requests go through the current connection's request slot.
    bool OnSlot();

    // The current connection's descriptor number; -1 while there is none. A
    // reconnect opens a new one: the number is the transport's only while it holds it.
    int Descriptor();

private:
    enum class State : uint8_t { kClosed, kConnected, kLost };

    Result ExchangeLocked(const uint8_t* frame, size_t frameSize, void* out, uint32_t outLen, int* receivedFd,
                          bool* undelivered);
    Result ExchangeOnSocketLocked(const uint8_t* frame, size_t frameSize, void* out, uint32_t outLen,
                                  int* receivedFd, bool* undelivered);
    Result RequestLocked(const uint8_t* frame, size_t frameSize, void* out, uint32_t outLen, int* receivedFd);
    Result DropOnError(int error, bool sent);
    bool ApplyTimeout(int fd);
    Result ReconnectLocked();
    Result OpenSlotLocked();
    Result ExchangeOnSlotLocked(const uint8_t* frame, size_t frameSize, void* out, uint32_t outLen,
                                bool* undelivered);
    Result OpenSocket(int* fd);
    void DropLocked(Event::Kind kind, Cause cause, int error);
    void Report(Event::Kind kind, Cause cause, int error, const char* path);

    static void PrepareFork();
    static void ParentAfterFork();
    static void ChildAfterFork();
    void ResetInChild();

    Options options_;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    // Everything below is guarded by lock_.
    State state_ = State::kClosed;
    int fd_ = -1;
    sockaddr_un address_{};  // also the path of the reports
    Cause lostCause_ = Cause::kConnectionLost;  // why the connection was lost
    uint64_t timeoutUs_ = 0;        // connect and each request; 0 waits for ever
    int64_t retryAfterNs_ = 0;      // after a failed connection attempt: no other one before this
    int lastReconnectError_ = 0;    // the cause reported for this outage, not repeated
    bool answered_ = false;         // the current connection has carried a reply
    ClientSlot slot_;               // the current connection's slot, when it has one
    bool slotAsked_ = false;        // CTL_OPEN_SLOT was sent on the current connection
    const bool slotWanted_;         // KTMOXPCI_SLOT is not 0
    const int64_t spinUs_;          // KTMOXPCI_SPIN_US

    // The registry of live transports, walked by the fork handlers.
    DeviceTransport* prev_ = nullptr;
    DeviceTransport* next_ = nullptr;
};

}  // namespace ktmox::client

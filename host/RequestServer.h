// The device socket's request machinery: one thread per connection receives a
// request frame, runs it through the driver's dispatch as a buffered transfer
// and sends the reply. Requests of different connections run at the same time;
// the driver serializes commands per board.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "BoardTable.h"
#include "DeviceControl.h"
#include "RequestSlot.h"
#include "SocketWatcher.h"

namespace ktmox::host {

// Answers one request message of length bytes into reply (kMaxReplySize bytes)
// and returns the reply's length. A message shorter than its header, one whose
// size does not match its header, or one with a length above the transfer bound
// is answered STATUS_INVALID_PARAMETER without calling the driver. Otherwise the
// reply's output area serves as the system buffer: max(inLen, outLen) bytes,
// zeroed, the input copied in; the driver writes its output there. connection
// names the client connection the message came on (what a watchdog's owner is):
// every path that serves a connection's requests passes that connection's number.
size_t ServeFrame(DriverContext& dev, uint64_t connection, const uint8_t* message, size_t length, uint8_t* reply);

// What a request knows of the connection it came on, and what it may hand back
// with its reply.
struct RequestContext {
    uint64_t connection = 0;  // the connection's number, unique for the host's life
    // A descriptor that goes with the reply (SCM_RIGHTS). The server closes its own
    // copy once the reply is sent, or when it cannot be sent.
    int replyFd = -1;
};

// A request that the host answers itself, ahead of the driver: true when it took
// the request (status and information set, output in the system buffer).
using HostRequestHandler = std::function<bool(ktmox::DeviceRequest& request, RequestContext& context)>;

// ServeFrame with the connection's context: every request of every path (the
// socket and the request slot) goes through here, so whatever watches requests
// sees them all. hostRequest, when set, sees each checked request first.
size_t ServeFrame(DriverContext& dev, const uint8_t* message, size_t length, uint8_t* reply, RequestContext& context,
                  const HostRequestHandler* hostRequest);

// Sends one reply message, with context.replyFd attached when there is one (then
// closes it). False when the send failed.
bool SendReply(int fd, const uint8_t* reply, size_t length, RequestContext& context);

struct ServerSettings {
    // Connections beyond this are accepted and closed at once: the client sees the
    // connection end before any reply.
    size_t maxConnections = 256;
    // Runs after every request, before its reply (the trace file's flush). When it
    // answers false with a reason, the server stops serving: that reply is not
    // sent, no later request of any connection runs, no connection is admitted,
    // and onFailure gets the reason, once.
    std::function<bool(std::string& reason)> afterRequest;
    std::function<void(const std::string& reason)> onFailure;
    // Where a refused connection is reported (one line each); stderr when unset.
    std::function<void(const std::string& line)> report;
    // Requests the host answers itself (see HostRequestHandler); none when unset.
    // A descriptor a handler attaches reaches the client only on the socket: a
    // client asks for one there (the slot carries bytes only).
    HostRequestHandler hostRequest;
    // The request slot (CTL_OPEN_SLOT): how long a connection's thread spins for
    // the next request before it sleeps, in microseconds (0: never spins; -1: spins
    // for ever, for a host given a core of its own). false: refuse to open slots.
    int64_t slotSpinUs = proto::slot::kDefaultHostSpinUs;
    bool slots = true;
};

class RequestServer {
public:
    RequestServer(DriverContext& dev, int listenFd, ServerSettings settings);
    ~RequestServer();
    RequestServer(const RequestServer&) = delete;
    RequestServer& operator=(const RequestServer&) = delete;

    bool Start(std::string& error);
    // Stops accepting, ends every connection (a request in progress completes
    // first) and waits for their threads. The listening socket stays open.
    void Stop();

    size_t ConnectionCount() const;
    uint64_t RefusedCount() const { return refused_.load(); }
    bool Failed() const { return failed_.load(); }

private:
    struct Connection {
        RequestServer* server;
        int fd;
        uint64_t id;
    };
    static void* ConnectionMain(void* arg);
    void AcceptLoop();
    void Admit(int fd);
    void Serve(int fd, uint64_t id);
    bool OpenSlot(DeviceRequest& request, RequestContext& context, class HostSlot& slot);
    bool ServeSocketFrame(int fd, RequestContext& context, const HostRequestHandler& handler, bool wait);
    void Finish(int fd);
    void ReportRefusal(const std::string& reason);
    bool AfterRequest();
    static int OpenReserve();
    bool RefuseWithReserve();

    static constexpr std::chrono::seconds kRefusalReportInterval{1};

    DriverContext& dev_;
    const int listenFd_;
    ServerSettings settings_;
    int wakeFd_ = -1;
    SocketWatcher watcher_;  // the sockets of connections that wait on their slots
    int reserveFd_ = -1;  // kept open to be given up for refusing a client when descriptors run out
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::condition_variable drained_;
    std::set<int> open_;  // descriptors of the live connections
    bool stopping_ = false;
    std::atomic<uint64_t> refused_{0};
    // Connection numbers, never reused while the host runs; 0 is no connection.
    uint64_t nextConnection_ = 1;
    std::atomic<bool> failed_{false};
    std::atomic<bool> stopRequested_{false};  // Stop has begun: slot loops end
    // Refusal reports, touched by the accept thread only.
    uint64_t unreported_ = 0;
    std::chrono::steady_clock::time_point lastReport_{};
};

}  // namespace ktmox::host

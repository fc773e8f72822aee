// The request server of the driver host in this process, over the default
// simulated board, on a private socket path: for tests of the client transport
// against the host's own request handling (descriptors passed with replies,
// the request slot).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "RequestServer.h"
#include "SimMachine.h"

namespace ktmox::test {

class InProcessHost {
public:
    explicit InProcessHost(host::ServerSettings settings = {}) {
        machine_ = sim::SimMachine::Default();
        dev_.io = &machine_->Ports();
        dev_.table.boardCount = 1;
        dev_.table.presentMask = 1;
        dev_.table.record[0].revisionId = 1;
        dev_.table.state[0].BaseLCR = 0xD000;
        dev_.table.state[0].BaseAdr = 0xD100;
        char name[] = "/tmp/ktmox-inproc-XXXXXX";
        dir_ = mkdtemp(name) != nullptr ? name : "";
        path_ = dir_ + "/KTMOXPCI";
        listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0) {
            return;
        }
        server_ = std::make_unique<host::RequestServer>(dev_, listener_, std::move(settings));
        std::string error;
        ready_ = server_->Start(error);
    }
    ~InProcessHost() {
        server_.reset();
        close(listener_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    InProcessHost(const InProcessHost&) = delete;
    InProcessHost& operator=(const InProcessHost&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Path() const { return path_; }
    host::RequestServer& Server() { return *server_; }
    // Port accesses that fell outside every board window (must stay 0).
    uint64_t OutsideAccesses() const { return machine_->Ports().OutsideCount(); }

private:
    std::unique_ptr<sim::SimMachine> machine_;
    DriverContext dev_;
    std::string dir_;
    std::string path_;
    int listener_ = -1;
    std::unique_ptr<host::RequestServer> server_;
    bool ready_ = false;
};

}  // namespace ktmox::test

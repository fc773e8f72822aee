// The kernel services of the driver host: PCI from the platform (simulated machine
// or sysfs), the device as a socket, its link as the socket's path, and the event
// log as syslog plus stderr.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "DeviceSocket.h"
#include "EventLogWriter.h"
#include "KernelServices.h"
#include "RequestServer.h"

namespace ktmox::host {

struct DeviceSettings {
    std::string path;  // where the link puts the socket
    gid_t group = 0;
    int passedSocket = -1;  // a listening socket systemd made at path: served as it is
    // Injected faults of a simulated machine: nonzero makes the creation fail with it.
    uint32_t failCreateDevice = 0;
    uint32_t failCreateLink = 0;
};

class HostKernel : public KernelServices {
public:
    HostKernel(PciPlatform& pci, EventLogWriter& log, DeviceSettings settings);
    ~HostKernel() override;

    uint32_t GetBusData(uint32_t bus, uint32_t slotNumber, void* buffer, uint32_t offset, uint32_t length) override;
    uint32_t AssignSlotResources(uint32_t bus, uint32_t slotNumber, std::vector<ResourceDescriptor>& resources) override;
    bool TranslateBusAddress(uint32_t bus, uint64_t busAddress, AddressSpace& space, uint64_t& translated) override;

    // The device: a listening socket under a temporary name, not yet reachable.
    uint32_t CreateDevice(const std::string& deviceName) override;
    void DeleteDevice() override;
    // The link is recorded here and made real by StartServing.
    uint32_t CreateSymbolicLink(const std::string& linkName, const std::string& deviceName) override;
    void DeleteSymbolicLink(const std::string& linkName) override;
    bool WriteErrorLogEntry(const std::string& objectName, const ErrorLogEntry& entry) override;

    // After a successful load: starts the request machinery, then renames the
    // socket into place, so the path appears only when requests are served.
    bool StartServing(DriverContext& dev, ServerSettings settings, std::string& error);

    // Why the last device creation failed, for the host's own message.
    const std::string& LastError() const { return lastError_; }
    const RequestServer* Server() const { return server_.get(); }

private:
    PciPlatform& pci_;
    EventLogWriter& log_;
    DeviceSettings settings_;
    DeviceSocket socket_;
    std::unique_ptr<RequestServer> server_;
    bool linkCreated_ = false;
    std::string lastError_;
};

}  // namespace ktmox::host

/*
 * Provides the driver's kernel services through the PCI platform, the device socket and the event
 * log. CreateDevice prepares the socket, CreateSymbolicLink only sets a flag, and StartServing
 * needs both before it runs the server and publishes the path. On the way down, DeleteSymbolicLink
 * takes the path away and DeleteDevice stops the server and closes the socket.
 */
#include "HostKernel.h"

#include <cerrno>

#include "ControlCodes.h"

namespace ktmox::host {

namespace {

// Translates the errno left by DeviceSocket::Create: EADDRINUSE, for instance, means another host
// holds the lock. Causes without a case, such as ENAMETOOLONG, become STATUS_UNSUCCESSFUL.
uint32_t StatusOfErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM: return STATUS_ACCESS_DENIED;
        case EADDRINUSE: return STATUS_OBJECT_NAME_COLLISION;
        default: return STATUS_UNSUCCESSFUL;
    }
}

}  // namespace

HostKernel::HostKernel(PciPlatform& pci, EventLogWriter& log, DeviceSettings settings)
    : pci_(pci), log_(log), settings_(std::move(settings)) {}

HostKernel::~HostKernel() {
    // Stopped here, while the socket and the other members still exist.
    if (server_) server_->Stop();
}

uint32_t HostKernel::GetBusData(uint32_t bus, uint32_t slotNumber, void* buffer, uint32_t offset, uint32_t length) {
    return pci_.GetBusData(bus, slotNumber, buffer, offset, length);
}

uint32_t HostKernel::AssignSlotResources(uint32_t bus, uint32_t slotNumber,
                                         std::vector<ResourceDescriptor>& resources) {
    return pci_.AssignSlotResources(bus, slotNumber, resources);
}

bool HostKernel::TranslateBusAddress(uint32_t bus, uint64_t busAddress, AddressSpace& space, uint64_t& translated) {
    return pci_.TranslateBusAddress(bus, busAddress, space, translated);
}

uint32_t HostKernel::CreateDevice(const std::string& /*deviceName*/) {
    // A configured failure returns before the socket is touched, so there is nothing to undo.
    if (settings_.failCreateDevice != STATUS_SUCCESS) {
        lastError_ = "device creation fault of the machine";
        return settings_.failCreateDevice;
    }
    if (settings_.passedSocket >= 0) {
        socket_.Adopt(settings_.passedSocket, settings_.path);
        return STATUS_SUCCESS;
    }
    // Create can fail without setting errno, as when the parent path is not a directory; clearing
    // it keeps an older error from being reported as the cause.
    errno = 0;
    if (!socket_.Create(settings_.path, settings_.group, lastError_)) {
        return StatusOfErrno(errno);
    }
    return STATUS_SUCCESS;
}

void HostKernel::DeleteDevice() {
    // The server works on the descriptor that Close closes, so it must stop first.
    if (server_) server_->Stop();
    socket_.Close();
}

uint32_t HostKernel::CreateSymbolicLink(const std::string& /*linkName*/, const std::string& /*deviceName*/) {
    if (settings_.failCreateLink != STATUS_SUCCESS) {
        lastError_ = "link creation fault of the machine";
        return settings_.failCreateLink;
    }
    linkCreated_ = true;
    return STATUS_SUCCESS;
}

void HostKernel::DeleteSymbolicLink(const std::string& /*linkName*/) {
    // Does nothing unless Publish renamed the socket into place, so it also suits a device that
    // was never served.
    socket_.Unpublish();
    linkCreated_ = false;
}

bool HostKernel::WriteErrorLogEntry(const std::string& objectName, const ErrorLogEntry& entry) {
    log_.Write(objectName, entry);
    return true;
}

bool HostKernel::StartServing(DriverContext& dev, ServerSettings settings, std::string& error) {
    if (!linkCreated_ || socket_.Descriptor() < 0) {
        error = "the device is not there";
        return false;
    }
    server_ = std::make_unique<RequestServer>(dev, socket_.Descriptor(), std::move(settings));
    if (!server_->Start(error)) return false;
    // Comes last, so clients find the path only once the server has started. If the rename fails,
    // the server keeps running until DeleteDevice or the destructor stops it.
    return socket_.Publish(error);
}

}  // namespace ktmox::host

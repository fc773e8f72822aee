#include "SocketDevice.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DeviceProtocol.h"

namespace ktmox::lib {

namespace {

constexpr uint32_t kErrorFilenameTooLong = 206;

uint32_t ErrorFromOpenErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ECONNREFUSED:  // a socket file with no host behind it: the device is missing
            return kErrorFileNotFound;
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        case ENAMETOOLONG:
            return kErrorFilenameTooLong;
        default:
            return kErrorGenFailure;
    }
}

}  // namespace

DeviceHandle SocketDevice::Open(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(address.sun_path)) {
        SetLastError(kErrorFilenameTooLong);
        return kInvalidHandle;
    }
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(kErrorNotEnoughMemory);
        return kInvalidHandle;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        SetLastError(ErrorFromOpenErrno(error));
        return kInvalidHandle;
    }
    return fd;
}

bool SocketDevice::Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inLen, void* out,
                           uint32_t outLen, uint32_t* returned) {
    *returned = 0;
    if (inLen > proto::kMaxTransfer || outLen > proto::kMaxTransfer || (inLen != 0 && in == nullptr) ||
        (outLen != 0 && out == nullptr)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    uint8_t request[proto::kMaxRequestSize];
    proto::EncodeRequestHeader(request, {code, inLen, outLen});
    if (inLen != 0) {
        std::memcpy(request + proto::kRequestHeaderSize, in, inLen);
    }
    uint8_t reply[proto::kMaxReplySize];
    ssize_t received;
    {
        std::lock_guard<std::mutex> lock(exchange_);
        ssize_t sent;
        do {
            sent = ::send(handle, request, proto::kRequestHeaderSize + inLen, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent != static_cast<ssize_t>(proto::kRequestHeaderSize + inLen)) {
            SetLastError(kErrorBrokenPipe);
            return false;
        }
        do {
            received = ::recv(handle, reply, sizeof(reply), 0);
        } while (received < 0 && errno == EINTR);
    }
    // An end of file, a failed receive or a frame that contradicts its own header:
    // the connection no longer carries replies we can trust.
    if (received < static_cast<ssize_t>(proto::kReplyHeaderSize)) {
        SetLastError(kErrorBrokenPipe);
        return false;
    }
    const proto::ReplyHeader header = proto::DecodeReplyHeader(reply);
    if (header.information > outLen ||
        static_cast<size_t>(received) != proto::kReplyHeaderSize + header.information) {
        SetLastError(kErrorBrokenPipe);
        return false;
    }
    if (!StatusSucceeded(header.status)) {
        SetLastError(ErrorFromStatus(header.status));
        return false;
    }
    if (header.information != 0) {
        std::memcpy(out, reply + proto::kReplyHeaderSize, header.information);
    }
    *returned = header.information;
    return true;
}

void SocketDevice::Close(DeviceHandle handle) { ::close(handle); }

}  // namespace ktmox::lib

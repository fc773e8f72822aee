/*
 * Wraps the systemd side of the host: adopting a passed listening socket, sending state messages
 * and recognizing the journal's stream. The functions share no state here, but taking the socket
 * uses up its environment variables, so a second call finds none.
 */
#include "ServiceManager.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace ktmox::host {

bool TakePassedSocket(PassedSocket& socket, std::string& error) {
    socket = PassedSocket{};
    // The 1 asks for LISTEN_* to be unset; a failure comes back as a negative errno.
    const int count = sd_listen_fds(1);
    if (count < 0) {
        error = std::string("the sockets passed by the service manager: ") + std::strerror(-count);
        return false;
    }
    if (count == 0) return true;
    if (count > 1) {
        error = "the service manager passed " + std::to_string(count) +
                " descriptors; the device is one listening SOCK_SEQPACKET socket";
        return false;
    }
    const int fd = SD_LISTEN_FDS_START;
    if (sd_is_socket_unix(fd, SOCK_SEQPACKET, 1, nullptr, 0) <= 0) {
        error = "the descriptor the service manager passed is not a listening AF_UNIX SOCK_SEQPACKET socket";
        return false;
    }
    sockaddr_un address{};
    socklen_t length = sizeof address;
    // An unnamed socket returns no path bytes, and an abstract one starts with a NUL.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        length <= offsetof(sockaddr_un, sun_path) || address.sun_path[0] == '\0') {
        error = "the socket the service manager passed is not bound to a path";
        return false;
    }
    socket.fd = fd;
    // A path that fills sun_path may lack its NUL, so the returned length bounds the search.
    socket.path.assign(address.sun_path, strnlen(address.sun_path, length - offsetof(sockaddr_un, sun_path)));
    return true;
}

void NotifyServiceManager(const std::string& state) { sd_notify(0, state.c_str()); }

bool IsJournalStream(const char* journalStream, int fd) {
    if (journalStream == nullptr) return false;
    uintmax_t device = 0, inode = 0;
    char end = 0;
    // The %c catches trailing text: "8:123" converts two fields, "8:123x" three and is refused.
    if (std::sscanf(journalStream, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &end) != 2) return false;
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

}  // namespace ktmox::host

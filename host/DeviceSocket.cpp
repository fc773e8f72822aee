#include "DeviceSocket.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ktmox::host {

namespace {

constexpr int kListenBacklog = 128;

bool FillAddress(const std::string& path, sockaddr_un& address) {
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// mkdir -p with the directory mode for every level it creates.
bool MakeDirectories(const std::string& dir, std::string& error) {
    struct stat info {};
    if (stat(dir.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        error = dir + ": not a directory";
        return false;
    }
    const std::string parent = ParentOf(dir);
    if (parent != dir && !MakeDirectories(parent, error)) return false;
    if (mkdir(dir.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    // The mode must not depend on the caller's umask.
    if (chmod(dir.c_str(), kDirectoryMode) != 0) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

PathState ProbeDevicePath(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return PathState::Free;
    if (!S_ISSOCK(info.st_mode)) return PathState::NotASocket;
    sockaddr_un address;
    if (!FillAddress(path, address)) return PathState::NotASocket;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return PathState::Stale;
    const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answered ? PathState::Live : PathState::Stale;
}

bool ResolveSocketGroup(const std::string& name, gid_t& gid, std::string& error) {
    if (!name.empty()) {
        const struct group* entry = getgrnam(name.c_str());
        if (entry == nullptr) {
            error = "--group " + name + ": no such group";
            return false;
        }
        gid = entry->gr_gid;
        return true;
    }
    const struct group* entry = getgrnam(kDefaultSocketGroup);
    gid = entry != nullptr ? entry->gr_gid : getegid();
    return true;
}

DeviceSocket::~DeviceSocket() {
    Close();
}

bool DeviceSocket::Create(const std::string& path, gid_t group, std::string& error) {
    path_ = path;
    const std::string dir = ParentOf(path);
    const std::string base = path.substr(path.rfind('/') + 1);
    tempPath_ = dir + "/." + base + "." + std::to_string(getpid()) + ".tmp";
    sockaddr_un address;
    if (!FillAddress(path, address) || !FillAddress(tempPath_, address)) {
        error = path + ": path too long for a socket";
        return false;
    }
    if (!MakeDirectories(dir, error)) return false;

    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    unlink(tempPath_.c_str());
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chown(tempPath_.c_str(), static_cast<uid_t>(-1), group) != 0 || chmod(tempPath_.c_str(), kSocketMode) != 0 ||
        listen(fd_, kListenBacklog) != 0) {
        const int cause = errno;  // kept for the caller's status
        error = tempPath_ + ": " + std::strerror(cause);
        Close();
        errno = cause;
        return false;
    }
    return true;
}

bool DeviceSocket::Publish(std::string& error) {
    if (rename(tempPath_.c_str(), path_.c_str()) != 0) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    publishedInode_ = lstat(path_.c_str(), &info) == 0 ? info.st_ino : 0;
    published_ = true;
    return true;
}

void DeviceSocket::Unpublish() {
    if (!published_) return;
    // Only our own file: a host started after us may have taken the path over.
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0 && info.st_ino == publishedInode_) unlink(path_.c_str());
    published_ = false;
}

void DeviceSocket::Close() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    if (!published_) unlink(tempPath_.c_str());
}

}  // namespace ktmox::host

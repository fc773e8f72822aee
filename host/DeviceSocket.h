// The device's socket file: bound under a temporary name and listening first, then
// renamed into place once the host serves, so the path appears only when ready.
#pragma once

#include <sys/types.h>

#include <string>

namespace ktmox::host {

enum class PathState { Free, Stale, Live, NotASocket, Unreachable };

// What is at the device path now: nothing, a socket file nobody answers on, a
// socket another host answers on, something that is not a socket, or a socket
// this process may not connect to (the last two are never replaced).
PathState ProbeDevicePath(const std::string& path);

// Whether the device path and the temporary name the socket is bound under fit a
// socket address; false with a reason when not.
bool DevicePathFits(const std::string& path, std::string& error);

// Whether a directory may hold the device: a real directory (not a symlink), owned
// by the host's user or root, and not writable by every user unless sticky (so
// nobody else can replace what the host puts there). False with a reason when not.
bool DirectoryIsSafe(const std::string& dir, std::string& error);

// The group the socket file gets: name when given (false with a reason when there
// is no such group), else "ktmoxpci" when that group exists and the host may give
// its files to it (root or a member), else the host's own.
bool ResolveSocketGroup(const std::string& name, gid_t& gid, std::string& error);

constexpr const char* kDefaultSocketGroup = "ktmoxpci";
constexpr mode_t kSocketMode = 0660;
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kLockFileMode = 0600;
constexpr const char* kLockFileSuffix = ".lock";

class DeviceSocket {
public:
    DeviceSocket() = default;
    ~DeviceSocket();
    DeviceSocket(const DeviceSocket&) = delete;
    DeviceSocket& operator=(const DeviceSocket&) = delete;

    // Creates the parent directory when missing and checks it (DirectoryIsSafe), as
    // every level of the path that lies in a directory every user may write,
    // takes the device path's lock file, binds the temporary name with the mode and
    // group and listens. On failure error says why and errno holds the cause
    // (EADDRINUSE: another host holds the lock; EACCES: an unsafe directory or a lock
    // file of another user).
    bool Create(const std::string& path, gid_t group, std::string& error);
    // Serves a listening socket made by someone else (systemd's socket unit): the
    // socket file is theirs, so nothing is created, locked, renamed or removed.
    void Adopt(int fd, const std::string& path);
    // Renames the temporary name onto the device path (replacing a stale socket).
    bool Publish(std::string& error);
    // Removes the device path when this socket put it there.
    void Unpublish();
    // Closes the listening socket, removes the temporary name if still there and
    // gives up the lock.
    void Close();

    int Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }

private:
    bool Lock(std::string& error);
    void Unlock();

    int fd_ = -1;
    int lockFd_ = -1;  // flock held on path + ".lock" while the device exists
    bool lockCreated_ = false;  // by this host: only then is it removed at the end
    std::string path_;
    std::string tempPath_;
    bool published_ = false;
    bool adopted_ = false;
    ino_t publishedInode_ = 0;
};

}  // namespace ktmox::host

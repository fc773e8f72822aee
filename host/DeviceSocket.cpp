#include "DeviceSocket.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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
    std::string parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();  // "a//b": "a", never "a/"
    return parent.empty() ? "/" : parent;
}

// mkdir -p. The levels it creates get exactly the directory mode whatever the
// caller's umask, at creation: no chmod by path afterwards that a swapped-in
// symlink could redirect. (umask is process-wide; the host starts no thread
// before the device exists.) A level in a directory every user may write (a
// sticky /tmp) is checked as the device's own directory is, whether found or
// made: else another user's symlink or directory there would decide where the
// rest of the path, and the socket, go.
bool MakeDirectories(const std::string& dir, std::string& error) {
    const std::string parent = ParentOf(dir);
    if (parent != dir && !MakeDirectories(parent, error)) return false;
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) {
        const mode_t callersMask = umask(0);
        const int made = mkdir(dir.c_str(), kDirectoryMode);
        const int cause = errno;
        umask(callersMask);
        if ((made != 0 && cause != EEXIST) || lstat(dir.c_str(), &info) != 0) {
            error = dir + ": " + std::strerror(made != 0 ? cause : errno);
            errno = made != 0 ? cause : errno;
            return false;
        }
    }
    struct stat parentInfo {};
    if (parent != dir && stat(parent.c_str(), &parentInfo) == 0 && (parentInfo.st_mode & S_IWOTH) != 0) {
        if (S_ISLNK(info.st_mode)) {
            error = dir + ": is a symbolic link in " + parent + ", which every user may write; not following it";
            errno = EACCES;
            return false;
        }
        if (!DirectoryIsSafe(dir, error)) {
            errno = EACCES;
            return false;
        }
    }
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = dir + ": not a directory";
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name the socket is bound under until it is published, beside the device path.
std::string TemporaryName(const std::string& path) {
    const std::string base = path.substr(path.rfind('/') + 1);
    return ParentOf(path) + "/." + base + "." + std::to_string(getpid()) + ".tmp";
}

bool OwnedByUsOrRoot(const struct stat& info) { return info.st_uid == geteuid() || info.st_uid == 0; }

// Whether this process may hand a file of its own to the group: root, or a member.
bool MayGiveFilesTo(gid_t gid) {
    if (geteuid() == 0 || getegid() == gid) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

}  // namespace

bool DevicePathFits(const std::string& path, std::string& error) {
    sockaddr_un address;
    if (FillAddress(path, address) && FillAddress(TemporaryName(path), address)) return true;
    // The temporary name is the longer one; say how long the path may be.
    const size_t extra = TemporaryName(path).size() - path.size();
    error = path + ": too long for a socket address (at most " +
            std::to_string(sizeof address.sun_path - 1 - extra) + " bytes)";
    return false;
}

bool DirectoryIsSafe(const std::string& dir, std::string& error) {
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        error = dir + ": is a symbolic link; the device's directory must be a real one";
    } else if (!S_ISDIR(info.st_mode)) {
        error = dir + ": not a directory";
    } else if (!OwnedByUsOrRoot(info)) {
        error = dir + ": owned by another user (uid " + std::to_string(info.st_uid) + ")";
    } else if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) {
        error = dir + ": writable by every user and not sticky";
    } else {
        return true;
    }
    return false;
}

PathState ProbeDevicePath(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return PathState::Free;
    if (!S_ISSOCK(info.st_mode)) return PathState::NotASocket;
    sockaddr_un address;
    if (!FillAddress(path, address)) return PathState::NotASocket;
    // Non-blocking: a listener with a full backlog answers EAGAIN instead of
    // holding the probe; it is alive all the same.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return PathState::Unreachable;
    const int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int cause = errno;
    close(fd);
    if (connected == 0 || cause == EAGAIN || cause == EINPROGRESS) return PathState::Live;
    // Only a refusal proves nobody listens; a socket we may not reach may be live.
    if (cause == ECONNREFUSED) return PathState::Stale;
    if (cause == ENOENT) return PathState::Free;
    return PathState::Unreachable;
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
    gid = entry != nullptr && MayGiveFilesTo(entry->gr_gid) ? entry->gr_gid : getegid();
    return true;
}

DeviceSocket::~DeviceSocket() {
    Close();
}

bool DeviceSocket::Create(const std::string& path, gid_t group, std::string& error) {
    path_ = path;
    const std::string dir = ParentOf(path);
    tempPath_ = TemporaryName(path);
    sockaddr_un address;
    if (!DevicePathFits(path, error)) {
        errno = ENAMETOOLONG;
        return false;
    }
    FillAddress(tempPath_, address);
    if (!MakeDirectories(dir, error)) return false;
    if (!DirectoryIsSafe(dir, error)) {
        errno = EACCES;
        return false;
    }
    if (!Lock(error)) return false;

    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        const int cause = errno;
        error = std::string("socket: ") + std::strerror(cause);
        Close();
        errno = cause;
        return false;
    }
    unlink(tempPath_.c_str());
    // The file is born with its final mode, so it never exists with looser rights
    // and is never chmod-ed by path; lchown does not follow a swapped-in symlink.
    const mode_t callersMask = umask(0777 & ~kSocketMode);
    const int bound = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindCause = errno;
    umask(callersMask);
    if (bound != 0 || lchown(tempPath_.c_str(), static_cast<uid_t>(-1), group) != 0 ||
        listen(fd_, kListenBacklog) != 0) {
        const int cause = bound != 0 ? bindCause : errno;  // kept for the caller's status
        error = tempPath_ + ": " + std::strerror(cause);
        Close();
        errno = cause;
        return false;
    }
    return true;
}

// The lock file beside the device path makes two hosts starting at once exclude
// each other: the probe alone cannot, as neither answers yet. It is never followed
// through a symlink, must be the host's user's own, and is removed at the end only
// when this host created it.
bool DeviceSocket::Lock(std::string& error) {
    const std::string lockPath = path_ + kLockFileSuffix;
    constexpr int kAttempts = 8;
    auto fail = [&](int cause, const std::string& why) {
        error = lockPath + ": " + why;
        errno = cause;
        return false;
    };
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
        bool created = true;
        int fd = open(lockPath.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = open(lockPath.c_str(), kFlags);
            if (fd < 0 && errno == ENOENT) continue;  // removed in between by a host giving it up
        }
        if (fd < 0) {
            const int cause = errno;
            return fail(cause, cause == ELOOP ? "is a symbolic link; not following it" : std::strerror(cause));
        }
        struct stat held {}, named {};
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != geteuid()) {
            close(fd);
            return fail(EACCES, "not a regular file of this host's user (uid " + std::to_string(geteuid()) +
                                    "); not using it");
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int cause = errno;
            close(fd);
            if (cause == EWOULDBLOCK) return fail(EADDRINUSE, "another driver host holds this device");
            return fail(cause, std::strerror(cause));
        }
        // A host giving the lock up unlinks the file first: a lock on a file no longer
        // at the path excludes nobody, so take the one that is there now.
        if (lstat(lockPath.c_str(), &named) == 0 && SameFile(held, named)) {
            lockFd_ = fd;
            lockCreated_ = created;
            return true;
        }
        close(fd);
    }
    return fail(EBUSY, "the lock file keeps being replaced");
}

void DeviceSocket::Unlock() {
    if (lockFd_ < 0) return;
    // Unlinked while still held, so nobody locks a file that is about to go.
    const std::string lockPath = path_ + kLockFileSuffix;
    struct stat held {}, named {};
    if (lockCreated_ && fstat(lockFd_, &held) == 0 && lstat(lockPath.c_str(), &named) == 0 && SameFile(held, named)) {
        unlink(lockPath.c_str());
    }
    close(lockFd_);
    lockFd_ = -1;
    lockCreated_ = false;
}

void DeviceSocket::Adopt(int fd, const std::string& path) {
    fd_ = fd;
    path_ = path;
    adopted_ = true;
}

bool DeviceSocket::Publish(std::string& error) {
    if (adopted_) return true;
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
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        if (!published_ && !adopted_) unlink(tempPath_.c_str());
    }
    Unlock();
}

}  // namespace ktmox::host

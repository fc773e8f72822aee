#include "TraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ktmox::host {

namespace {

// A board's records are written once this many pile up (under 2 KB of lines), by
// the board's own thread: a stuck conversion's 2000 polls are not left for the
// next request of another board to write.
constexpr size_t kDrainChunk = 128;

// Hex digits by hand: a stuck conversion traces 2000 lines per request, and the
// formatting is on the request's path.
char* PutHex(char* out, uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    return out + digits;
}

}  // namespace

size_t FormatTraceLine(const sim::PortAccess& access, char* out) {
    char* p = out;
    *p++ = access.write ? 'W' : 'R';
    const unsigned width = access.width == 8 || access.width == 16 ? access.width : 32;
    if (width == 8) {
        *p++ = '8';
    } else {
        *p++ = width == 16 ? '1' : '3';
        *p++ = width == 16 ? '6' : '2';
    }
    *p++ = ' ';
    p = PutHex(p, access.port, 4);
    *p++ = ' ';
    const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    p = PutHex(p, access.value & mask, static_cast<int>(width / 4));
    if (access.outside) {
        static constexpr char kOutside[] = " outside";
        std::memcpy(p, kOutside, sizeof kOutside - 1);
        p += sizeof kOutside - 1;
    }
    *p++ = '\n';
    return static_cast<size_t>(p - out);
}

std::string FormatTraceLine(const sim::PortAccess& access) {
    char line[kMaxTraceLine];
    return std::string(line, FormatTraceLine(access, line) - 1);
}

TraceFile::~TraceFile() {
    if (fd_ >= 0) close(fd_);
}

bool TraceFile::Open(const std::string& path, sim::SimPortSpace& ports, std::string& error) {
    // O_CLOEXEC: the file must not leak into the command the host runs.
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    fd_ = open(path.c_str(), kFlags | O_CREAT | O_EXCL, kTraceFileMode);
    if (fd_ >= 0) {
        fchmod(fd_, kTraceFileMode);  // exactly, whatever the umask
    } else if (errno == EEXIST) {
        // Not blocking: a FIFO would hold the host here before load, and every
        // client later. Only a regular file of this host's user, linked once, is
        // truncated: the path may lie in a directory others can write.
        fd_ = open(path.c_str(), kFlags | O_NONBLOCK);
        struct stat info {};
        if (fd_ >= 0 && (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
                         info.st_nlink != 1)) {
            close(fd_);
            fd_ = -1;
            error = path + ": not a regular file of this host's user (uid " + std::to_string(geteuid()) +
                    "); not writing the trace into it";
            return false;
        }
        if (fd_ >= 0 && (fcntl(fd_, F_SETFL, 0) != 0 || ftruncate(fd_, 0) != 0)) {
            error = path + ": " + std::strerror(errno);
            close(fd_);
            fd_ = -1;
            return false;
        }
    }
    if (fd_ < 0) {
        const int cause = errno;
        error = path + ": " +
                (cause == ELOOP   ? std::string("is a symbolic link; not following it")
                 : cause == ENXIO ? std::string("not a regular file of this host's user; not writing the trace into it")
                                  : std::strerror(cause));
        return false;
    }
    path_ = path;
    ports_ = &ports;
    // A failure here is kept and answered by the flush after the request.
    ports_->SetTraceDrain(kDrainChunk, [this] {
        std::string ignored;
        Flush(ignored);
    });
    ports_->SetTracing(true);
    return true;
}

bool TraceFile::Flush(std::string& error) {
    if (ports_ == nullptr) return true;
    // The caller's accesses are all numbered below this; a flush of another thread
    // that started after them has written them already.
    const uint64_t mine = ports_->TraceSequence();
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) {
        error = failure_;
        return false;
    }
    if (writtenUpTo_ >= mine) return true;
    uint64_t upTo = 0;
    const std::vector<sim::PortAccess> trace = ports_->TakeTrace(&upTo);
    text_.resize(trace.size() * kMaxTraceLine);
    size_t length = 0;
    for (const sim::PortAccess& access : trace) length += FormatTraceLine(access, text_.data() + length);
    for (size_t written = 0; written < length;) {
        const ssize_t n = write(fd_, text_.data() + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure_ = "cannot write the trace " + path_ + ": " + (n < 0 ? std::strerror(errno) : "nothing written");
            error = failure_;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    writtenUpTo_ = upTo;
    return true;
}

}  // namespace ktmox::host

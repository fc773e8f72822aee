/*
 * Routes each port access to the window that holds it whole. The sized methods go through Read or
 * Write, which use Find to pick the window and then either the granted port instructions or a
 * pread/pwrite on the window's file. AddWindow settles the way once per window, so UseDirectAccess
 * has to come before it. windows_ has no lock and Find returns a pointer into it, so adding
 * windows must be over before accesses begin; the counters are atomic and may be raised from
 * several threads.
 */
#include "SysfsPortIo.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace ktmox::sysfs {

namespace {

// Four bytes are a case of their own because shifting a 32-bit 1 by 32 is undefined; for two bytes
// (1 << 16) - 1 gives 0xFFFF.
uint32_t AllOnes(unsigned bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1u; }

}  // namespace

SysfsPortIo::~SysfsPortIo() {
    for (const Window& w : windows_) ::close(w.fd);
}

void SysfsPortIo::UseDirectAccess(DirectPortAccess* direct, std::string whyNot) {
    direct_ = direct;
    whyNotDirect_ = std::move(whyNot);
}

bool SysfsPortIo::AddWindow(uint16_t start, uint32_t length, int fd) {
    if (Overlaps(start, length)) {
        ::close(fd);
        return false;
    }
    bool direct = false;
    if (direct_ != nullptr) {
        const int refused = direct_->Grant(start, length);
        direct = refused == 0;
        // Only the first errno is kept, for AccessDescription; later windows still ask for their
        // own grant.
        if (refused != 0 && refused_ == 0) refused_ = refused;
    }
    // The file stays open either way: it holds the claim on the range.
    windows_.push_back({start, length, fd, direct});
    return true;
}

size_t SysfsPortIo::DirectWindowCount() const {
    size_t n = 0;
    for (const Window& w : windows_) n += w.direct ? 1 : 0;
    return n;
}

std::string SysfsPortIo::AccessDescription() const {
    if (windows_.empty()) return "none (no board window claimed)";
    const size_t direct = DirectWindowCount();
    const size_t files = windows_.size() - direct;
    auto windows = [](size_t n) { return std::to_string(n) + (n == 1 ? " window" : " windows"); };
    std::string text;
    if (direct > 0) text = "direct port instructions on " + windows(direct) + " (ioperm on exactly their ports)";
    if (files == 0) return text;
    if (!text.empty()) text += ", ";
    text += "sysfs resource files on " + windows(files) + ", one pread/pwrite per access";
    // An errno from Grant takes precedence over whyNotDirect_; with neither, the text gives no
    // reason.
    if (refused_ != 0) {
        text += std::string(" (ioperm refused: ") + std::strerror(refused_) + "; it needs CAP_SYS_RAWIO)";
    } else if (!whyNotDirect_.empty()) {
        text += " (" + whyNotDirect_ + ")";
    }
    return text;
}

bool SysfsPortIo::HasWindow(uint16_t start, uint32_t length) const {
    for (const Window& w : windows_) {
        if (w.start == start && w.length == length) return true;
    }
    return false;
}

bool SysfsPortIo::Overlaps(uint16_t start, uint32_t length) const {
    for (const Window& w : windows_) {
        // Both ranges end just before start + length, so neighbours do not clash: 0x1000 with
        // length 0x80 beside 0x1080 asks 0x1080 < 0x1080, which is false.
        if (start < w.start + w.length && w.start < start + length) return true;
    }
    return false;
}

const SysfsPortIo::Window* SysfsPortIo::Find(uint16_t port, unsigned bytes) const {
    for (const Window& w : windows_) {
        // The last byte counts too: in a window of ports 0xD000 to 0xD07F, a word at 0xD07F needs
        // 0xD081 <= 0xD080 and finds no window.
        if (port >= w.start && port + bytes <= w.start + w.length) return &w;
    }
    return nullptr;
}

// The resource file moves the value in the machine's byte order, as the port
// instruction of that width would.
uint32_t SysfsPortIo::Read(uint16_t port, unsigned bytes) {
    const Window* w = Find(port, bytes);
    if (w == nullptr) {
        outside_.fetch_add(1, std::memory_order_relaxed);
        return AllOnes(bytes);
    }
    // The driver reads bytes and words only.
    if (w->direct) return bytes == 1 ? direct_->In8(port) : direct_->In16(port);
    uint8_t buf[4] = {};
    // File offset 0 is the window's first port, so port 0xD004 of a window at 0xD000 is read at 4.
    // A short transfer counts as failed, like an error.
    if (::pread(w->fd, buf, bytes, port - w->start) != static_cast<ssize_t>(bytes)) {
        failed_.fetch_add(1, std::memory_order_relaxed);
        return AllOnes(bytes);
    }
    switch (bytes) {
        case 1: return buf[0];
        case 2: {
            uint16_t v;
            std::memcpy(&v, buf, 2);
            return v;
        }
        default: {
            uint32_t v;
            std::memcpy(&v, buf, 4);
            return v;
        }
    }
}

// Returns nothing, so a write that was dropped or failed shows only in OutsideCount and
// FailedCount. Narrower writes keep the low bits: 0x12345 as a word writes 0x2345.
void SysfsPortIo::Write(uint16_t port, unsigned bytes, uint32_t value) {
    const Window* w = Find(port, bytes);
    if (w == nullptr) {
        outside_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (w->direct) {
        switch (bytes) {
            case 1: direct_->Out8(port, static_cast<uint8_t>(value)); break;
            case 2: direct_->Out16(port, static_cast<uint16_t>(value)); break;
            default: direct_->Out32(port, value); break;
        }
        return;
    }
    uint8_t buf[4] = {};
    switch (bytes) {
        case 1: buf[0] = static_cast<uint8_t>(value); break;
        case 2: {
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(buf, &v, 2);
            break;
        }
        default: std::memcpy(buf, &value, 4); break;
    }
    if (::pwrite(w->fd, buf, bytes, port - w->start) != static_cast<ssize_t>(bytes)) {
        failed_.fetch_add(1, std::memory_order_relaxed);
    }
}

uint8_t SysfsPortIo::Read8(uint16_t port) { return static_cast<uint8_t>(Read(port, 1)); }
uint16_t SysfsPortIo::Read16(uint16_t port) { return static_cast<uint16_t>(Read(port, 2)); }
void SysfsPortIo::Write8(uint16_t port, uint8_t value) { Write(port, 1, value); }
void SysfsPortIo::Write16(uint16_t port, uint16_t value) { Write(port, 2, value); }
void SysfsPortIo::Write32(uint16_t port, uint32_t value) { Write(port, 4, value); }

}  // namespace ktmox::sysfs

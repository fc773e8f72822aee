// Port access through the sysfs resourceN files of the boards' I/O ranges: a port
// is reached by a 1-, 2- or 4-byte pread/pwrite at its offset in the range's file,
// so no access can leave the windows the driver claimed.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "PortIo.h"

namespace ktmox::sysfs {

class SysfsPortIo : public PortIo {
public:
    SysfsPortIo() = default;
    SysfsPortIo(const SysfsPortIo&) = delete;
    SysfsPortIo& operator=(const SysfsPortIo&) = delete;
    ~SysfsPortIo() override;

    // Takes over fd, which serves ports start .. start+length-1. Windows are added
    // while the driver loads, before any access. False (fd closed) when the window
    // overlaps one already added.
    bool AddWindow(uint16_t start, uint32_t length, int fd);
    bool HasWindow(uint16_t start, uint32_t length) const;
    bool Overlaps(uint16_t start, uint32_t length) const;

    uint8_t Read8(uint16_t port) override;
    uint16_t Read16(uint16_t port) override;
    void Write8(uint16_t port, uint8_t value) override;
    void Write16(uint16_t port, uint16_t value) override;
    void Write32(uint16_t port, uint32_t value) override;

    // Accesses that no window holds whole: not performed, reads answer all ones.
    uint64_t OutsideCount() const { return outside_.load(std::memory_order_relaxed); }
    // Accesses the resource file refused (reads answer all ones).
    uint64_t FailedCount() const { return failed_.load(std::memory_order_relaxed); }

private:
    struct Window {
        uint32_t start;
        uint32_t length;
        int fd;
    };
    const Window* Find(uint16_t port, unsigned bytes) const;
    uint32_t Read(uint16_t port, unsigned bytes);
    void Write(uint16_t port, unsigned bytes, uint32_t value);

    std::vector<Window> windows_;
    std::atomic<uint64_t> outside_{0};
    std::atomic<uint64_t> failed_{0};
};

}  // namespace ktmox::sysfs

// Port access to the boards' I/O windows, one of two ways per window: through
// the sysfs resourceN file of the range (a 1-, 2- or 4-byte pread/pwrite at the
// port's offset, one system call per access), or, where the host may, by port
// instructions on exactly that range (ioperm). Either way an access that no
// window holds whole is not made.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DirectPortAccess.h"
#include "PortIo.h"

namespace ktmox::sysfs {

class SysfsPortIo : public PortIo {
public:
    SysfsPortIo() = default;
    SysfsPortIo(const SysfsPortIo&) = delete;
    SysfsPortIo& operator=(const SysfsPortIo&) = delete;
    ~SysfsPortIo() override;

    // Port instructions to ask for each window as it is added (not owned; it must
    // outlive this object); nullptr, the default, keeps every window on its file,
    // and whyNot says why for AccessDescription. Set before any window is added.
    void UseDirectAccess(DirectPortAccess* direct, std::string whyNot = {});

    // Takes over fd, which serves ports start .. start+length-1, and asks the port
    // instructions for exactly that range: granted, the window is reached by them,
    // else through fd. Windows are added while the driver loads, on the thread that
    // starts the serving threads, before any access. False (fd closed) when the
    // window overlaps one already added.
    bool AddWindow(uint16_t start, uint32_t length, int fd);
    bool HasWindow(uint16_t start, uint32_t length) const;
    bool Overlaps(uint16_t start, uint32_t length) const;

    uint8_t Read8(uint16_t port) override;
    uint16_t Read16(uint16_t port) override;
    void Write8(uint16_t port, uint8_t value) override;
    void Write16(uint16_t port, uint16_t value) override;
    void Write32(uint16_t port, uint32_t value) override;

    // Windows reached by port instructions, and how ports are reached, in words
    // for the host's log ("direct port instructions on 2 windows (ioperm)", ...).
    size_t DirectWindowCount() const;
    std::string AccessDescription() const;

    // Accesses that no window holds whole: not performed, reads answer all ones.
    uint64_t OutsideCount() const { return outside_.load(std::memory_order_relaxed); }
    // Accesses the resource file refused (reads answer all ones).
    uint64_t FailedCount() const { return failed_.load(std::memory_order_relaxed); }

private:
    struct Window {
        uint32_t start;
        uint32_t length;
        int fd;
        bool direct;  // port instructions granted for exactly this range
    };
    const Window* Find(uint16_t port, unsigned bytes) const;
    uint32_t Read(uint16_t port, unsigned bytes);
    void Write(uint16_t port, unsigned bytes, uint32_t value);

    std::vector<Window> windows_;
    DirectPortAccess* direct_ = nullptr;
    std::string whyNotDirect_;
    int refused_ = 0;  // errno of the first refused grant
    std::atomic<uint64_t> outside_{0};
    std::atomic<uint64_t> failed_{0};
};

}  // namespace ktmox::sysfs

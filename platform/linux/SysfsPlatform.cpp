/*
 * Answers PCI configuration and resource queries from files under a root directory and turns a
 * device's port ranges into windows of ports_. AssignSlotResources reads the list of ranges, opens
 * a file for each range it claims, and hands the descriptors to ports_ only after none was
 * refused. Refusals go through Refuse, which pairs the returned status with a line in problems_.
 * DirectAccessFor stands apart: its result matters only if it reaches SysfsPortIo before the first
 * window is added.
 */
#include "SysfsPlatform.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace ktmox::sysfs {

namespace {

constexpr uint32_t kPortSpaceEnd = 0x10000;
constexpr uint32_t kWindowsClaimed = 2;  // the driver uses the first two port ranges

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// snprintf ignores arguments the format does not use, so callers give as many as they need; text
// past 63 characters is cut.
std::string Format(const char* fmt, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return buf;
}

}  // namespace

std::unique_ptr<DirectPortAccess> DirectAccessFor(const std::string& root, std::string& whyNot) {
    struct statfs fs {};
    if (::statfs(root.c_str(), &fs) != 0 || fs.f_type != SYSFS_MAGIC) {
        whyNot = root + " is not a sysfs file system: its ranges are no ports of this machine";
        return nullptr;
    }
    std::unique_ptr<DirectPortAccess> direct = MachinePortAccess();
    if (!direct) whyNot = "this machine has no port instructions";
    return direct;
}

SysfsPlatform::SysfsPlatform(std::string root, uint32_t domain) : root_(std::move(root)), domain_(domain) {}

bool SysfsPlatform::BusExists(uint32_t bus) const {
    return Exists(root_ + Format("/class/pci_bus/%04x:%02x", domain_, bus));
}

std::string SysfsPlatform::DeviceDirectory(uint32_t bus, uint32_t slotNumber) const {
    return root_ + Format("/bus/pci/devices/%04x:%02x:%02x.%x", domain_, bus, SlotDevice(slotNumber), SlotFunction(slotNumber));
}

uint32_t SysfsPlatform::Refuse(uint32_t status, std::string why) {
    problems_.push_back(std::move(why));
    return status;
}

uint32_t SysfsPlatform::GetBusData(uint32_t bus, uint32_t slotNumber, void* buffer, uint32_t offset, uint32_t length) {
    // 0 says the bus itself is missing; an empty slot on an existing bus answers length bytes of
    // 0xFF, so the two stay apart.
    if (!BusExists(bus)) return 0;
    const int fd = ::open((DeviceDirectory(bus, slotNumber) + "/config").c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = -1;
    if (fd >= 0) {
        n = ::pread(fd, buffer, length, offset);
        ::close(fd);
    }
    // n is still -1 when the open failed, so that case ends here too. A short read returns n and
    // leaves the rest of buffer untouched.
    if (n <= 0) {
        std::memset(buffer, 0xFF, length);  // no device there: the slot reads all ones
        return length;
    }
    return static_cast<uint32_t>(n);
}

uint32_t SysfsPlatform::AssignSlotResources(uint32_t bus, uint32_t slotNumber,
                                            std::vector<ResourceDescriptor>& resources) {
    resources.clear();
    const std::string dir = DeviceDirectory(bus, slotNumber);
    std::ifstream in(dir + "/resource");
    if (!in) return Refuse(STATUS_NO_SUCH_DEVICE, dir + "/resource: cannot open: " + std::strerror(errno));

    struct PortRange {
        uint32_t bar;
        uint64_t start, length;
    };
    std::vector<PortRange> ports;
    std::string line;
    for (uint32_t bar = 0; bar < kResourceBarLines && std::getline(in, line); ++bar) {
        uint64_t start = 0, end = 0, flags = 0;
        if (std::sscanf(line.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &start, &end, &flags) != 3) {
            return Refuse(STATUS_UNSUCCESSFUL, dir + "/resource: line " + std::to_string(bar + 1) + " unreadable");
        }
        if (end < start || (start == 0 && end == 0)) continue;  // unused BAR
        // The file gives the last address, not one past it: 0xd000 to 0xd07f makes 0xd07f - 0xd000
        // + 1 = 0x80 ports.
        const uint64_t length = end - start + 1;
        if (flags & kIoResourceFlag) {
            resources.push_back({ResourceType::Port, start, static_cast<uint32_t>(length)});
            ports.push_back({bar, start, length});
        } else if (flags & kMemResourceFlag) {
            resources.push_back({ResourceType::Memory, start, static_cast<uint32_t>(length)});
        }
    }

    // Claim the windows: all or none, so a board half claimed is never reachable.
    std::vector<std::pair<PortRange, int>> opened;
    auto closeAll = [&] {
        for (auto& [range, fd] : opened) ::close(fd);
    };
    for (size_t i = 0; i < ports.size() && i < kWindowsClaimed; ++i) {
        const PortRange& r = ports[i];
        // Tested on the 64-bit values before they are narrowed, or 0x10010 would turn into port
        // 0x0010. Start 0xff80 with length 0x80 ends exactly at 0x10000 and passes.
        if (r.start + r.length > kPortSpaceEnd) {
            closeAll();
            return Refuse(STATUS_UNSUCCESSFUL, dir + Format(": I/O range of BAR %u lies beyond the port space", r.bar));
        }
        const uint16_t start = static_cast<uint16_t>(r.start);
        // Must come before Overlaps, since a range overlaps itself: assigning the same slot again
        // succeeds without opening its file twice.
        if (ports_.HasWindow(start, static_cast<uint32_t>(r.length))) continue;  // claimed before
        if (ports_.Overlaps(start, static_cast<uint32_t>(r.length))) {
            closeAll();
            return Refuse(STATUS_UNSUCCESSFUL, dir + Format(": I/O range of BAR %u overlaps a range claimed before", r.bar));
        }
        const std::string file = dir + "/resource" + std::to_string(r.bar);
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // Worded before closeAll, whose close calls may change errno.
            const std::string why = file + ": cannot open: " + std::strerror(errno);
            closeAll();
            return Refuse(STATUS_ACCESS_DENIED, why);
        }
        opened.push_back({r, fd});
    }
    // Reached only when no range was refused. AddWindow takes each descriptor over, so nothing is
    // closed here.
    for (auto& [range, fd] : opened) {
        ports_.AddWindow(static_cast<uint16_t>(range.start), static_cast<uint32_t>(range.length), fd);
    }
    return 0;
}

bool SysfsPlatform::TranslateBusAddress(uint32_t, uint64_t busAddress, AddressSpace&, uint64_t& translated) {
    translated = busAddress;
    return true;
}

}  // namespace ktmox::sysfs

/*
 * Builds a simulated PCI machine from a list of slots and answers the queries a driver puts to its
 * platform: configuration reads, resource assignment and address translation. A machine comes from
 * built-in defaults, from text or from a file, whose bytes are read and handed to the text route.
 * The constructor makes one board per slot entry, so boards_ and config_.slots share an index,
 * which the board lookup relies on. The bus queries are answered from config_ alone, while
 * register traffic reaches the boards through ports_.
 */
#include "SimMachine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "BoardDiscovery.h"
#include "LittleEndian.h"

namespace ktmox::sim {

namespace {

constexpr uint32_t kConfigSpaceSize = 256;  // the header plus device-specific space, read as zeros
constexpr uint32_t kInterruptPin = 0x3D;
constexpr uint8_t kPinIntA = 1;

// The image is built anew from the slot entry for each read, so no configuration state is kept
// between reads. Zeroing the array first gives every field not set here a defined value.
void BuildConfigSpace(const SimSlotConfig& slot, uint8_t (&space)[kConfigSpaceSize]) {
    std::fill(std::begin(space), std::end(space), 0);
    PutU16(space + pcicfg::kVendorId, slot.vendorId);
    PutU16(space + pcicfg::kDeviceId, slot.deviceId);
    space[pcicfg::kRevisionId] = slot.revisionId;
    const size_t bars = std::min<size_t>(slot.ioBases.size(), kPciBarCount);
    for (size_t i = 0; i < bars; ++i) {
        // In a PCI header the low bits of a BAR tell I/O from memory space, so a reader must mask
        // the flag off to get the port. BARs lie four bytes apart: the second base goes to kBar0 +
        // 4.
        PutU32(space + pcicfg::kBar0 + 4 * i, slot.ioBases[i] | pcicfg::kBarIoSpace);
    }
    PutU16(space + pcicfg::kSubsystemVendorId, slot.subsystemVendorId);
    PutU16(space + pcicfg::kSubsystemId, slot.subsystemId);
    space[pcicfg::kInterruptLine] = slot.irqLine;
    space[kInterruptPin] = kPinIntA;
}

// Resource assignment and address translation both take their lengths from here, so a range handed
// to the driver is exactly the range that translates. The index is the position in ioBases.
uint32_t RangeLength(size_t index) {
    return index == 1 ? kSimSecondRangeLength : kSimFirstRangeLength;
}

}  // namespace

std::unique_ptr<SimMachine> SimMachine::Default() {
    SimMachineConfig config;
    SimSlotConfig slot;
    slot.bus = 0;
    slot.device = 4;
    config.slots.push_back(slot);
    return std::make_unique<SimMachine>(config);
}

std::unique_ptr<SimMachine> SimMachine::FromText(const std::string& text, const std::string& sourceName,
                                                 std::string& error) {
    std::optional<SimMachineConfig> config = ParseMachineConfig(text, sourceName, error);
    if (!config) return nullptr;
    return std::make_unique<SimMachine>(*config);
}

namespace {

bool Readable(const struct stat& info) { return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode); }

// A regular file or a pipe; a device (a terminal, /dev/zero) or a directory is
// refused before anything is read. -1 with error when it cannot be used.
int OpenMachineFile(const std::string& path, std::string& error) {
    // Non-blocking first, so that opening a device cannot hang before it is refused.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
        // A pipe opened without waiting would read as empty before its writer comes.
        close(fd);
        // Without O_NONBLOCK this open waits until a writer opens the pipe. The path is looked up
        // a second time, so the new descriptor has its type checked again below.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            error = path + ": cannot open: " + std::strerror(errno);
            return -1;
        }
    }
    if (fstat(fd, &info) != 0 || !Readable(info)) {
        error = path + ": not a regular file";
        close(fd);
        return -1;
    }
    // A regular file still carries O_NONBLOCK from the first open; clearing it leaves the caller
    // with a descriptor whose reads block in either case.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

std::unique_ptr<SimMachine> SimMachine::FromFile(const std::string& path, std::string& error) {
    const int fd = OpenMachineFile(path, error);
    if (fd < 0) return nullptr;
    // One byte past the bound is enough to know the file is too large.
    std::string text(kMaxMachineFileSize + 1, '\0');
    size_t got = 0;
    // One read may return fewer bytes than asked, above all from a pipe, so the loop runs until
    // end of file or a full buffer. An interrupted read is retried with got unchanged.
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": cannot read: " + std::strerror(errno);
            close(fd);
            return nullptr;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Drops the unread tail of zeros. A file above the bound of 1048576 bytes leaves 1048577 here,
    // which still shows the parser that it is too large.
    text.resize(got);
    return FromText(text, path, error);
}

// A slot with fewer than two ranges still gets a board, though no ports, because skipping it would
// shift the indexes of the boards after it. The port space keeps raw pointers; they stay valid as
// boards_ grows because each board has its own allocation.
SimMachine::SimMachine(const SimMachineConfig& config) : config_(config) {
    for (const SimSlotConfig& slot : config_.slots) {
        boards_.push_back(std::make_unique<SimBoard>(slot.board));
        if (slot.ioBases.size() >= 2) ports_.Attach(boards_.back().get(), slot.ioBases[0], slot.ioBases[1]);
    }
}

bool SimMachine::BusExists(uint32_t bus) const {
    if (config_.buses) {
        return std::find(config_.buses->begin(), config_.buses->end(), bus) != config_.buses->end();
    }
    // With slots on buses 0 and 2 only, bus 1 exists too, as an empty bus, and bus 3 does not.
    // Without any slots bus 0 still exists.
    uint32_t highest = 0;
    for (const SimSlotConfig& slot : config_.slots) highest = std::max(highest, slot.bus);
    return bus <= highest;
}

// slotNumber packs device and function, unlike the plain device number BoardAt takes. The first
// matching entry wins, and the pointer leads into config_.
const SimSlotConfig* SimMachine::SlotAt(uint32_t bus, uint32_t slotNumber) const {
    const uint32_t device = SlotDevice(slotNumber);
    const uint32_t function = SlotFunction(slotNumber);
    if (function != 0) return nullptr;  // the boards are single-function devices
    for (const SimSlotConfig& slot : config_.slots) {
        if (slot.bus == bus && slot.device == device) return &slot;
    }
    return nullptr;
}

SimBoard* SimMachine::BoardAt(uint32_t bus, uint32_t device) {
    for (size_t i = 0; i < config_.slots.size(); ++i) {
        if (config_.slots[i].bus == bus && config_.slots[i].device == device) return boards_[i].get();
    }
    return nullptr;
}

uint32_t SimMachine::GetBusData(uint32_t bus, uint32_t slotNumber, void* buffer, uint32_t offset, uint32_t length) {
    // Zero bytes means there is no such bus or the offset is past the end; an empty slot on an
    // existing bus fills the buffer instead, so a scan can tell the two apart.
    if (!BusExists(bus) || offset >= kConfigSpaceSize) return 0;
    // The check above keeps this subtraction from wrapping. Offset 252 with length 16 gives 4
    // bytes.
    const uint32_t count = std::min(length, kConfigSpaceSize - offset);
    const SimSlotConfig* slot = SlotAt(bus, slotNumber);
    if (slot == nullptr) {
        std::memset(buffer, 0xFF, count);  // an empty slot reads all ones
        return count;
    }
    uint8_t space[kConfigSpaceSize];
    BuildConfigSpace(*slot, space);
    std::memcpy(buffer, space + offset, count);
    return count;
}

uint32_t SimMachine::AssignSlotResources(uint32_t bus, uint32_t slotNumber,
                                         std::vector<ResourceDescriptor>& resources) {
    // Cleared before any check, so a failed assignment leaves no descriptors from an earlier call.
    // The default slot yields port 0xD000 for 16, interrupt 11, then port 0xD100 for 256.
    resources.clear();
    const SimSlotConfig* slot = BusExists(bus) ? SlotAt(bus, slotNumber) : nullptr;
    if (slot == nullptr) return kSimNoSuchDeviceStatus;
    if (slot->assignFails) return kSimAssignFailureStatus;
    for (size_t i = 0; i < slot->ioBases.size(); ++i) {
        resources.push_back({ResourceType::Port, slot->ioBases[i], RangeLength(i)});
        // The interrupt between the first two ranges, as a platform may list it.
        if (i == 0) resources.push_back({ResourceType::Interrupt, slot->irqLine, 1});
    }
    return 0;
}

bool SimMachine::TranslateBusAddress(uint32_t bus, uint64_t busAddress, AddressSpace& space, uint64_t& translated) {
    for (const SimSlotConfig& slot : config_.slots) {
        if (slot.bus != bus) continue;
        for (size_t i = 0; i < slot.ioBases.size(); ++i) {
            const uint64_t start = slot.ioBases[i];
            // The end is exclusive: with a first base of 0xD000, port 0xD00F belongs to the range
            // and 0xD010 does not.
            if (busAddress < start || busAddress >= start + RangeLength(i)) continue;
            switch (slot.translate) {
                case Translation::Io:
                    space = AddressSpace::Io;
                    translated = busAddress;
                    return true;
                case Translation::Memory:
                    space = AddressSpace::Memory;
                    // Bus address 0xD105 becomes 0xFE00D105.
                    translated = kSimMemoryAlias + busAddress;
                    return true;
                case Translation::Fails:
                    return false;
            }
        }
    }
    // Here space keeps whatever the caller passed in; only a claimed address sets it.
    translated = busAddress;  // an address no slot claims maps one to one
    return true;
}

}  // namespace ktmox::sim

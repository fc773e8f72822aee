// The sysfs platform on a fake sysfs tree: discovery through the configuration
// files, resource ranges from the resource file, and port access that lands in the
// resourceN files and never leaves them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../driver/RecordingKernel.h"
#include "BoardDiscovery.h"
#include "DriverLoad.h"
#include "RegisterMap.h"
#include "SysfsPlatform.h"

namespace ktmox::sysfs {
namespace {

namespace fs = std::filesystem;

// A sysfs tree in a temporary directory: buses, device directories with their
// config and resource files, and resourceN files that stand in for port space.
class FakeSysfs {
public:
    FakeSysfs() {
        // mkdtemp overwrites the six X's in place, so the template has to be a writable array, not
        // a pointer to a literal.
        char dir[] = "/tmp/ktmox-sysfs-XXXXXX";
        root_ = mkdtemp(dir) ? dir : "";
    }
    ~FakeSysfs() {
        // The error_code overload reports a failed removal instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::string& Root() const { return root_; }

    // A bus needs its own entry here: AddDevice does not create it, and on a bus without one a
    // configuration read answers 0 bytes, not an empty slot's all ones.
    void AddBus(unsigned bus) { fs::create_directories(root_ + Name("/class/pci_bus/0000:%02x", bus)); }

    // One row of the resource file, at its BAR's index. A length of 0 stands for an unused BAR: it
    // keeps its row, so later BARs keep their numbers, but gets no resourceN file.
    struct Bar {
        uint64_t start, length, flags;
    };
    // A device with the board's ids (unless told otherwise) and the given BARs.
    void AddDevice(unsigned bus, unsigned device, const std::vector<Bar>& bars, uint16_t subsystemVendor = 0x544B,
                   uint8_t irq = 11, uint16_t subsystemId = 0x0101) {
        const std::string dir = DeviceDir(bus, device);
        fs::create_directories(dir);
        // Zero-filled, so each header field not set below reads as 0.
        uint8_t config[kPciHeaderSize] = {};
        Put16(config + pcicfg::kVendorId, 0x136C);
        Put16(config + pcicfg::kDeviceId, 0xC0C0);
        config[pcicfg::kRevisionId] = 2;
        Put16(config + pcicfg::kSubsystemVendorId, subsystemVendor);
        Put16(config + pcicfg::kSubsystemId, subsystemId);
        config[pcicfg::kInterruptLine] = irq;
        // Stays open across the loop and the padding; its text is sure to be on disk only once
        // AddDevice returns and the stream closes.
        std::ofstream resource(dir + "/resource");
        for (size_t i = 0; i < bars.size(); ++i) {
            const Bar& b = bars[i];
            // Bit 0 set marks a port BAR in PCI configuration space: port range 0xE000 is stored
            // as 0xE001, while a memory BAR keeps the bit clear.
            const uint32_t bar = static_cast<uint32_t>(b.start) | ((b.flags & kIoResourceFlag) ? 1u : 0u);
            Put16(config + pcicfg::kBar0 + 4 * i, static_cast<uint16_t>(bar));
            Put16(config + pcicfg::kBar0 + 4 * i + 2, static_cast<uint16_t>(bar >> 16));
            char line[80];
            // The second column is the last address, not the length: start 0xE000 with length 16
            // gives 0xE00F. An unused BAR gets 0 there, since start + 0 - 1 would wrap for start
            // 0. The casts match %llx whatever type uint64_t is.
            std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", (unsigned long long)b.start,
                          (unsigned long long)(b.length ? b.start + b.length - 1 : 0), (unsigned long long)b.flags);
            resource << line;
            if (b.length != 0) {
                // Port space not yet written reads as 0xAA, so every write shows.
                std::ofstream(dir + "/resource" + std::to_string(i)) << std::string(b.length, '\xAA');
            }
        }
        // Pads to seven rows, as real sysfs has for a plain device: six BARs and the expansion
        // ROM.
        for (size_t i = bars.size(); i < 7; ++i) resource << "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
        std::ofstream(dir + "/config", std::ios::binary).write(reinterpret_cast<char*>(config), sizeof config);
    }

    // Named as sysfs does, domain:bus:device.function, with bus and device in hex. The function is
    // fixed at 0, so tests address these devices with MakeSlotNumber(device, 0).
    std::string DeviceDir(unsigned bus, unsigned device) const {
        return root_ + Name("/bus/pci/devices/0000:%02x:%02x.0", bus, device);
    }
    // Opens the file anew each time, so it sees what has reached the file and not what the
    // platform may hold. A missing file or a short read leaves zeros in the result, which is still
    // `count` bytes long.
    std::vector<uint8_t> Bytes(unsigned bus, unsigned device, unsigned bar, size_t offset, size_t count) const {
        std::ifstream in(DeviceDir(bus, device) + "/resource" + std::to_string(bar), std::ios::binary);
        std::vector<uint8_t> out(count);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
        return out;
    }
    // Opening with in and out together keeps the file's other bytes; out alone would truncate it.
    // The file must exist already, so AddDevice comes first.
    void Poke(unsigned bus, unsigned device, unsigned bar, size_t offset, std::vector<uint8_t> bytes) const {
        std::fstream f(DeviceDir(bus, device) + "/resource" + std::to_string(bar),
                       std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    // Low byte first, the order of PCI configuration space: 0x136C becomes 6C 13.
    static void Put16(uint8_t* p, uint16_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
    // A format with one conversion, such as AddBus's, ignores the extra argument. The names used
    // here fit the 64 bytes; a longer one would be cut off, not overrun the buffer.
    static std::string Name(const char* fmt, unsigned a, unsigned b = 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, fmt, a, b);
        return buf;
    }
    std::string root_;
};

constexpr uint64_t kIo = kIoResourceFlag;
constexpr uint64_t kMem = kMemResourceFlag;

TEST(SysfsPlatformTest, ConfigurationReadsFollowTheTree) {
    FakeSysfs sys;
    sys.AddBus(0);
    sys.AddDevice(0, 4, {{0xE000, 16, kIo}, {0xE100, 256, kIo}});
    SysfsPlatform pci(sys.Root());
    uint8_t h[kPciHeaderSize];
    ASSERT_EQ(pci.GetBusData(0, MakeSlotNumber(4, 0), h, 0, kPciHeaderSize), kPciHeaderSize);
    // The low byte of vendor id 0x136C, then below the BAR value 0xE001 as bytes 01 E0.
    EXPECT_EQ(h[pcicfg::kVendorId], 0x6C);
    EXPECT_EQ(h[pcicfg::kBar0], 0x01);
    EXPECT_EQ(h[pcicfg::kBar0 + 1], 0xE0);
    uint8_t ids[4];
    ASSERT_EQ(pci.GetBusData(0, MakeSlotNumber(5, 0), ids, 0, 4), 4u);  // empty slot
    // The AND is 0xFF only when both bytes are 0xFF, so one check covers the whole vendor id.
    EXPECT_EQ(ids[0] & ids[1], 0xFF);
    EXPECT_EQ(pci.GetBusData(1, MakeSlotNumber(4, 0), ids, 0, 4), 0u);  // no such bus
}

TEST(SysfsPlatformTest, ResourcesComeFromTheResourceFileInBarOrder) {
    FakeSysfs sys;
    sys.AddBus(0);
    // BAR 2 is unused, so list index and BAR number part ways: r[2] below describes BAR 3. A port
    // write that went by list index would land in the wrong file.
    sys.AddDevice(0, 4, {{0xFEB00000, 0x1000, kMem}, {0xE000, 16, kIo}, {0, 0, 0}, {0xE100, 256, kIo}});
    SysfsPlatform pci(sys.Root());
    std::vector<ResourceDescriptor> r;
    ASSERT_EQ(pci.AssignSlotResources(0, MakeSlotNumber(4, 0), r), 0u);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(r[0].type == ResourceType::Memory && r[0].start == 0xFEB00000 && r[0].length == 0x1000);
    EXPECT_TRUE(r[1].type == ResourceType::Port && r[1].start == 0xE000 && r[1].length == 16);
    EXPECT_TRUE(r[2].type == ResourceType::Port && r[2].start == 0xE100 && r[2].length == 256);
    AddressSpace space = AddressSpace::Io;
    uint64_t translated = 0;
    ASSERT_TRUE(pci.TranslateBusAddress(0, 0xE100, space, translated));
    EXPECT_EQ(space, AddressSpace::Io);
    EXPECT_EQ(translated, 0xE100u);

    // The second port range is served by resource3 (its BAR's file).
    pci.Ports().Write16(0xE1A6, 0x1234);
    // 0xE1A6 - 0xE100 = offset 0xA6, with the low byte of 0x1234 first.
    EXPECT_EQ(sys.Bytes(0, 4, 3, 0xA6, 2), (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(pci.AssignSlotResources(0, MakeSlotNumber(9, 0), r), STATUS_NO_SUCH_DEVICE);
}

TEST(SysfsPlatformTest, PortAccessLandsInTheResourceFilesAndNeverOutside) {
    FakeSysfs sys;
    sys.AddBus(0);
    sys.AddDevice(0, 4, {{0xE000, 16, kIo}, {0xE100, 256, kIo}});
    SysfsPlatform pci(sys.Root());
    std::vector<ResourceDescriptor> r;
    ASSERT_EQ(pci.AssignSlotResources(0, MakeSlotNumber(4, 0), r), 0u);
    SysfsPortIo& io = pci.Ports();

    io.Write32(0xE008, 0x11223344);
    EXPECT_EQ(sys.Bytes(0, 4, 0, 8, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    // The last port of the second window: 0xE100 + 256 - 1. The same port fails below for a 16-bit
    // read, which would need 0xE200 too.
    io.Write8(0xE1FF, 0x5A);
    EXPECT_EQ(sys.Bytes(0, 4, 1, 0xFF, 1), (std::vector<uint8_t>{0x5A}));
    sys.Poke(0, 4, 1, 0x60, {0x81, 0x7E});
    EXPECT_EQ(io.Read8(0xE160), 0x81);
    EXPECT_EQ(io.Read16(0xE160), 0x7E81);
    // Pins the count at zero, so the four counted below are exactly the four bad accesses.
    EXPECT_EQ(io.OutsideCount(), 0u);

    // Outside every window, or running past a window's end: not performed, all ones.
    EXPECT_EQ(io.Read16(0xE010), 0xFFFF);
    EXPECT_EQ(io.Read16(0xE1FF), 0xFFFF);
    // Covers 0xE00E to 0xE011, but the window ends at 0xE00F. The access is dropped whole: the two
    // bytes that would fit keep their 0xAA, as checked below.
    io.Write32(0xE00E, 0);
    io.Write8(0xDFFF, 0);
    EXPECT_EQ(io.OutsideCount(), 4u);
    EXPECT_EQ(sys.Bytes(0, 4, 0, 0x0E, 2), (std::vector<uint8_t>{0xAA, 0xAA}));
    // Accesses outside the windows are counted apart from failed ones.
    EXPECT_EQ(io.FailedCount(), 0u);
}

// The whole load on the fake tree: the rejected device is never claimed, the
// accepted one is board 0 and its reset lands in its resource files.
TEST(SysfsPlatformTest, TheDriverLoadsOnTheFakeTree) {
    FakeSysfs sys;
    sys.AddBus(0);
    sys.AddBus(1);
    sys.AddDevice(0, 2, {{0xC000, 16, kIo}, {0xC100, 256, kIo}}, /*subsystemVendor=*/0x1234);
    // Interrupt line and subsystem id differ from AddDevice's defaults, so the record checks below
    // show values read from this device's configuration.
    sys.AddDevice(1, 3, {{0xE000, 16, kIo}, {0xE100, 256, kIo}}, 0x544B, 10, 0x0303);
    SysfsPlatform pci(sys.Root());
    test::RecordingKernel kernel(pci);
    DriverContext dev;
    // Set before DriverEntry, because the load already resets the board through dev.io.
    dev.io = &pci.Ports();
    ASSERT_EQ(DriverEntry(kernel, dev), 0u);
    EXPECT_EQ(dev.table.boardCount, 1u);
    EXPECT_EQ(dev.table.record[0].subsystemId, 0x0303);
    EXPECT_EQ(dev.table.record[0].irqLine, 10);
    EXPECT_EQ(dev.table.record[0].revisionId, 2);
    EXPECT_EQ(dev.table.state[0].BaseLCR, 0xE000u);
    EXPECT_EQ(dev.table.state[0].BaseAdr, 0xE100u);
    // One assignment for two devices: the rejected one was turned away on its ids, before any
    // resources were requested.
    ASSERT_EQ(kernel.assignments.size(), 1u);

    // Control word cleared, PWM words and PIO configuration as the reset leaves them.
    EXPECT_EQ(sys.Bytes(1, 3, 0, reg::kLcrIntControl, 2), (std::vector<uint8_t>{0x00, 0x00}));
    EXPECT_EQ(sys.Bytes(1, 3, 1, reg::kPwmChannel0, 2), (std::vector<uint8_t>{0x00, 0x32}));
    EXPECT_EQ(sys.Bytes(1, 3, 1, reg::kPioConfig[1].offset, 1), (std::vector<uint8_t>{0xFF}));
    // The rejected device's file still holds its fill, so the reset wrote nothing there.
    EXPECT_EQ(sys.Bytes(0, 2, 1, reg::kPwmChannel0, 2), (std::vector<uint8_t>{0xAA, 0xAA}));
    EXPECT_EQ(pci.Ports().OutsideCount(), 0u);
}

TEST(SysfsPlatformTest, AnUnopenablePortFileFailsTheAssignment) {
    FakeSysfs sys;
    sys.AddBus(0);
    sys.AddDevice(0, 4, {{0xE000, 16, kIo}, {0xE100, 256, kIo}});
    // The resource file still lists BAR 1, so the range is known and only opening its port file
    // fails. The first window's file is intact, which makes this a claim that fails halfway.
    fs::remove(sys.DeviceDir(0, 4) + "/resource1");
    SysfsPlatform pci(sys.Root());
    test::RecordingKernel kernel(pci);
    DriverContext dev;
    dev.io = &pci.Ports();
    // A board that cannot be claimed does not fail the load: DriverEntry answers 0 and the board
    // table stays empty.
    ASSERT_EQ(DriverEntry(kernel, dev), 0u);
    EXPECT_EQ(dev.table.boardCount, 0u);
    ASSERT_EQ(kernel.assignments.size(), 1u);
    EXPECT_EQ(kernel.assignments[0].status, STATUS_ACCESS_DENIED);
    ASSERT_EQ(pci.Problems().size(), 1u);
    EXPECT_NE(pci.Problems()[0].find("resource1: cannot open"), std::string::npos) << pci.Problems()[0];
    // Nothing of the board was claimed: its first window is not reachable either.
    EXPECT_EQ(pci.Ports().Read8(0xE002), 0xFF);
    EXPECT_EQ(pci.Ports().OutsideCount(), 1u);
}

// Port instructions as a fake: a port space of its own that answers grants as
// told and, like the kernel, lets through only accesses to granted ports (the
// others are counted). No test here may reach a real port of this machine.
class FakePortAccess : public DirectPortAccess {
public:
    // 0 grants every request; any other value is the errno that every Grant answers.
    explicit FakePortAccess(int refuseWith = 0) : refuseWith_(refuseWith) {}

    struct Range {
        uint32_t start, length;
        bool operator==(const Range&) const = default;
    };
    // Holds every request, refused ones too, while `granted` holds just those that Allowed lets
    // through.
    std::vector<Range> asked;
    std::vector<Range> granted;
    // The fill differs from the 0xAA of the resource files, so a read of an untouched port tells
    // which of the two answered.
    std::vector<uint8_t> space = std::vector<uint8_t>(0x10000, 0x55);
    // Counts attempts, including those that end up in `ungranted`.
    size_t accesses = 0;
    size_t ungranted = 0;

    int Grant(uint16_t start, uint32_t length) override {
        asked.push_back({start, length});
        if (refuseWith_ != 0) return refuseWith_;
        granted.push_back({start, length});
        return 0;
    }
    uint8_t In8(uint16_t port) override { return static_cast<uint8_t>(In(port, 1)); }
    uint16_t In16(uint16_t port) override { return static_cast<uint16_t>(In(port, 2)); }
    void Out8(uint16_t port, uint8_t value) override { Out(port, 1, value); }
    void Out16(uint16_t port, uint16_t value) override { Out(port, 2, value); }
    void Out32(uint16_t port, uint32_t value) override { Out(port, 4, value); }

private:
    // The whole access must fit in a single grant; two adjoining grants do not add up. The sum is
    // wider than 16 bits, so two bytes at 0xFFFF give 0x10001 and do not wrap to a low port.
    bool Allowed(uint16_t port, unsigned bytes) {
        ++accesses;
        for (const Range& r : granted) {
            if (port >= r.start && port + bytes <= r.start + r.length) return true;
        }
        ++ungranted;
        return false;
    }
    uint32_t In(uint16_t port, unsigned bytes) {
        if (!Allowed(port, bytes)) return 0xFFFFFFFFu;
        uint32_t v = 0;
        // Little-endian, as on the real bus: bytes 81 7E read as 0x7E81.
        for (unsigned i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(space[port + i]) << (8 * i);
        return v;
    }
    void Out(uint16_t port, unsigned bytes, uint32_t value) {
        if (!Allowed(port, bytes)) return;
        for (unsigned i = 0; i < bytes; ++i) space[port + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    int refuseWith_;
};

// The fake tree of one board, claimed with the given port instructions.
struct ClaimedBoard {
    // Declared before `pci`, whose initializer needs the root path; the tree is also removed only
    // after the platform is gone.
    FakeSysfs sys;
    SysfsPlatform pci{sys.Root()};
    explicit ClaimedBoard(DirectPortAccess* direct) {
        sys.AddBus(0);
        sys.AddDevice(0, 4, {{0xE000, 16, kIo}, {0xE100, 256, kIo}});
        // Must come before the assignment, since claiming the windows is what asks for the grants.
        pci.Ports().UseDirectAccess(direct);
        std::vector<ResourceDescriptor> r;
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(pci.AssignSlotResources(0, MakeSlotNumber(4, 0), r), 0u);
    }
};

TEST(SysfsPortAccessChoice, RefusedPortInstructionsLeaveEveryAccessOnTheResourceFiles) {
    FakePortAccess refused(EPERM);
    ClaimedBoard board(&refused);
    SysfsPortIo& io = board.pci.Ports();
    // The second window is asked for even though the first was refused.
    EXPECT_EQ(refused.asked, (std::vector<FakePortAccess::Range>{{0xE000, 16}, {0xE100, 256}}));
    EXPECT_EQ(io.DirectWindowCount(), 0u);
    const std::string how = io.AccessDescription();
    EXPECT_NE(how.find("sysfs resource files on 2 windows"), std::string::npos) << how;
    EXPECT_NE(how.find("ioperm refused: Operation not permitted"), std::string::npos) << how;
    EXPECT_NE(how.find("CAP_SYS_RAWIO"), std::string::npos) << how;

    io.Write16(0xE1A6, 0x1234);
    EXPECT_EQ(board.sys.Bytes(0, 4, 1, 0xA6, 2), (std::vector<uint8_t>{0x34, 0x12}));
    // 0xAA comes from the resource file; the fake port space would have answered 0x55.
    EXPECT_EQ(io.Read8(0xE000), 0xAA);
    EXPECT_EQ(refused.accesses, 0u);
}

TEST(SysfsPortAccessChoice, GrantedPortInstructionsServeExactlyTheTwoWindows) {
    FakePortAccess granted;
    ClaimedBoard board(&granted);
    SysfsPortIo& io = board.pci.Ports();
    EXPECT_EQ(granted.asked, (std::vector<FakePortAccess::Range>{{0xE000, 16}, {0xE100, 256}}));
    EXPECT_EQ(io.DirectWindowCount(), 2u);
    EXPECT_EQ(io.AccessDescription(), "direct port instructions on 2 windows (ioperm on exactly their ports)");

    io.Write32(0xE008, 0x11223344);
    io.Write8(0xE1FF, 0x5A);
    io.Write16(0xE160, 0x7E81);
    // The top byte of the 32-bit write at 0xE008, read back at 0xE008 + 3.
    EXPECT_EQ(io.Read8(0xE00B), 0x11);
    EXPECT_EQ(io.Read16(0xE160), 0x7E81);
    EXPECT_EQ(granted.space[0xE008], 0x44);
    EXPECT_EQ(granted.space[0xE1FF], 0x5A);
    // The resource files saw none of it.
    EXPECT_EQ(board.sys.Bytes(0, 4, 0, 8, 4), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(board.sys.Bytes(0, 4, 1, 0xFF, 1), (std::vector<uint8_t>{0xAA}));

    // The same bounds as on the files: nothing outside a window is even tried.
    const size_t before = granted.accesses;
    EXPECT_EQ(io.Read16(0xE010), 0xFFFF);
    EXPECT_EQ(io.Read16(0xE1FF), 0xFFFF);  // runs past the window's end
    io.Write32(0xE00E, 0);
    io.Write8(0xDFFF, 0);
    io.Write8(0x0080, 0);
    EXPECT_EQ(io.OutsideCount(), 5u);
    // The fake counts even refused attempts, so an unchanged count means the window check stopped
    // all five before any port instruction.
    EXPECT_EQ(granted.accesses, before);
    EXPECT_EQ(granted.ungranted, 0u);
}

TEST(SysfsPortAccessChoice, TheLoadOnGrantedPortsStaysInTheGrantedRanges) {
    FakeSysfs sys;
    sys.AddBus(0);
    sys.AddBus(1);
    sys.AddDevice(0, 2, {{0xC000, 16, kIo}, {0xC100, 256, kIo}}, /*subsystemVendor=*/0x1234);  // rejected
    sys.AddDevice(1, 3, {{0xE000, 16, kIo}, {0xE100, 256, kIo}});
    sys.AddDevice(1, 5, {{0xE200, 16, kIo}});
    // Its ids are accepted, so it gets as far as the claim and fails there. The list of requests
    // below must hold neither its 0xE200 nor the rejected device's ranges.
    fs::remove(sys.DeviceDir(1, 5) + "/resource0");  // cannot be claimed: nothing asked for it
    FakePortAccess granted;
    SysfsPlatform pci(sys.Root());
    pci.Ports().UseDirectAccess(&granted);
    test::RecordingKernel kernel(pci);
    DriverContext dev;
    dev.io = &pci.Ports();
    ASSERT_EQ(DriverEntry(kernel, dev), 0u);
    EXPECT_EQ(dev.table.boardCount, 1u);
    EXPECT_EQ(granted.asked, (std::vector<FakePortAccess::Range>{{0xE000, 16}, {0xE100, 256}}));
    EXPECT_GT(granted.accesses, 0u) << "the reset went through the port instructions";
    EXPECT_EQ(granted.ungranted, 0u);
    // The high byte of the PWM word 0x3200, which the reset stores low byte first.
    EXPECT_EQ(granted.space[0xE100 + reg::kPwmChannel0 + 1], 0x32);
    EXPECT_EQ(pci.Ports().OutsideCount(), 0u);
}

TEST(SysfsPortAccessChoice, ATreeOfPlainFilesNeverGetsPortInstructions) {
    FakeSysfs sys;
    std::string whyNot;
    // The temporary directory holds ordinary files, so no port access object is handed out and
    // `whyNot` receives the reason.
    EXPECT_EQ(DirectAccessFor(sys.Root(), whyNot), nullptr);
    EXPECT_NE(whyNot.find("is not a sysfs file system"), std::string::npos) << whyNot;

    // No port instructions at all: the files, and the description says why.
    ClaimedBoard board(nullptr);
    // The reason passed along with the null pointer reappears in parentheses in the access
    // description.
    board.pci.Ports().UseDirectAccess(nullptr, whyNot);
    EXPECT_NE(board.pci.Ports().AccessDescription().find("(" + whyNot + ")"), std::string::npos);
}

}  // namespace
}  // namespace ktmox::sysfs

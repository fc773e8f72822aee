// The simulated machine: what a machine file sets up (configuration headers,
// resources, translation, boards in the port space) and how a bad file is reported.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <fstream>
#include <string>

#include "BoardDiscovery.h"
#include "SimMachine.h"

namespace ktmox::sim {
namespace {

// The file name "m.json" is only a label for messages. A failed parse is recorded here but does
// not stop the caller, so each test checks the pointer again with a fatal assertion before using
// it.
std::unique_ptr<SimMachine> FromText(const std::string& text) {
    std::string error;
    auto machine = SimMachine::FromText(text, "m.json", error);
    EXPECT_NE(machine, nullptr) << error;
    return machine;
}

// Configuration space is little-endian: the bytes 0x34, 0x12 give 0x1234. Joining bytes by hand
// makes the result independent of the host's byte order and alignment.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The upper half is widened to unsigned before the shift; as a promoted int, a value such as
// 0xABCD would overflow the sign bit.
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

TEST(SimMachineTest, ServesTheConfigurationHeaderOfEachSlot) {
    // Numbers may be given as JSON integers or as hexadecimal strings, since JSON has no
    // hexadecimal form; 4660 is 0x1234. Bus 2 is left out on purpose for the checks at the end.
    auto machine = FromText(R"({"buses": [0, 1, 3], "slots": [
        {"bus": 3, "slot": 9, "vendor_id": 4660, "device_id": "0xABCD", "subsystem_vendor_id": "0x1111",
         "subsystem_id": "0x2222", "revision_id": "0x7", "irq_line": 5, "io_bases": ["0xE000", "0xE100", "0xF000"]}]})");
    ASSERT_NE(machine, nullptr);
    uint8_t h[kPciHeaderSize];
    ASSERT_EQ(machine->GetBusData(3, MakeSlotNumber(9, 0), h, 0, kPciHeaderSize), kPciHeaderSize);
    EXPECT_EQ(Get16(h + pcicfg::kVendorId), 0x1234);
    EXPECT_EQ(Get16(h + pcicfg::kDeviceId), 0xABCD);
    EXPECT_EQ(h[pcicfg::kRevisionId], 7);
    // Bit 0 of a base address register marks it as an I/O range, so 0xE000 is presented as 0xE001.
    // Registers without a base stay 0.
    EXPECT_EQ(Get32(h + pcicfg::kBar0), 0xE001u);
    EXPECT_EQ(Get32(h + pcicfg::kBar0 + 4), 0xE101u);
    EXPECT_EQ(Get32(h + pcicfg::kBar0 + 8), 0xF001u);
    EXPECT_EQ(Get32(h + pcicfg::kBar0 + 12), 0u);
    EXPECT_EQ(Get16(h + pcicfg::kSubsystemVendorId), 0x1111);
    EXPECT_EQ(Get16(h + pcicfg::kSubsystemId), 0x2222);
    EXPECT_EQ(h[pcicfg::kInterruptLine], 5);

    // A partial read at an offset, an empty slot, another function, and a missing bus.
    uint8_t ids[4];
    // The offset is applied within the header: the four bytes are the subsystem vendor and then
    // the subsystem id, giving 0x22221111 when read as one word.
    ASSERT_EQ(machine->GetBusData(3, MakeSlotNumber(9, 0), ids, pcicfg::kSubsystemVendorId, 4), 4u);
    EXPECT_EQ(Get32(ids), 0x22221111u);
    // An empty slot on an existing bus still returns the full length, with a vendor id of 0xFFFF.
    // Only a missing bus returns 0, which lets a scan tell the two apart.
    ASSERT_EQ(machine->GetBusData(1, MakeSlotNumber(9, 0), ids, 0, 4), 4u);
    EXPECT_EQ(Get16(ids), 0xFFFF);
    ASSERT_EQ(machine->GetBusData(3, MakeSlotNumber(9, 1), ids, 0, 4), 4u);
    EXPECT_EQ(Get16(ids), 0xFFFF);
    EXPECT_EQ(machine->GetBusData(2, MakeSlotNumber(0, 0), ids, 0, 4), 0u);
    EXPECT_EQ(machine->GetBusData(4, MakeSlotNumber(0, 0), ids, 0, 4), 0u);
}

TEST(SimMachineTest, BusesDefaultToZeroUpToTheHighestSlotBus) {
    // Without "buses" the list is derived from the slots: the highest is 2, so buses 0 to 2 exist.
    // Bus 1 answers although nothing is plugged into it, and bus 3 does not.
    auto machine = FromText(R"({"slots": [{"bus": 2, "slot": 0}]})");
    ASSERT_NE(machine, nullptr);
    uint8_t ids[4];
    EXPECT_EQ(machine->GetBusData(1, 0, ids, 0, 4), 4u);
    EXPECT_EQ(machine->GetBusData(3, 0, ids, 0, 4), 0u);
}

TEST(SimMachineTest, DefaultMachineHasOneBoardAtBus0Slot4) {
    auto machine = SimMachine::Default();
    ASSERT_EQ(machine->SlotCount(), 1u);
    const SimSlotConfig& slot = machine->Config().slots[0];
    EXPECT_EQ(slot.bus, 0u);
    EXPECT_EQ(slot.device, 4u);
    EXPECT_EQ(slot.subsystemId, 0x0101);
    EXPECT_EQ(slot.revisionId, 1);
    EXPECT_EQ(slot.irqLine, 11);
    EXPECT_EQ(slot.ioBases, (std::vector<uint16_t>{0xD000, 0xD100}));
    EXPECT_EQ(machine->FailCreateDevice(), 0u);
    EXPECT_EQ(machine->FailCreateLink(), 0u);
    // The board answers at its windows: LCR at 0xD000, register window at 0xD100.
    machine->Board(0).SetIntPending(0x05);
    // The port is the first window plus 2, where the pending bits are read.
    EXPECT_EQ(machine->Ports().Read8(0xD002), 0x05);
    // Offset 0x20 in the register window is the register of D/A channel 0, so the write is checked
    // on the board object itself.
    machine->Ports().Write16(0xD120, 0x0246);
    EXPECT_EQ(machine->Board(0).DaRegister(0), 0x0246);
    EXPECT_EQ(machine->Ports().OutsideCount(), 0u);
}

TEST(SimMachineTest, ResourcesListEveryIoRangeWithTheInterruptBetween) {
    auto machine = FromText(R"({"slots": [{"slot": 1, "io_bases": ["0xE000", "0xE100", "0xE800"]},
                                         {"slot": 2, "assign_fails": true, "io_bases": [4096, 4352]}]})");
    ASSERT_NE(machine, nullptr);
    std::vector<ResourceDescriptor> r;
    // Three ranges and one interrupt make four entries. The interrupt follows the first range, so
    // code that picks ranges by type must skip over it. The first range is 16 ports long, the
    // second 256.
    ASSERT_EQ(machine->AssignSlotResources(0, MakeSlotNumber(1, 0), r), 0u);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(r[0].type == ResourceType::Port && r[0].start == 0xE000 && r[0].length == 16);
    EXPECT_EQ(r[1].type, ResourceType::Interrupt);
    EXPECT_TRUE(r[2].type == ResourceType::Port && r[2].start == 0xE100 && r[2].length == 256);
    EXPECT_TRUE(r[3].type == ResourceType::Port && r[3].start == 0xE800);
    // A slot that refuses its resources and a slot with no device give different status values, so
    // a caller can distinguish them.
    EXPECT_EQ(machine->AssignSlotResources(0, MakeSlotNumber(2, 0), r), kSimAssignFailureStatus);
    EXPECT_EQ(machine->AssignSlotResources(0, MakeSlotNumber(3, 0), r), kSimNoSuchDeviceStatus);
}

TEST(SimMachineTest, TranslationFollowsEachSlotsMode) {
    // Slot 1 gives no "translate" key and so shows the default, where the address stays the same
    // I/O port.
    auto machine = FromText(R"({"slots": [{"slot": 1, "io_bases": ["0xC000", "0xC100"]},
        {"slot": 2, "io_bases": ["0xD000", "0xD100"], "translate": "memory"},
        {"slot": 3, "io_bases": ["0xE000", "0xE100"], "translate": "fails"}]})");
    ASSERT_NE(machine, nullptr);
    // The address space is both input and output: it goes in as the space asked for and comes back
    // as the space the address was translated to.
    AddressSpace space = AddressSpace::Io;
    uint64_t out = 0;
    ASSERT_TRUE(machine->TranslateBusAddress(0, 0xC100, space, out));
    EXPECT_EQ(space, AddressSpace::Io);
    EXPECT_EQ(out, 0xC100u);
    ASSERT_TRUE(machine->TranslateBusAddress(0, 0xD100, space, out));
    EXPECT_EQ(space, AddressSpace::Memory);
    EXPECT_EQ(out, kSimMemoryAlias + 0xD100);
    // The call before left Memory in the variable, so it must be set back to Io before the next
    // request.
    space = AddressSpace::Io;
    EXPECT_FALSE(machine->TranslateBusAddress(0, 0xE000, space, out));
}

TEST(SimMachineTest, BoardSettingsReachTheBoard) {
    // 3221225525 is 0xC0000035 in decimal, so both spellings of a status value are covered. A null
    // poll count means the unit never becomes ready.
    auto machine = FromText(R"({"fail_create_device": "0xC000009A", "fail_create_link": 3221225525,
        "slots": [{"slot": 4, "board": {"ad_polls": [null, 7], "ad_inputs": {"3": "0xF123"}, "ad_noise": 2,
                   "pio_inputs": {"2": "0x8001"}, "int_pending": "0x04"}}]})");
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->FailCreateDevice(), 0xC000009Au);
    EXPECT_EQ(machine->FailCreateLink(), 0xC0000035u);
    const SimBoardConfig& b = machine->Config().slots[0].board;
    EXPECT_EQ(b.adPolls[0], std::nullopt);
    EXPECT_EQ(b.adPolls[1], 7u);
    // The keys of "ad_inputs" are channel numbers written as strings. Channels that are not named
    // stay empty and keep following their D/A channel.
    EXPECT_EQ(b.adInputs[3], 0xF123);
    EXPECT_EQ(b.adInputs[4], std::nullopt);
    EXPECT_EQ(b.adNoise, 2);
    EXPECT_EQ(b.pioInputs[2], 0x8001);
    // The slot gives no "io_bases", so the board answers at the default windows and the pending
    // bits are at 0xD002.
    EXPECT_EQ(machine->Ports().Read8(0xD002), 0x04);  // int_pending as the board shows it
}

// Every error names the file, the key and the reason.
TEST(SimMachineTest, BadMachineFilesAreReportedWithKeyAndReason) {
    struct Case {
        const char* text;
        const char* key;
        const char* reason;
    };
    // Each text is meant to fail for one reason. A string of digits without 0x is refused, so "11"
    // is a bad number while "0x100" is a number out of range. In the overlap case 0xD200 lies just
    // past the default register window 0xD100 to 0xD1FF, but 0xD180 is inside it, so the message
    // names io_bases[1].
    const Case cases[] = {
        {R"({"slotz": []})", "m.json: slotz: ", "unknown key"},
        {R"({"slots": [{"slot": 1, "colour": "red"}]})", "m.json: slots[0].colour: ", "unknown key"},
        {R"({"slots": [{"slot": 1, "board": {"ad_pols": [1, 1]}}]})", "m.json: slots[0].board.ad_pols: ", "unknown key"},
        {R"({"slots": [{"slot": 1}, {"slot": 2, "board": {"ad_polls": [-1, 1]}}]})",
         "m.json: slots[1].board.ad_polls[0]: ", "bad number -1"},
        {R"({"slots": [{"slot": 1, "irq_line": "11"}]})", "m.json: slots[0].irq_line: ", "bad number \"11\""},
        {R"({"slots": [{"slot": 1, "irq_line": "0x1G"}]})", "m.json: slots[0].irq_line: ", "bad number"},
        {R"({"slots": [{"slot": 1, "irq_line": 1.5}]})", "m.json: slots[0].irq_line: ", "bad number"},
        {R"({"slots": [{"slot": 1, "irq_line": "0x100"}]})", "m.json: slots[0].irq_line: ", "out of range 0..0xff"},
        {R"({"slots": [{"slot": 32}]})", "m.json: slots[0].slot: ", "out of range 0..0x1f"},
        {R"({"slots": [{"slot": 1, "translate": "mem"}]})", "m.json: slots[0].translate: ", "bad value \"mem\""},
        {R"({"slots": [{"slot": 1, "assign_fails": 1}]})", "m.json: slots[0].assign_fails: ", "expected true or false"},
        {R"({"slots": [{"slot": 1, "board": {"ad_inputs": {"16": 1}}}]})", "m.json: slots[0].board.ad_inputs.16: ",
         "bad channel"},
        {R"({"slots": [{"slot": 1, "board": {"ad_polls": [1]}}]})", "m.json: slots[0].board.ad_polls: ", "array of 2"},
        {R"({"slots": [{"bus": 1}]})", "m.json: slots[0].slot: ", "missing"},
        {R"({"buses": [0], "slots": [{"bus": 1, "slot": 0}]})", "m.json: slots[0].bus: ", "not in \"buses\""},
        {R"({"slots": [{"slot": 1}, {"slot": 1, "io_bases": [4096, 4352]}]})", "m.json: slots[1].slot: ",
         "already given by slots[0]"},
        {R"({"slots": [{"slot": 1}, {"slot": 2, "io_bases": ["0xD200", "0xD180"]}]})", "m.json: slots[1].io_bases[1]: ",
         "overlaps a window of slots[0]"},
        {R"({"slots": [{"slot": 1, "io_bases": [1, 2, 3, 4, 5, 6, 7]}]})", "m.json: slots[0].io_bases: ", "at most 6"},
        {R"([1, 2])", "m.json: (top level): ", "expected an object"},
        {R"({"slots": [{"slot": 1,}]})", "m.json: (document): ", "malformed JSON"},
        // Numbers beyond a double: the parser's range error, not only its syntax errors.
        {R"({"buses": 1e400})", "m.json: (document): ", "number overflow"},
        {R"({"slots": [{"slot": 1e309}]})", "m.json: (document): ", "number overflow"},
        // A key given twice is refused, not resolved silently in favour of the last.
        {R"({"slots": [], "slots": [{"slot": 1}]})", "m.json: slots: ", "duplicate key"},
        {R"({"slots": [{"slot": 1}, {"slot": 2, "board": {"ad_noise": 1, "ad_noise": 2}}]})",
         "m.json: slots[1].board.ad_noise: ", "duplicate key"},
        {R"({"slots": [{"slot": 1, "board": {"ad_inputs": {"3": 1, "3": 2}}}]})",
         "m.json: slots[0].board.ad_inputs.3: ", "duplicate key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(SimMachine::FromText(c.text, "m.json", error), nullptr);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: the message has to begin with the file and key. The reason may stand
        // anywhere after that.
        EXPECT_EQ(error.rfind(c.key, 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// An error quotes a short piece of the file at most: a huge value is cut or named by
// its type, and nesting no machine needs is refused before anything walks it.
TEST(SimMachineTest, HugeOrDeepValuesGiveOneShortError) {
    // std::string can repeat a single character by itself, but the array case needs the
    // two-character piece "0,".
    auto repeat = [](const std::string& piece, size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += piece;
        return text;
    };
    // The bound serves twice: it is the longest error accepted, and it cuts what a failing check
    // prints.
    constexpr size_t kShort = 400;
    // Apart from the last text, all stay below the size limit, so their own error is reached:
    // 300000 times "0," is about 600000 bytes, against 1048576. The last is one byte over and is
    // refused for its size.
    const struct {
        std::string text;
        const char* key;
        const char* reason;
    } cases[] = {
        {R"({"slots": [{"slot": 1, "irq_line": [)" + repeat("0,", 300000) + "0]}]}", "m.json: slots[0].irq_line: ",
         "bad number (an array)"},
        {R"({"slots": [{"slot": 1, "translate": ")" + std::string(500000, 'x') + "\"}]}", "m.json: slots[0].translate: ",
         "bad value \"xxxx"},
        {R"({"slots": [{"slot": 1, ")" + std::string(500000, 'k') + "\": 1}]}", "m.json: slots[0].kkkk", "unknown key"},
        {R"({"buses": )" + repeat("[", 100000) + repeat("]", 100000) + "}", "m.json: buses[0][0]",
         "nested deeper than 32 levels"},
        {R"({"buses": ")" + std::string(500000, 'x'), "m.json: (document): ", "malformed JSON"},
        {std::string(kMaxMachineFileSize + 1, ' '), "m.json: (document): ", "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        // The key is traced here instead of the text, which would put hundreds of kilobytes into
        // the output of a failure.
        SCOPED_TRACE(c.key);
        std::string error;
        EXPECT_EQ(SimMachine::FromText(c.text, "m.json", error), nullptr);
        EXPECT_EQ(error.rfind(c.key, 0), 0u) << error.substr(0, kShort);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error.substr(0, kShort);
        EXPECT_LT(error.size(), kShort) << error.substr(0, kShort);
    }
    // Nesting up to the bound is fine for the parser (the reader then says what it expected).
    std::string error;
    // The outer object is one level and the 31 arrays make 32, exactly the limit. The error
    // therefore comes from the reader, which finds an array where a bus number belongs.
    EXPECT_EQ(SimMachine::FromText(R"({"buses": )" + repeat("[", 31) + repeat("]", 31) + "}", "m.json", error),
              nullptr);
    EXPECT_NE(error.find("m.json: buses[0]: bad number (an array)"), std::string::npos) << error;
}

TEST(SimMachineTest, MachineFilesAreReadFromDisk) {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/ktmox-machine-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string good = std::string(dir) + "/good.json";
    const std::string bad = std::string(dir) + "/bad.json";
    // The stream is a temporary that is destroyed at the end of the statement, which flushes and
    // closes the file before it is read below.
    std::ofstream(good) << R"({"slots": [{"slot": 6, "subsystem_id": 7}]})";
    std::ofstream(bad) << R"({"slots": [{"slot": 6, "subsystem_id": )";

    std::string error;
    auto machine = SimMachine::FromFile(good, error);
    ASSERT_NE(machine, nullptr) << error;
    EXPECT_EQ(machine->Config().slots[0].subsystemId, 7);

    EXPECT_EQ(SimMachine::FromFile(bad, error), nullptr);
    EXPECT_EQ(error.rfind(bad + ": (document): malformed JSON", 0), 0u) << error;
    // The parser's position is kept in the message, so the user can find the broken place.
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;

    const std::string missing = std::string(dir) + "/missing.json";
    EXPECT_EQ(SimMachine::FromFile(missing, error), nullptr);
    EXPECT_EQ(error, missing + ": cannot open: No such file or directory");

    // Only regular files and pipes, and never more than the bound is read.
    const std::string large = std::string(dir) + "/large.json";
    std::ofstream(large) << std::string(kMaxMachineFileSize + 100, ' ');
    const struct {
        std::string path;
        std::string error;
    } refused[] = {
        {"/dev/zero", "/dev/zero: not a regular file"},
        {dir, std::string(dir) + ": not a regular file"},
        {large, large + ": (document): larger than 1048576 bytes"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(SimMachine::FromFile(r.path, error), nullptr);
        EXPECT_EQ(error, r.error);
    }

    // A pipe, as a shell's process substitution gives one.
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for writing blocks until someone opens it for reading, so the writer needs
    // its own thread. Its stream closes at the end of the statement, which gives the reader its
    // end of file.
    std::thread writer([&] { std::ofstream(fifo) << R"({"slots": [{"slot": 9}]})"; });
    machine = SimMachine::FromFile(fifo, error);
    // The join comes before the fatal assertion: leaving the test with a thread still joinable
    // would end the whole program.
    writer.join();
    ASSERT_NE(machine, nullptr) << error;
    EXPECT_EQ(machine->Config().slots[0].device, 9u);

    // rmdir removes only an empty directory, so each file created above must be deleted first.
    for (const std::string& file : {good, bad, large, fifo}) std::remove(file.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace ktmox::sim

// The load sequence against simulated machines: device and link, discovery order,
// the acceptance test, resource and translation faults, the window alignment rule,
// and the events of load and unload.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "BoardDiscovery.h"
#include "CommandCodes.h"
#include "CommandInterpreter.h"
#include "ControlCodes.h"
#include "DriverLoad.h"
#include "EventMessages.h"
#include "PciIds.h"
#include "RecordingKernel.h"
#include "RegisterMap.h"
#include "SimMachine.h"

namespace ktmox {
namespace {

using test::RecordingKernel;

// One slot entry of a machine file; `extra` adds keys (with a leading comma).
std::string Slot(unsigned bus, unsigned device, unsigned lcr, unsigned adr, const std::string& extra = "") {
    // The numbers are written in decimal, so an lcr of 0xE000 appears as 57344 in the text.
    // `extra` is pasted just before the closing brace of the slot, which is why it has to bring
    // its own comma.
    return "{\"bus\": " + std::to_string(bus) + ", \"slot\": " + std::to_string(device) + ", \"io_bases\": [" +
           std::to_string(lcr) + ", " + std::to_string(adr) + "]" + extra + "}";
}
// Several slots are passed as one string with ", " already between them. `extra` lands beside the
// slot array rather than inside a slot, so it carries machine-wide keys such as "buses" or
// "fail_create_link".
std::string Machine(const std::string& slots, const std::string& extra = "") {
    return "{\"slots\": [" + slots + "]" + extra + "}";
}

// Holds one simulated machine, the kernel built on it and the driver context that DriverEntry
// fills. Load replaces the machine and the kernel but keeps dev, so a test that loads in a loop
// resets dev.table itself before each round.
class DriverLoadTest : public ::testing::Test {
protected:
    // Loads the driver on the machine that `json` describes, tracing every port access.
    uint32_t Load(const std::string& json) {
        std::string error;
        machine = sim::SimMachine::FromText(json, "machine.json", error);
        // ASSERT macros cannot be used in a function that returns a value, so the parse error is
        // added as a plain failure. The value returned next matches no status the tests expect, so
        // the caller's ASSERT_EQ stops the test before it uses the null machine.
        if (!machine) {
            ADD_FAILURE() << error;
            return 0xFFFFFFFF;
        }
        kernel = std::make_unique<RecordingKernel>(*machine);
        // The creation faults come from the machine text and have to be in the kernel before
        // DriverEntry runs, because the device and the link are created in that call.
        kernel->failCreateDevice = machine->FailCreateDevice();
        kernel->failCreateLink = machine->FailCreateLink();
        // Tracing starts before DriverEntry so that the first write of the load is trace[0]; the
        // order checks index the trace from there.
        machine->Ports().SetTracing(true);
        dev.io = &machine->Ports();
        return DriverEntry(*kernel, dev);
    }
    void TearDown() override {
        // The machine is null when its text did not parse. After a loop of loads this sees the
        // machine of the last round, since each Load replaces the one before.
        if (machine) {
            EXPECT_EQ(machine->Ports().OutsideCount(), 0u) << "access outside the boards' windows";
        }
    }

    // Port accesses that landed in the windows at lcr (16 bytes) or adr (256 bytes).
    static size_t AccessesTo(const std::vector<sim::PortAccess>& trace, uint16_t lcr, uint16_t adr) {
        size_t n = 0;
        for (const sim::PortAccess& a : trace) {
            // The cast to 16 bits lets one comparison check both ends of a window. With lcr
            // 0xC000, port 0xC00F gives 15 and counts, 0xC010 gives 16 and does not, and 0xBFFF
            // wraps to 0xFFFF and does not. The adr test works the same way with 256 bytes.
            if (static_cast<uint16_t>(a.port - lcr) < reg::kLcrWindowSize ||
                static_cast<uint16_t>(a.port - adr) < reg::kAdrWindowSize) {
                ++n;
            }
        }
        return n;
    }
    void ExpectOnlyLoadEvent() {
        // Guards the index below. Asking for exactly one event also proves that skipped or faulty
        // boards were not logged.
        ASSERT_EQ(kernel->events.size(), 1u);
        EXPECT_EQ(kernel->events[0].entry.errorCode, kMsgDriverLoaded);
    }

    // The kernel is built on this machine and dev.io points at its ports. Members are destroyed in
    // reverse order, so declaring the machine first keeps it alive until the other two are gone.
    std::unique_ptr<sim::SimMachine> machine;
    std::unique_ptr<RecordingKernel> kernel;
    DriverContext dev;
};

TEST_F(DriverLoadTest, OneBoardOnBus2IsBoardZeroClearedAndReset) {
    // The vendor, device and subsystem vendor ids are not in the text, so the simulation's
    // defaults have to be ids that the driver accepts; the checks below compare them with the
    // driver's constants.
    ASSERT_EQ(Load(Machine(Slot(2, 7, 0xE000, 0xE100, R"(, "subsystem_id": "0x0202", "revision_id": 3, "irq_line": 10)"))),
              STATUS_SUCCESS);
    EXPECT_EQ(dev.table.boardCount, 1u);
    // Bit n of presentMask stands for board n. The number comes from the order of discovery, not
    // from the position: bus 2, slot 7 is still board 0.
    EXPECT_EQ(dev.table.presentMask, 1u);
    const BoardRecord& rec = dev.table.record[0];
    EXPECT_EQ(rec.boardNumber, 0);
    EXPECT_EQ(rec.irqLine, 10);
    EXPECT_EQ(rec.revisionId, 3);
    EXPECT_EQ(rec.vendorId, kBoardVendorId);
    EXPECT_EQ(rec.deviceId, kBoardDeviceId);
    EXPECT_EQ(rec.subsystemVendorId, kBoardSubsystemVendorId);
    EXPECT_EQ(rec.subsystemId, 0x0202);
    EXPECT_EQ(rec.BaseLCR, 0xE000u);
    EXPECT_EQ(rec.BaseAdr, 0xE100u);
    // The record keeps the bases as they were found and the state keeps the ones commands may use.
    // They agree here because 0xE000 is a multiple of 16 and 0xE100 a multiple of 256.
    EXPECT_EQ(dev.table.state[0].BaseLCR, 0xE000u);
    EXPECT_EQ(dev.table.state[0].BaseAdr, 0xE100u);

    // The interrupt control word is cleared before the reset runs.
    const std::vector<sim::PortAccess> trace = machine->Ports().TakeTrace();
    ASSERT_GE(trace.size(), 2u);
    // Both writes go to the LCR window: 32 bits at base + 0x08, then 16 bits at base + 0x0E.
    EXPECT_TRUE(trace[0].write && trace[0].width == 32 && trace[0].port == 0xE008 && trace[0].value == 0);
    EXPECT_TRUE(trace[1].write && trace[1].width == 16 && trace[1].port == 0xE00E && trace[1].value == 0);
    sim::SimBoard& board = *machine->BoardAt(2, 7);
    // The two LCR writes above would not set these registers, so the PWM word and the PIO
    // configuration show that the reset itself ran.
    EXPECT_EQ(board.PwmWord(0), reg::kPwmResetWord) << "the board was not reset";
    EXPECT_EQ(board.PioConfig(1, 3), reg::kPioConfig[3].value);

    // The device comes before the link because the link names it as its target.
    EXPECT_EQ(kernel->calls[0], std::string("CreateDevice ") + kDeviceName);
    EXPECT_EQ(kernel->calls[1], std::string("CreateSymbolicLink ") + kLinkName + " " + kDeviceName);
    EXPECT_TRUE(kernel->deviceExists && kernel->linkExists);
    ExpectOnlyLoadEvent();
    // The scan read buses 0 and 1 whole before reaching bus 2.
    EXPECT_TRUE(kernel->ReadSlot(1, 31));
}

TEST_F(DriverLoadTest, FourOfFiveBoardsAreNumberedAndTheFifthIsNeverRead) {
    std::string slots;
    for (unsigned n = 0; n < 5; ++n) {
        // The boards sit in slots 3, 5, 7, 9 and 11 with LCR bases 0xC000, 0xC200 and so on, each
        // register window 0x100 above its LCR base. The subsystem ids 0x100 to 0x104 tell them
        // apart.
        slots += (n ? ", " : "") + Slot(0, 3 + 2 * n, 0xC000 + 0x200 * n, 0xC100 + 0x200 * n,
                                         ", \"subsystem_id\": " + std::to_string(0x100 + n));
    }
    ASSERT_EQ(Load(Machine(slots)), STATUS_SUCCESS);
    EXPECT_EQ(dev.table.boardCount, 4u);
    EXPECT_EQ(dev.table.presentMask, 0xFu);
    for (unsigned n = 0; n < 4; ++n) {
        EXPECT_EQ(dev.table.record[n].boardNumber, n);
        EXPECT_EQ(dev.table.record[n].subsystemId, 0x100 + n);
        EXPECT_EQ(dev.table.state[n].BaseLCR, 0xC000u + 0x200 * n);
    }
    // Slot 9 holds the fourth board. Slot 10 is empty and would be read by a scan that merely
    // ignored a fifth board, so its absence shows that the scan stopped at once.
    EXPECT_TRUE(kernel->ReadSlot(0, 9));
    EXPECT_FALSE(kernel->ReadSlot(0, 10)) << "the scan went on after the fourth board";
    EXPECT_FALSE(kernel->ReadSlot(0, 11));
    EXPECT_EQ(kernel->assignments.size(), 4u);
    // These are the fifth board's windows: 0xC000 + 0x200 * 4 = 0xC800, and 0xC900 for the
    // registers.
    EXPECT_EQ(AccessesTo(machine->Ports().TakeTrace(), 0xC800, 0xC900), 0u);
}

// A matching slot that fails the acceptance test is skipped without a trace; the
// acceptable board after it is board 0.
TEST_F(DriverLoadTest, RejectedCandidatesAreSkippedSilently) {
    // `first` is the slot under test. It comes before a good board in slot 2, so the number that
    // board gets tells whether `first` was taken.
    struct Case {
        const char* name;
        std::string first;
        bool accepted;
    };
    // The interrupt line is accepted from 3 to 127 inclusive, hence the pairs 2 and 3, 127 and
    // 128. A board also needs exactly two I/O ranges; one or three rule it out.
    const Case cases[] = {
        {"other subsystem vendor", Slot(0, 1, 0xC000, 0xC100, R"(, "subsystem_vendor_id": "0x544C")"), false},
        {"irq 0xFF", Slot(0, 1, 0xC000, 0xC100, R"(, "irq_line": "0xFF")"), false},
        {"irq 2", Slot(0, 1, 0xC000, 0xC100, R"(, "irq_line": 2)"), false},
        {"irq 128", Slot(0, 1, 0xC000, 0xC100, R"(, "irq_line": 128)"), false},
        {"one I/O range", R"({"slot": 1, "io_bases": ["0xC000"]})", false},
        {"three I/O ranges", R"({"slot": 1, "io_bases": ["0xC000", "0xC100", "0xC200"]})", false},
        {"irq 3", Slot(0, 1, 0xC000, 0xC100, R"(, "irq_line": 3)"), true},
        {"irq 127", Slot(0, 1, 0xC000, 0xC100, R"(, "irq_line": 127)"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // dev outlives each Load, so the row starts from an empty table.
        dev.table = BoardTable{};
        ASSERT_EQ(Load(Machine(c.first + ", " + Slot(0, 2, 0xE000, 0xE100, R"(, "subsystem_id": "0x0202")"))),
                  STATUS_SUCCESS);
        const std::vector<sim::PortAccess> trace = machine->Ports().TakeTrace();
        if (c.accepted) {
            // The candidate took number 0 and moved the good board to index 1. The checks after
            // this branch hold only for a rejected candidate.
            EXPECT_EQ(dev.table.boardCount, 2u);
            EXPECT_EQ(dev.table.record[1].subsystemId, 0x0202);
            continue;
        }
        EXPECT_EQ(dev.table.boardCount, 1u);
        EXPECT_EQ(dev.table.presentMask, 1u);
        EXPECT_EQ(dev.table.record[0].subsystemId, 0x0202);
        EXPECT_EQ(dev.table.record[0].boardNumber, 0);
        // The single assignment belongs to the good board: the acceptance test comes before
        // resources are claimed, so a rejected slot keeps its resources untouched.
        ASSERT_EQ(kernel->assignments.size(), 1u) << "resources claimed for a rejected board";
        EXPECT_EQ(AccessesTo(trace, 0xC000, 0xC100), 0u);
        ExpectOnlyLoadEvent();
    }
}

// A board whose resources cannot be assigned, or whose range lands in memory space,
// is not counted; a failed translation falls back to the bus address.
TEST_F(DriverLoadTest, ResourceAndTranslationFaults) {
    // `fault` is slot text with a leading comma, added to the first of two boards; `counted` tells
    // whether that board still gets a number.
    struct Case {
        const char* name;
        const char* fault;
        bool counted;
    };
    const Case cases[] = {
        {"assignment fails", R"(, "assign_fails": true)", false},
        {"range translated into memory space", R"(, "translate": "memory")", false},
        {"translation fails", R"(, "translate": "fails")", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev.table = BoardTable{};
        // Subsystem ids 1 and 2 mark the faulty and the good board, so that record[0] shows which
        // one became board 0.
        ASSERT_EQ(Load(Machine(Slot(0, 1, 0xC000, 0xC100, std::string(c.fault) + R"(, "subsystem_id": 1)") + ", " +
                               Slot(0, 2, 0xE000, 0xE100, R"(, "subsystem_id": 2)"))),
                  STATUS_SUCCESS);
        const std::vector<sim::PortAccess> trace = machine->Ports().TakeTrace();
        // Both boards pass the acceptance test, so an assignment is tried for each, and the
        // recorder keeps the failed attempt too.
        ASSERT_EQ(kernel->assignments.size(), 2u);
        ExpectOnlyLoadEvent();
        if (c.counted) {
            EXPECT_EQ(dev.table.boardCount, 2u);
            // The bases equal the bus addresses from the slot text, and the accesses checked below
            // show that the driver really uses them.
            EXPECT_EQ(dev.table.record[0].BaseLCR, 0xC000u);
            EXPECT_EQ(dev.table.record[0].BaseAdr, 0xC100u);
            EXPECT_GT(AccessesTo(trace, 0xC000, 0xC100), 0u);
            continue;
        }
        EXPECT_EQ(dev.table.boardCount, 1u);
        EXPECT_EQ(dev.table.presentMask, 1u);
        // The lost board leaves no gap in the numbering: the good one moves down to index 0.
        EXPECT_EQ(dev.table.record[0].subsystemId, 2);
        EXPECT_EQ(AccessesTo(trace, 0xC000, 0xC100), 0u);
    }
}

TEST_F(DriverLoadTest, TheScanEndsAtTheFirstMissingBus) {
    // The board on bus 2 is out of reach because bus 1 does not exist. A machine without boards
    // still loads with success.
    ASSERT_EQ(Load(Machine(Slot(2, 0, 0xE000, 0xE100), R"(, "buses": [0, 2])")), STATUS_SUCCESS);
    EXPECT_EQ(dev.table.boardCount, 0u);
    EXPECT_EQ(dev.table.presentMask, 0u);
    EXPECT_FALSE(kernel->ReadSlot(2, 0));
    ASSERT_FALSE(kernel->configReads.empty());
    // The last read was on bus 1 and got zero bytes back, which is what ends the scan.
    EXPECT_EQ(kernel->configReads.back().bus, 1u);
    EXPECT_EQ(kernel->configReads.back().answered, 0u);
    ExpectOnlyLoadEvent();
}

TEST_F(DriverLoadTest, DeviceCreationFailureFailsTheLoad) {
    // The status of the failed creation is handed back unchanged as the result of the load.
    ASSERT_EQ(Load(Machine(Slot(0, 4, 0xD000, 0xD100), R"(, "fail_create_device": "0xC000009A")")), 0xC000009Au);
    ASSERT_EQ(kernel->events.size(), 1u);
    // The event is logged against the driver object, because there is no device to name.
    EXPECT_EQ(kernel->events[0].objectName, kDriverObjectName);
    EXPECT_EQ(kernel->events[0].entry.errorCode, kMsgCreateDeviceFailed);
    EXPECT_EQ(kernel->events[0].entry.finalStatus, 0xC000009Au);
    EXPECT_EQ(kernel->calls.size(), 2u);  // the creation and the event, nothing more
    EXPECT_TRUE(kernel->configReads.empty());
    EXPECT_TRUE(machine->Ports().TakeTrace().empty());
}

TEST_F(DriverLoadTest, LinkCreationFailureDeletesTheDevice) {
    ASSERT_EQ(Load(Machine(Slot(0, 4, 0xD000, 0xD100), R"(, "fail_create_link": "0xC0000035")")), 0xC0000035u);
    ASSERT_EQ(kernel->events.size(), 1u);
    // Here the device exists, so the event is logged against it rather than the driver object.
    EXPECT_EQ(kernel->events[0].objectName, kDeviceName);
    EXPECT_EQ(kernel->events[0].entry.errorCode, kMsgCreateLinkFailed);
    EXPECT_EQ(kernel->events[0].entry.finalStatus, 0xC0000035u);
    EXPECT_FALSE(kernel->deviceExists);
    // Events are kept in `calls` as well, so the deletion being last means the event was written
    // while the device it names was still there.
    EXPECT_EQ(kernel->calls.back(), "DeleteDevice");
    EXPECT_TRUE(kernel->configReads.empty());
    EXPECT_EQ(dev.table.boardCount, 0u);
    EXPECT_TRUE(machine->Ports().TakeTrace().empty());
}

// A misaligned base is not stored: the board is present but refuses every command,
// and only a stored LCR base gets its interrupt control word cleared.
TEST_F(DriverLoadTest, MisalignedBasesLeaveTheBoardPresentButUnusable) {
    // `accesses` counts the port accesses of the load itself, before the commands below are tried.
    struct Case {
        const char* name;
        uint16_t lcr, adr;
        size_t accesses;  // at load
    };
    // The remainders are 8 for 0xD008, 0x80 for 0xD180, and 4 and 0x10 for the last row. In the
    // second row the LCR base is stored, giving the two interrupt control writes. In the first row
    // the register base is stored, yet nothing is written: the reset does not run with one base
    // missing.
    const Case cases[] = {
        {"LCR not a multiple of 16", 0xD008, 0xD100, 0},
        {"register window not a multiple of 256", 0xD000, 0xD180, 2},
        {"both", 0xD004, 0xD110, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev.table = BoardTable{};
        ASSERT_EQ(Load(Machine(Slot(0, 4, c.lcr, c.adr))), STATUS_SUCCESS);
        EXPECT_EQ(dev.table.boardCount, 1u);
        EXPECT_EQ(dev.table.presentMask, 1u);
        EXPECT_EQ(dev.table.record[0].BaseLCR, c.lcr);
        EXPECT_EQ(dev.table.record[0].BaseAdr, c.adr);
        // A base of 0 in the state means that none is stored, while the record above keeps the
        // misaligned address.
        EXPECT_EQ(dev.table.state[0].BaseLCR, c.lcr % reg::kLcrWindowSize ? 0u : c.lcr);
        EXPECT_EQ(dev.table.state[0].BaseAdr, c.adr % reg::kAdrWindowSize ? 0u : c.adr);
        EXPECT_EQ(machine->Ports().TakeTrace().size(), c.accesses);

        const uint16_t commands[] = {cmd::MakeCommandWord(cmd::kBoardRevision, 0), cmd::MakeCommandWord(cmd::kAdConvert, 0),
                                     cmd::MakeCommandWord(cmd::kBoardReset, 0)};
        for (uint16_t word : commands) {
            // RunCommand is called directly here, so the test takes the lock that serializes the
            // commands of a board.
            std::lock_guard hold(dev.boardLock[0]);
            // 0 is the refusal; a D/A write that runs answers 1 in the unload test.
            EXPECT_EQ(RunCommand(dev, 0, word, 0), 0u) << std::hex << word;
        }
        // The earlier TakeTrace emptied the trace, so anything found here would come from the
        // commands.
        EXPECT_TRUE(machine->Ports().TakeTrace().empty());
    }
}

TEST_F(DriverLoadTest, LoadAndUnloadEventsAndUnloadLeavesTheBoards) {
    ASSERT_EQ(Load(Machine(Slot(0, 4, 0xD000, 0xD100))), STATUS_SUCCESS);
    ASSERT_EQ(kernel->events.size(), 1u);
    const RecordingKernel::Event& loaded = kernel->events[0];
    EXPECT_EQ(loaded.objectName, kDriverObjectName);
    // The id is a literal rather than the constant, so a renumbered message fails here.
    EXPECT_EQ(loaded.entry.errorCode, 0x60070001u);
    EXPECT_EQ(loaded.entry.finalStatus, 0u);
    EXPECT_EQ(loaded.entry.majorFunctionCode, 0);
    EXPECT_EQ(loaded.entry.retryCount, 0);
    EXPECT_EQ(loaded.entry.dumpDataSize, 0);
    EXPECT_EQ(loaded.entry.numberOfStrings, 0);
    EXPECT_EQ(loaded.entry.uniqueErrorValue, 0u);
    EXPECT_EQ(loaded.entry.sequenceNumber, 0u);
    EXPECT_EQ(loaded.entry.ioControlCode, 0u);

    {
        std::lock_guard hold(dev.boardLock[0]);
        // Puts a value of the test's own into a D/A register, so that a reset during unload would
        // show. The inner scope frees the board lock before the unload.
        ASSERT_EQ(RunCommand(dev, 0, cmd::MakeCommandWord(cmd::kDaWrite, 3), 0x123), 1u);
    }
    sim::SimBoard& board = machine->Board(0);
    const uint16_t da = board.DaRegister(3);
    // Drops the accesses and calls made so far, leaving only those of the unload for the checks.
    // The events are kept, which is why the unload event is at index 1.
    machine->Ports().TakeTrace();
    kernel->calls.clear();

    DriverUnloadRoutine(*kernel, dev);
    // The link goes first, so it never points at a deleted device. The third call is the event.
    ASSERT_EQ(kernel->calls.size(), 3u);
    EXPECT_EQ(kernel->calls[0], std::string("DeleteSymbolicLink ") + kLinkName);
    EXPECT_EQ(kernel->calls[1], "DeleteDevice");
    ASSERT_EQ(kernel->events.size(), 2u);
    EXPECT_EQ(kernel->events[1].objectName, kDriverObjectName);
    EXPECT_EQ(kernel->events[1].entry.errorCode, 0x60070002u);
    EXPECT_EQ(kernel->events[1].entry.finalStatus, 0u);
    EXPECT_TRUE(machine->Ports().TakeTrace().empty()) << "unload touched the board";
    EXPECT_EQ(board.DaRegister(3), da);
}

TEST_F(DriverLoadTest, EventsWithoutAnEntryAreDroppedAndTheLoadGoesOn) {
    std::string error;
    machine = sim::SimMachine::FromText(Machine(Slot(0, 4, 0xD000, 0xD100)), "machine.json", error);
    ASSERT_NE(machine, nullptr) << error;
    // Built by hand because Load creates the kernel and runs DriverEntry in one step, with no room
    // to set logEntriesAvailable in between.
    kernel = std::make_unique<RecordingKernel>(*machine);
    kernel->logEntriesAvailable = false;
    dev.io = &machine->Ports();
    EXPECT_EQ(DriverEntry(*kernel, dev), STATUS_SUCCESS);
    EXPECT_EQ(dev.table.boardCount, 1u);
    DriverUnloadRoutine(*kernel, dev);
    EXPECT_TRUE(kernel->events.empty());
    EXPECT_FALSE(kernel->deviceExists);
}

TEST(EventMessagesTest, TableHoldsEveryMessageOnceWithItsSeverity) {
    // The two top bits of an id are its severity: 01 in 0x6..., 10 in 0xA... and 11 in 0xE....
    const std::pair<uint32_t, EventSeverity> expected[] = {
        {0x60070001, EventSeverity::Informational}, {0x60070002, EventSeverity::Informational},
        {0xE0070003, EventSeverity::Error},         {0xE0070004, EventSeverity::Error},
        {0x60070005, EventSeverity::Informational}, {0xE0070006, EventSeverity::Error},
        {0xA0070007, EventSeverity::Warning},       {0xA0070008, EventSeverity::Warning},
        {0xA0070009, EventSeverity::Warning},       {0xA007000A, EventSeverity::Warning},
        {0xA007000B, EventSeverity::Warning},
    };
    // Equal sizes plus a hit for each of these distinct ids leave no room in the table for a
    // duplicate or an extra message.
    ASSERT_EQ(std::size(kEventMessages), std::size(expected));
    for (const auto& [id, severity] : expected) {
        const EventMessage* m = FindEventMessage(id);
        ASSERT_NE(m, nullptr) << std::hex << id;
        EXPECT_EQ(m->severity, severity);
    }
    EXPECT_STREQ(FindEventMessage(0xE0070004)->text, "Unable to create the symbolic link for %1.\r\n");
    // Message 3 exists only as 0xE0070003. The lookup compares the whole id, severity bits
    // included, not just the number in the low half.
    EXPECT_EQ(FindEventMessage(0x60070003), nullptr);
}

}  // namespace
}  // namespace ktmox

// Device-control dispatch: which codes are served, each handler's length and
// board checks in order, byte counts, reply layouts, and the command channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "DeviceControl.h"
#include "DeviceRequestSupport.h"
#include "DriverFixture.h"

namespace ktmox::test {
namespace {

class DeviceControlTest : public DriverFixture {
protected:
    // The bytes fill the system buffer, while inLen is the length the driver is told. A test can
    // therefore leave bytes in the buffer that do not count as input.
    Reply Send(uint32_t code, const std::vector<uint8_t>& bytes, uint32_t inLen, uint32_t outLen) {
        return SendRequest(dev, code, bytes, inLen, outLen);
    }
    // CTL_COMMAND as the library sends it: 12-byte input, 8-byte output.
    Reply Command(uint16_t board, uint8_t code, uint8_t channel, uint32_t data = 0, uint32_t ctl = CTL_COMMAND) {
        // The board index is only 16 bits wide here, so tests of the upper half of that word build
        // their input and call Send directly.
        return Send(ctl, Words({board, cmd::MakeCommandWord(code, channel), data}), 12, 8);
    }
};

class DeviceControlFourBoardsTest : public DeviceControlTest {
protected:
    // Replaces the one-board setup of the parent fixture instead of adding to it.
    void SetUp() override { SetUpBoards(4); }
};

// Byte count of each served function for the request the sweep sends.
const std::map<uint32_t, uint32_t> kServedBytes = {
    {0x800, 4},   // version
    {0x801, 16},  // board list
    {0x804, 0},   // base, selector 0x4300 is none of the two
    {0x806, 24},  // IRQ information
    {0x80C, 8},   // command: encoder read, counter 0
    {0x80D, 0},   // set data
    {0x812, 16},  // board information
};

// Goes through 4096 functions with 4 transfer types each. An unknown function is reported as not
// implemented whatever its transfer type; the transfer type is judged only for functions that are
// served.
TEST_F(DeviceControlTest, EveryFunctionAndTransferTypeIsServedOrRefused) {
    // One input has to suit each handler: word 0 is the board index, or the count for the command
    // list, and word 1 is the command word, or the selector for the base request.
    const std::vector<uint8_t> input = Words({0, cmd::MakeCommandWord(cmd::kEncRead, 0), 0, 0, 0, 0});
    for (uint32_t function = 0; function <= 0xFFF; ++function) {
        for (uint32_t method = 0; method < 4; ++method) {
            const uint32_t code = MakeControlCode(kDeviceTypeUnknown, function, method, kFileAnyAccess);
            StartTrace();
            // 24 bytes each way satisfy the length checks of all the handlers, the largest reply
            // being the 24-byte IRQ information. A refusal therefore cannot come from a length.
            const Reply r = Send(code, input, 24, 24);
            const auto trace = Trace();
            const auto served = kServedBytes.find(function);
            // The command list's count (0 here) is refused before anything runs.
            const bool list = function == ControlFunction(CTL_COMMAND_LIST);
            SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << code);
            if (served == kServedBytes.end() && !list) {
                EXPECT_EQ(r.status, STATUS_NOT_IMPLEMENTED);
            } else if (method != kMethodBuffered) {
                EXPECT_EQ(r.status, STATUS_INVALID_DEVICE_REQUEST);
            } else if (list) {
                EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
            } else {
                EXPECT_EQ(r.status, STATUS_SUCCESS);
                EXPECT_EQ(r.information, served->second);
                // The encoder read is the only request of the sweep that reaches the board, with
                // four register accesses; the other replies come without touching it.
                EXPECT_EQ(trace.size(), function == ControlFunction(CTL_COMMAND) ? 4u : 0u);
                // Skips the checks below, which hold for refusals only.
                continue;
            }
            EXPECT_EQ(r.information, 0u);
            EXPECT_TRUE(r.UntouchedFrom(0));
            EXPECT_TRUE(trace.empty()) << "a refused request touched the board";
        }
    }
}

// Having a named constant does not mean that a code is served: several of the names here must
// answer not implemented, just like numbers without a name.
TEST_F(DeviceControlTest, NamedCodesOfTheContract) {
    struct Row {
        uint32_t code;
        uint32_t status;
    };
    const Row rows[] = {
        {0x222014, STATUS_NOT_IMPLEMENTED},
        {BufferedCode(0xC00), STATUS_NOT_IMPLEMENTED},
        {BufferedCode(0x8FF), STATUS_NOT_IMPLEMENTED},
        {BufferedCode(0x901), STATUS_NOT_IMPLEMENTED},
        {0x00222400, STATUS_INVALID_PARAMETER},  // CTL_COMMAND_LIST with count 0
        {CTL_SET_WND_MSG, STATUS_NOT_IMPLEMENTED},
        {CTL_ENABLE_INT_MSG, STATUS_NOT_IMPLEMENTED},
        {CTL_POST_MESSAGE, STATUS_NOT_IMPLEMENTED},
        {CTL_GET_DEBUG_INFO, STATUS_NOT_IMPLEMENTED},
        {CTL_RELEASE_IRQ, STATUS_NOT_IMPLEMENTED},
        {CTL_SET_CALLBACK, STATUS_NOT_IMPLEMENTED},
        {CTL_GET_VERSION, STATUS_SUCCESS},
        {CTL_GET_BOARD_LIST, STATUS_SUCCESS},
        {CTL_GET_BASE, STATUS_SUCCESS},
        {CTL_GET_IRQ_INFO, STATUS_SUCCESS},
        {CTL_COMMAND, STATUS_SUCCESS},
        {CTL_SET_DATA, STATUS_SUCCESS},
        {CTL_GET_BOARD_INFO, STATUS_SUCCESS},
    };
    for (const Row& row : rows) {
        // All zeros read as board 0, selector 0 and command word 0, which the served handlers
        // accept, or as a count of 0, which the command list refuses.
        const Reply r = Send(row.code, Words({0, 0, 0, 0, 0, 0}), 24, 24);
        EXPECT_EQ(r.status, row.status) << std::hex << row.code;
    }
}

TEST_F(DeviceControlTest, DeviceTypeAndAccessBitsAreNotChecked) {
    // Grows by 0x010203 before each load, so a read that returned the value of an earlier round
    // would not match. The 16 rounds end at 0x102130.
    uint32_t value = 0x100;
    for (uint32_t deviceType : {0x22u, 0x12u, 0x00u, 0xFFFFu}) {
        for (uint32_t access = 0; access < 4; ++access) {
            const uint32_t code = MakeControlCode(deviceType, ControlFunction(CTL_COMMAND), kMethodBuffered, access);
            SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << code);
            value += 0x010203;
            // Load and read both carry the code under test, so each variant has to reach the
            // command handler in both directions.
            EXPECT_EQ(Command(0, cmd::kEncLoad, 3, value, code).status, STATUS_SUCCESS);
            const Reply r = Command(0, cmd::kEncRead, 3, 0, code);
            EXPECT_EQ(r.status, STATUS_SUCCESS);
            EXPECT_EQ(r.information, kCommandReplySize);
            EXPECT_EQ(r.U32(0), value);
        }
    }
}

TEST_F(DeviceControlTest, NonBufferedCommandRunsNothing) {
    // A nonzero count is loaded first. The loads in the loop carry 0, so one that ran would clear
    // the counter.
    EXPECT_EQ(Command(0, cmd::kEncLoad, 2, 0x345678).status, STATUS_SUCCESS);
    StartTrace();
    for (uint32_t method = 1; method < 4; ++method) {
        const uint32_t code = MakeControlCode(kDeviceTypeUnknown, ControlFunction(CTL_COMMAND), method, kFileAnyAccess);
        const Reply r = Command(0, cmd::kEncLoad, 2, 0, code);
        EXPECT_EQ(r.status, STATUS_INVALID_DEVICE_REQUEST);
        EXPECT_EQ(r.information, 0u);
    }
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(board().EncoderCount(2), 0x345678u);
}

// Length boundaries, board checks and their order. The input is
// {board index (32 bits), 0, 0}: selector 0, command word 0 (accepted, no effect).
struct CheckRow {
    const char* what;
    uint32_t code;
    uint32_t inLen;
    // Lengths are given to the byte, so the rows can sit on both sides of each limit.
    uint32_t outLen;
    uint32_t board;
    uint32_t status;
    // Bytes returned. It is also the offset from which the buffer must be unchanged, so 0 means
    // that nothing at all was written.
    uint32_t information;
};

// Only board 0 is present. Rows with two faults fix the order of the checks: the status must be
// that of the check that comes first. The command checks both lengths before the index, but board
// information checks the index between input and output length, so an absent board with a 12-byte
// output gives 0xE0001203 and not 0xE0001202. Only the low 16 bits are the index: 0x10000 means
// board 0, while 0x10001 means the absent board 1. A command with 4 to 7 output bytes still
// succeeds and returns just the first 4.
const CheckRow kCheckRows[] = {
    {"version short output", CTL_GET_VERSION, 0, 3, 0, 0xE0000001, 0},
    {"version", CTL_GET_VERSION, 0, 4, 0, STATUS_SUCCESS, 4},
    {"version large output", CTL_GET_VERSION, 0, 4096, 0, STATUS_SUCCESS, 4},

    {"list short output", CTL_GET_BOARD_LIST, 0, 15, 0, 0xE0000101, 0},
    {"list", CTL_GET_BOARD_LIST, 0, 16, 0, STATUS_SUCCESS, 16},
    {"list large output", CTL_GET_BOARD_LIST, 16, 4096, 0, STATUS_SUCCESS, 16},

    {"base short input", CTL_GET_BASE, 3, 4, 0, 0xE0000400, 0},
    {"base short output", CTL_GET_BASE, 4, 3, 0, 0xE0000400, 0},
    {"base length before index", CTL_GET_BASE, 3, 3, 4, 0xE0000400, 0},
    {"base index 4", CTL_GET_BASE, 4, 4, 4, 0xE0000401, 0},
    {"base index 0xFFFF", CTL_GET_BASE, 4, 4, 0xFFFF, 0xE0000401, 0},
    {"base absent board", CTL_GET_BASE, 4, 4, 1, 0xE0000402, 0},
    {"base", CTL_GET_BASE, 4, 4, 0, STATUS_SUCCESS, 4},
    {"base 7-byte input", CTL_GET_BASE, 7, 4, 0, STATUS_SUCCESS, 4},
    {"base selector 0", CTL_GET_BASE, 8, 8, 0, STATUS_SUCCESS, 4},
    {"base index 0x10000", CTL_GET_BASE, 8, 4, 0x10000, STATUS_SUCCESS, 4},

    {"irq short input", CTL_GET_IRQ_INFO, 3, 24, 0, 0xE0000600, 0},
    {"irq short output", CTL_GET_IRQ_INFO, 4, 23, 0, 0xE0000600, 0},
    {"irq length before index", CTL_GET_IRQ_INFO, 3, 0, 4, 0xE0000600, 0},
    {"irq index 4", CTL_GET_IRQ_INFO, 4, 24, 4, 0xE0000601, 0},
    {"irq absent board", CTL_GET_IRQ_INFO, 4, 24, 1, 0xE0000402, 0},
    {"irq", CTL_GET_IRQ_INFO, 4, 24, 0, STATUS_SUCCESS, 24},
    {"irq large output", CTL_GET_IRQ_INFO, 4, 4096, 0, STATUS_SUCCESS, 24},
    {"irq index 0x10000", CTL_GET_IRQ_INFO, 4, 24, 0x10000, STATUS_SUCCESS, 24},

    {"command short input", CTL_COMMAND, 7, 8, 0, 0xE0000C01, 0},
    {"command input before output", CTL_COMMAND, 7, 0, 4, 0xE0000C01, 0},
    {"command short output", CTL_COMMAND, 8, 3, 0, 0xE0000C02, 0},
    {"command output before index", CTL_COMMAND, 8, 3, 4, 0xE0000C02, 0},
    {"command index 4", CTL_COMMAND, 8, 4, 4, 0xE0000C03, 0},
    {"command absent board", CTL_COMMAND, 8, 4, 1, 0xE0000C03, 0},
    {"command index 0xFFFF", CTL_COMMAND, 12, 8, 0xFFFF, 0xE0000C03, 0},
    {"command 4-byte output", CTL_COMMAND, 8, 4, 0, STATUS_SUCCESS, 4},
    {"command 7-byte output", CTL_COMMAND, 8, 7, 0, STATUS_SUCCESS, 4},
    {"command", CTL_COMMAND, 8, 8, 0, STATUS_SUCCESS, 8},
    {"command with data", CTL_COMMAND, 12, 8, 0, STATUS_SUCCESS, 8},
    {"command large output", CTL_COMMAND, 12, 4096, 0, STATUS_SUCCESS, 8},
    {"command index 0x10000", CTL_COMMAND, 12, 8, 0x10000, STATUS_SUCCESS, 8},
    {"command index 0x10001", CTL_COMMAND, 12, 8, 0x10001, 0xE0000C03, 0},

    {"set data short input", CTL_SET_DATA, 7, 0, 0, 0xE0000D01, 0},
    {"set data input before index", CTL_SET_DATA, 7, 0, 4, 0xE0000D01, 0},
    {"set data index 4", CTL_SET_DATA, 8, 0, 4, 0xE0000D03, 0},
    {"set data absent board", CTL_SET_DATA, 8, 0, 1, 0xE0000D03, 0},
    {"set data", CTL_SET_DATA, 8, 0, 0, STATUS_SUCCESS, 0},
    {"set data with output", CTL_SET_DATA, 8, 16, 0, STATUS_SUCCESS, 0},
    {"set data index 0x10000", CTL_SET_DATA, 8, 0, 0x10000, STATUS_SUCCESS, 0},

    {"info short input", CTL_GET_BOARD_INFO, 3, 16, 0, 0xE0001201, 0},
    {"info input before index", CTL_GET_BOARD_INFO, 3, 0, 4, 0xE0001201, 0},
    {"info index 4", CTL_GET_BOARD_INFO, 4, 0, 4, 0xE0001203, 0},
    {"info index before output", CTL_GET_BOARD_INFO, 4, 12, 1, 0xE0001203, 0},
    {"info 12-byte output", CTL_GET_BOARD_INFO, 4, 12, 0, 0xE0001202, 0},
    {"info 15-byte output", CTL_GET_BOARD_INFO, 4, 15, 0, 0xE0001202, 0},
    {"info", CTL_GET_BOARD_INFO, 4, 16, 0, STATUS_SUCCESS, 16},
    {"info index 0x10000", CTL_GET_BOARD_INFO, 4, 16, 0x10000, STATUS_SUCCESS, 16},
};

TEST_F(DeviceControlTest, ChecksStatusesAndByteCounts) {
    for (const CheckRow& row : kCheckRows) {
        SCOPED_TRACE(row.what);
        // The same three words serve each row; handlers that take less input are told so through
        // inLen.
        const Reply r = Send(row.code, Words({row.board, 0, 0}), row.inLen, row.outLen);
        EXPECT_EQ(r.status, row.status) << std::hex << r.status;
        EXPECT_EQ(r.information, row.information);
        // Nothing past the reply is written, and a failure writes nothing at all.
        EXPECT_TRUE(r.UntouchedFrom(r.information));
    }
}

TEST_F(DeviceControlTest, VersionReply) {
    const Reply r = Send(CTL_GET_VERSION, {}, 0, 4);
    EXPECT_EQ(r.U32(0), 0x00010000u);
}

TEST_F(DeviceControlTest, BoardListWithOneBoard) {
    const Reply r = Send(CTL_GET_BOARD_LIST, {}, 0, 16);
    EXPECT_EQ(r.U32(0), 1u);
    // One bit per board, so one board gives 1 and four boards give 0xF.
    EXPECT_EQ(r.U32(4), 1u);
    EXPECT_EQ(r.U16(8), 0x0101);
    // The 16-bit entries of the three absent boards, bytes 10 to 15, must be written as zero and
    // not left as they were.
    EXPECT_EQ(std::vector<uint8_t>(r.buffer.begin() + 10, r.buffer.end()), std::vector<uint8_t>(6, 0));
}

TEST_F(DeviceControlFourBoardsTest, BoardListWithFourBoards) {
    const Reply r = Send(CTL_GET_BOARD_LIST, {}, 0, 16);
    EXPECT_EQ(r.U32(0), 4u);
    EXPECT_EQ(r.U32(4), 0xFu);
    // Board n has its entry at 8 + 2n. The same number appears at offset 6 of the board
    // information, 0x0104 for board 3.
    for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(r.U16(8 + 2 * n), 0x0101 + n);
}

TEST_F(DeviceControlFourBoardsTest, BaseBySelector) {
    // Board 2's LCR range was refused at load: its accepted base is 0.
    dev.table.state[2].BaseLCR = 0;
    struct Row {
        uint16_t board;
        std::vector<uint8_t> input;
        uint32_t inLen;
        uint32_t information;
        uint32_t base;
    };
    // Selector 0 gives the ADR base and 1 the LCR base. Another selector succeeds with no bytes,
    // unlike a refused base, which returns four bytes of 0. The value 0x100 shows that the whole
    // selector is compared: cut to eight bits it would be 0 and return the ADR base.
    const Row rows[] = {
        {3, Words({3, 0}), 8, 4, AdrBaseOf(3)},
        {3, Words({3, 1}), 8, 4, LcrBaseOf(3)},
        {3, Words({3, 1}), 4, 4, AdrBaseOf(3)},  // a 4-byte input means selector 0
        {2, Words({2, 1}), 8, 4, 0},
        {1, Words({1, 2}), 8, 0, 0},
        {1, Words({1, 0x100}), 8, 0, 0},
    };
    for (const Row& row : rows) {
        // An 8-byte output keeps the selector's bytes in the buffer even for a 4-byte input.
        const Reply r = Send(CTL_GET_BASE, row.input, row.inLen, 8);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        // Stops the test on a wrong byte count, because the next check picks its branch by that
        // count.
        ASSERT_EQ(r.information, row.information);
        if (row.information != 0) EXPECT_EQ(r.U32(0), row.base);
        else EXPECT_TRUE(r.UntouchedFrom(0));
    }
}

TEST_F(DeviceControlFourBoardsTest, IrqInfoReply) {
    // Set by hand so that the reply can be traced back to this field of the record.
    dev.table.record[2].irqLine = 0x7F;
    const Reply r = Send(CTL_GET_IRQ_INFO, Words({2}), 4, 24);
    ASSERT_EQ(r.information, 24u);
    EXPECT_EQ(r.U32(0), 0x7Fu);
    // The five words at offsets 4 to 16 stay zero; only the line number before them and the ADR
    // base after them carry data.
    for (size_t offset = 4; offset < 20; offset += 4) EXPECT_EQ(r.U32(offset), 0u) << offset;
    EXPECT_EQ(r.U32(20), AdrBaseOf(2));
}

TEST_F(DeviceControlFourBoardsTest, BoardInfoComesFromTheRecord) {
    // A board whose LCR range is unaligned: counted as present, its accepted base
    // is 0, and the information reply still shows the base as translated.
    dev.table.record[3].BaseLCR = 0xD608;
    // Record and accepted state now disagree, so a reply of 0xD608 can only have come from the
    // record.
    dev.table.state[3].BaseLCR = 0;
    dev.table.record[3].revisionId = 0x0203;
    const Reply r = Send(CTL_GET_BOARD_INFO, Words({3}), 4, 16);
    ASSERT_EQ(r.information, 16u);
    // The reply starts with four 16-bit fields, the board index first and the revision id at
    // offset 4, followed by the two 32-bit bases at 8 and 12.
    EXPECT_EQ(r.U16(0), 3);
    EXPECT_EQ(r.U16(2), 11);
    EXPECT_EQ(r.U16(4), 0x0203);
    EXPECT_EQ(r.U16(6), 0x0104);
    EXPECT_EQ(r.U32(8), AdrBaseOf(3));
    EXPECT_EQ(r.U32(12), 0xD608u);
}

TEST_F(DeviceControlTest, CommandWithEightByteInputCarriesDataZero) {
    // The counter is given a nonzero value first, so that 0 at the end shows the second load ran
    // with data 0 and was not simply ignored.
    ASSERT_EQ(Command(0, cmd::kEncLoad, 5, 0x123456).status, STATUS_SUCCESS);
    // Bytes 8..11 of the system buffer hold stale content, not input.
    const Reply load = Send(CTL_COMMAND, Words({0, cmd::MakeCommandWord(cmd::kEncLoad, 5), 0xABCDEF}), 8, 16);
    ASSERT_EQ(load.status, STATUS_SUCCESS);
    EXPECT_EQ(board().EncoderCount(5), 0u);
}

TEST_F(DeviceControlTest, CommandReplyCarriesResultSlotAfterTheCommand) {
    // The slot has to come back in the first word of the reply; the second word stays 0.
    ASSERT_EQ(Command(0, cmd::kEncLoad, 7, 0x00C0FFEE).status, STATUS_SUCCESS);
    const Reply read = Command(0, cmd::kEncRead, 7);
    EXPECT_EQ(read.status, STATUS_SUCCESS);
    EXPECT_EQ(read.U32(0), 0xC0FFEEu);
    EXPECT_EQ(read.U32(4), 0u);
    // A command without a result repeats the previous one.
    const Reply keep = Command(0, cmd::kEncStop, 7);
    EXPECT_EQ(keep.U32(0), 0xC0FFEEu);
    // A reset clears it.
    EXPECT_EQ(Command(0, cmd::kBoardReset, 0).U32(0), 0u);
}

// Command cannot set these halves, so the words are built here. With 0xFFFF in both upper halves
// the request must still mean board 0 and a load of counter 1.
TEST_F(DeviceControlTest, CommandIgnoresTheUnreadHalves) {
    // The halves at offsets 2 and 6 are not part of the index or the command word.
    std::vector<uint8_t> input = Words({0xFFFF0000, 0xFFFF0000u | cmd::MakeCommandWord(cmd::kEncLoad, 1), 0x654321});
    ASSERT_EQ(Send(CTL_COMMAND, input, 12, 8).status, STATUS_SUCCESS);
    EXPECT_EQ(board().EncoderCount(1), 0x654321u);
}

TEST_F(DeviceControlTest, RefusedCommandReturnsNoOutput) {
    // The load and the read put 0x77 in the result slot, which the first two rows must leave
    // unchanged.
    ASSERT_EQ(Command(0, cmd::kEncLoad, 0, 0x77).status, STATUS_SUCCESS);
    ASSERT_EQ(Command(0, cmd::kEncRead, 0).U32(0), 0x77u);
    struct Row {
        const char* what;
        uint8_t code;
        uint8_t channel;
        uint32_t resultAfter;  // what the next reply repeats
    };
    // The time-out comes last because it is the one refusal here that changes the slot; an earlier
    // place would spoil the 0x77 expected by the other rows.
    const Row rows[] = {
        {"code without a function", 0x11, 0, 0x77},
        {"A/D all channels", cmd::kAdConvert, 0xFF, 0x77},
        {"A/D time-out", cmd::kAdConvert, 0, cmd::kAdTimeout},
    };
    // Without this the conversion on channel 0 could complete, and the last row would not be
    // refused.
    board().SetAdPolls(0, std::nullopt);  // unit 0 never completes
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Reply r = Command(0, row.code, row.channel);
        EXPECT_EQ(r.status, 0xE0000C10u);
        EXPECT_EQ(r.information, 0u);
        EXPECT_TRUE(r.UntouchedFrom(0));
        // A refused reply has no bytes, so the slot is read through command word 0, which is
        // accepted and repeats the slot without changing it.
        EXPECT_EQ(Command(0, 0x00, 0).U32(0), row.resultAfter);
    }
}

TEST_F(DeviceControlTest, CommandOnBoardWithRefusedBaseIsRefused) {
    // A base of 0 marks the range as refused. The board still counts as present, so the answer is
    // the refused-command status 0xE0000C10 and not the bad-board status 0xE0000C03, and no
    // register is touched.
    dev.table.state[0].BaseAdr = 0;
    StartTrace();
    EXPECT_EQ(Command(0, cmd::kEncRead, 0).status, 0xE0000C10u);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(DeviceControlTest, CreateAndCloseSucceedWithoutOutput) {
    DeviceRequest request;
    // Both fields start with values that cannot pass the checks, so the handler has to set them
    // itself.
    request.status = 0x12345678;
    request.information = 99;
    DispatchCreateClose(dev, request);
    EXPECT_EQ(request.status, STATUS_SUCCESS);
    EXPECT_EQ(request.information, 0u);
}

}  // namespace
}  // namespace ktmox::test

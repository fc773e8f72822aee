// The native library's logic against an in-process driver: how each operation is
// checked and encoded, which cause each failure gives, the board table across
// reconnects, and command lists with their local refusals.
#include <cstring>
#include <set>
#include <string>

#include "CommandCodes.h"
#include "NativeFixture.h"

namespace ktmox::native::test {
namespace {

// Calls the library on a handle whose channel runs the driver in the same process, then compares
// results, entry fields and the requests the channel recorded. A call is checked locally first,
// then encoded and sent, and the simulated boards answer it. The tests share the fixture's boards,
// channel and dev, and boards are placed before the handle opens unless a reconnect is being
// tested. Sent and SentCommands hand over the record and empty it, so each comparison covers just
// the calls since the last one. Tables of cases drive the encoding, refusal and failure tests.
constexpr uint32_t kAll = cmd::kAllChannelsByte;

struct EncodeCase {
    int32_t op, channel, value;
    // The high byte of the word is the function and the low byte the channel, so setting PIO bit
    // 63 gives 0x523F. Signed D/A values go out offset by 2048: KTMOX_AD_MIN becomes 0, 0 becomes
    // 2048 and KTMOX_AD_MAX becomes 4095. Switches are reduced to 0 or 1, which is why the edge
    // value -5 is sent as 1.
    uint32_t commandWord, data;
};

// Every operation once, the all-channel byte and the ends of each value range.
const EncodeCase kEncodeCases[] = {
    {KTMOX_OP_AD_READ, 3, 0, 0x1003, 0},
    {KTMOX_OP_AD_READ_RAW, 15, 0, 0x100F, 0},
    {KTMOX_OP_DA_WRITE, 2, KTMOX_AD_MIN, 0x2002, 0},
    {KTMOX_OP_DA_WRITE, 2, KTMOX_AD_MAX, 0x2002, 4095},
    {KTMOX_OP_DA_WRITE, KTMOX_ALL, 0, 0x2000 | kAll, 2048},
    {KTMOX_OP_DA_WRITE_RAW, 15, KTMOX_CODE_MAX, 0x200F, 4095},
    {KTMOX_OP_DA_READ_BACK, 1, 0, 0x2701, 0},
    {KTMOX_OP_DA_READ_BACK_RAW, 0, 0, 0x2700, 0},
    {KTMOX_OP_ENC_START, KTMOX_ALL, 0, 0x4000 | kAll, 0},
    {KTMOX_OP_ENC_STOP, 5, 0, 0x4105, 0},
    {KTMOX_OP_ENC_CLEAR, KTMOX_ALL, 0, 0x4400 | kAll, 0},
    {KTMOX_OP_ENC_READ, 15, 0, 0x430F, 0},
    {KTMOX_OP_ENC_LOAD, 4, KTMOX_ENC_MAX, 0x4704, 0xFFFFFF},
    {KTMOX_OP_ENC_MODE, KTMOX_ALL, 3, 0x4200 | kAll, 3},
    {KTMOX_OP_ENC_ZPHASE, 2, 7, 0x4502, 1},
    {KTMOX_OP_ENC_ZPOLE, 0, 0, 0x4600, 0},
    {KTMOX_OP_PIO_READ, 3, 0, 0x5003, 0},
    {KTMOX_OP_PIO_WRITE, KTMOX_ALL, 0xABCD, 0x5100 | kAll, 0xABCD},
    {KTMOX_OP_PIO_SET, 63, 0, 0x523F, 0},
    {KTMOX_OP_PIO_CLEAR, KTMOX_ALL, 0, 0x5300 | kAll, 0},
    {KTMOX_OP_PWM_START, 0, 0, 0x3000, 0},
    {KTMOX_OP_PWM_STOP, KTMOX_ALL, 0, 0x3100 | kAll, 0},
    {KTMOX_OP_PWM_CLOCK, 3, 255, 0x3203, 255},
    {KTMOX_OP_PWM_DUTY, KTMOX_ALL, 0x40, 0x3300 | kAll, 0x40},
    {KTMOX_OP_INT_ENABLE, 3, 0, 0x6003, 0},
    {KTMOX_OP_INT_DISABLE, KTMOX_ALL, 0, 0x6100 | kAll, 0},
    {KTMOX_OP_INT_EDGE, 2, -5, 0x6202, 1},
    {KTMOX_OP_INT_POLARITY, KTMOX_ALL, 0, 0x6400 | kAll, 0},
    {KTMOX_OP_BOARD_REVISION, 0, 0, 0x0F00, 0},
    {KTMOX_OP_BOARD_RESET, 0, 0, 0xFF00, 0},
    {KTMOX_OP_COMMAND, 0x1234, -1, 0x1234, 0xFFFFFFFF},
};

// Boards 0 and 2 are present and the commands go to board 2, so mixing up a board's index with its
// position among the present boards would show. Each case is sent twice, as a direct call and as a
// list of one entry, and both must look the same.
TEST_F(NativeTest, EachOperationSendsItsCommandWordAndData) {
    Open({0, 2});
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE("op " + std::to_string(c.op) + " channel " + std::to_string(c.channel));
        const int error = RunOperation(dev, 2, c.op, c.channel, c.value, nullptr);
        // The raw command 0x12 has no function; the interpreter refuses it.
        EXPECT_EQ(error, c.op == KTMOX_OP_COMMAND ? KTMOX_E_REFUSED : KTMOX_SUCCESS) << ktmox_strerror(error);
        EXPECT_EQ(SentCommands(), (std::vector<SentCommand>{{2, c.commandWord, c.data}}));
        // The same entry in a list goes on the wire alike.
        ktmox_entry entry{};
        ASSERT_EQ(ktmox_entry_set(&entry, 2, c.op, c.channel, c.value), KTMOX_SUCCESS);
        // A freshly set entry carries this mark until a run gives it a result.
        EXPECT_EQ(entry.error, KTMOX_E_NOT_RUN);
        // The return value is left aside because the raw command is refused here as well; what
        // counts is the recorded request.
        ktmox_list_run(dev, &entry, 1);
        EXPECT_EQ(SentCommands(), (std::vector<SentCommand>{{2, c.commandWord, c.data}}));
    }
}

// Rows such as board 4, channel 16 or PIO value 0x10000 sit one step past the last accepted value.
// The accepted ends, such as KTMOX_ENC_MAX, are among the encoding cases, so the two tables
// together pin the limits from both sides.
struct BadCase {
    int32_t board, op, channel, value;
};

const BadCase kBadCases[] = {
    {-1, KTMOX_OP_AD_READ, 0, 0},
    {4, KTMOX_OP_AD_READ, 0, 0},
    {0, 0, 0, 0},
    {0, KTMOX_OP_COMMAND + 1, 0, 0},
    {0, KTMOX_OP_AD_READ, 16, 0},
    {0, KTMOX_OP_AD_READ, KTMOX_ALL, 0},  // one conversion at a time
    {0, KTMOX_OP_AD_READ, -2, 0},
    {0, KTMOX_OP_AD_READ, 0, 1},          // takes no value
    {0, KTMOX_OP_DA_WRITE, 0, KTMOX_AD_MAX + 1},
    {0, KTMOX_OP_DA_WRITE, 0, KTMOX_AD_MIN - 1},
    {0, KTMOX_OP_DA_WRITE, 16, 0},
    {0, KTMOX_OP_DA_WRITE_RAW, 0, -1},
    {0, KTMOX_OP_DA_WRITE_RAW, 0, KTMOX_CODE_MAX + 1},
    {0, KTMOX_OP_DA_READ_BACK, KTMOX_ALL, 0},
    {0, KTMOX_OP_ENC_READ, KTMOX_ALL, 0},
    {0, KTMOX_OP_ENC_READ, 16, 0},
    {0, KTMOX_OP_ENC_LOAD, 0, KTMOX_ENC_MAX + 1},
    {0, KTMOX_OP_ENC_LOAD, 0, -1},
    {0, KTMOX_OP_ENC_MODE, 0, 4},
    {0, KTMOX_OP_ENC_START, 17, 0},
    {0, KTMOX_OP_ENC_ZPOLE, 1, 0},
    {0, KTMOX_OP_PIO_READ, 4, 0},
    {0, KTMOX_OP_PIO_READ, KTMOX_ALL, 0},
    {0, KTMOX_OP_PIO_WRITE, 0, 0x10000},
    {0, KTMOX_OP_PIO_SET, 64, 0},
    {0, KTMOX_OP_PWM_CLOCK, 0, 256},
    {0, KTMOX_OP_PWM_DUTY, 0, -1},
    {0, KTMOX_OP_PWM_START, 16, 0},
    {0, KTMOX_OP_INT_ENABLE, 4, 0},
    {0, KTMOX_OP_BOARD_REVISION, 1, 0},
    {0, KTMOX_OP_BOARD_RESET, KTMOX_ALL, 0},
    {0, KTMOX_OP_COMMAND, 0x10000, 0},
    {0, KTMOX_OP_COMMAND, -1, 0},
};

// Each bad case goes through the three ways in: the direct call, ktmox_entry_set and a list run.
// The record is looked at once after the loop, so a request sent by any case would show there.
TEST_F(NativeTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    Open({0});
    for (const BadCase& c : kBadCases) {
        SCOPED_TRACE("board " + std::to_string(c.board) + " op " + std::to_string(c.op) + " channel " +
                     std::to_string(c.channel) + " value " + std::to_string(c.value));
        EXPECT_EQ(RunOperation(dev, c.board, c.op, c.channel, c.value, nullptr), KTMOX_E_BAD_ARGUMENT);
        ktmox_entry entry{};
        // Results run from 0 downwards, so 77 can't come from the library, and finding it again
        // shows the entry was not touched.
        entry.error = 77;
        EXPECT_EQ(ktmox_entry_set(&entry, c.board, c.op, c.channel, c.value), KTMOX_E_BAD_ARGUMENT);
        EXPECT_EQ(entry.error, 77) << "a refused entry is left as it was";
        // Filling the fields by hand goes round the check in ktmox_entry_set, so the list run has
        // to find the fault itself and write it into the entry.
        entry = {c.board, c.op, c.channel, c.value, 0, 0, 0, 0};
        EXPECT_EQ(ktmox_list_run(dev, &entry, 1), KTMOX_E_BAD_ARGUMENT);
        EXPECT_EQ(entry.error, KTMOX_E_BAD_ARGUMENT);
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(NativeTest, NullPointersAndBadCallArgumentsSendNothing) {
    Open({0});
    int32_t value = 0;
    uint32_t word = 0;
    ktmox_board info{};
    EXPECT_EQ(ktmox_ad_read(dev, 0, 0, nullptr), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_enc_read(dev, 0, 0, nullptr), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_ad_read(nullptr, 0, 0, &value), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_da_write(nullptr, 0, 0, 0), KTMOX_E_BAD_ARGUMENT);
    // Function and channel are one byte each in the command word, so 0x100 is the first value that
    // does not fit. The next line does the same for the channel.
    EXPECT_EQ(ktmox_command(dev, 0, 0x100, 0, 0, &word), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_command(dev, 0, 0x10, 0x100, 0, &word), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_driver_version(dev, nullptr), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_board_info(dev, 0, nullptr), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_board_info(dev, 4, &info), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_boards(nullptr, nullptr, nullptr), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_entry_set(nullptr, 0, KTMOX_OP_AD_READ, 0, 0), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_entry_value(nullptr, &value), KTMOX_E_BAD_ARGUMENT);
    uint32_t enc[16];
    int32_t ad[16];
    int32_t da[16] = {};
    // One bad value in the tenth place refuses the whole frame. The nine good values before it
    // must not reach the board.
    da[9] = KTMOX_AD_MAX + 1;
    EXPECT_EQ(ktmox_servo_frame(dev, 0, da, enc, ad), KTMOX_E_BAD_ARGUMENT);
    // A null D/A array by itself is allowed and means no writes; the missing encoder output is
    // what makes this call bad.
    EXPECT_EQ(ktmox_servo_frame(dev, 0, nullptr, nullptr, ad), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_servo_frame(dev, 4, nullptr, enc, ad), KTMOX_E_BAD_ARGUMENT);
    EXPECT_TRUE(Sent().empty());
    ktmox_close(nullptr);
}

// The values given to Place for board 1 must come back through ktmox_board_info. Opening the
// handle has already read the table, so these queries add no request of their own.
TEST_F(NativeTest, BoardTableComesFromTheDriver) {
    boards.Place(1, {}, 0x0777, 9, 3);
    Open({0});
    int32_t count = 0;
    uint32_t mask = 0;
    ASSERT_EQ(ktmox_boards(dev, &count, &mask), KTMOX_SUCCESS);
    EXPECT_EQ(count, 2);
    // Bit n stands for board n, so boards 0 and 1 give 1 + 2 = 3.
    EXPECT_EQ(mask, 3u);
    ktmox_board b{};
    ASSERT_EQ(ktmox_board_info(dev, 1, &b), KTMOX_SUCCESS);
    EXPECT_EQ(b.index, 1);
    EXPECT_EQ(b.number, 1);
    EXPECT_EQ(b.irq, 9);
    EXPECT_EQ(b.revision, 3);
    EXPECT_EQ(b.subsystem_id, 0x0777);
    EXPECT_EQ(b.vendor_id, 0x136C);
    EXPECT_EQ(b.device_id, 0xC0C0);
    EXPECT_EQ(b.subsystem_vendor_id, 0x544B);
    EXPECT_EQ(b.bus, KTMOX_NOT_REPORTED);
    EXPECT_EQ(b.slot, KTMOX_NOT_REPORTED);
    EXPECT_EQ(b.base_adr, lib::test::SimulatedBoards::AdrBaseOf(1));
    EXPECT_EQ(b.base_lcr, lib::test::SimulatedBoards::LcrBaseOf(1));
    EXPECT_EQ(b.usable, 1);
    // Index 2 is in range but empty, which is a different cause from index 4, refused as a bad
    // argument.
    EXPECT_EQ(ktmox_board_info(dev, 2, &b), KTMOX_E_BOARD_ABSENT);
    EXPECT_TRUE(Sent().empty()) << "the table is answered from the handle";
    uint32_t version = 0;
    ASSERT_EQ(ktmox_driver_version(dev, &version), KTMOX_SUCCESS);
    EXPECT_EQ(version, kInterfaceVersion);
}

// One absent board stops the whole list before sending. The entry at fault gets the cause, while
// its neighbours stay marked as not run, although their boards are present.
TEST_F(NativeTest, AbsentBoardIsRefusedLocally) {
    Open({0, 1});
    EXPECT_EQ(ktmox_enc_start(dev, 3, 0), KTMOX_E_BOARD_ABSENT);
    ktmox_entry list[3];
    ktmox_entry_set(&list[0], 0, KTMOX_OP_ENC_START, 0, 0);
    ktmox_entry_set(&list[1], 3, KTMOX_OP_ENC_START, 0, 0);
    ktmox_entry_set(&list[2], 1, KTMOX_OP_ENC_START, 0, 0);
    EXPECT_EQ(ktmox_list_run(dev, list, 3), KTMOX_E_BOARD_ABSENT);
    EXPECT_EQ(list[0].error, KTMOX_E_NOT_RUN);
    EXPECT_EQ(list[1].error, KTMOX_E_BOARD_ABSENT);
    EXPECT_EQ(list[2].error, KTMOX_E_NOT_RUN);
    EXPECT_EQ(ktmox_entry_value(&list[0], nullptr), KTMOX_E_NOT_RUN);
    EXPECT_TRUE(Sent().empty());
}

// The driver refuses a conversion that does not finish, and the library reports that refusal as a
// time-out when the function is the conversion and the channel is one the board serves. Other
// refusals keep KTMOX_E_REFUSED.
TEST_F(NativeTest, RefusedConversionOnAServedChannelIsATimeout) {
    sim::SimBoardConfig stuck;
    stuck.adPolls = {std::nullopt, std::nullopt};
    Open({0}, stuck);
    int32_t value = 99;
    EXPECT_EQ(ktmox_ad_read(dev, 0, 8, &value), KTMOX_E_AD_TIMEOUT);
    EXPECT_EQ(value, 99) << "no output on failure";
    uint32_t result = 0;
    // A raw command may name channel 16, which ktmox_ad_read does not accept. It still counts as
    // served, while 17 on the next line does not.
    EXPECT_EQ(ktmox_command(dev, 0, cmd::kAdConvert, 16, 0, &result), KTMOX_E_AD_TIMEOUT);
    EXPECT_EQ(ktmox_command(dev, 0, cmd::kAdConvert, 17, 0, &result), KTMOX_E_REFUSED);
    EXPECT_EQ(ktmox_command(dev, 0, 0x11, 0, 0, &result), KTMOX_E_REFUSED);
    EXPECT_EQ(ktmox_da_write(dev, 0, 0, 5), KTMOX_SUCCESS) << "the rest of the board works";
}

// The handle is opened by hand here because the board's state has to change after the board is
// placed and before the table is read.
TEST_F(NativeTest, BoardWithARefusedWindowRefusesEveryCommand) {
    boards.Place(0);
    boards.Context().table.state[0].BaseLCR = 0;  // as the load leaves a misaligned window
    auto owned = std::make_unique<InProcessChannel>(boards.Context());
    // The plain pointer is taken before the move, since owned is empty afterwards and the handle
    // owns the channel.
    channel = owned.get();
    ASSERT_EQ(OpenDevice(std::move(owned), &dev), KTMOX_SUCCESS);
    ktmox_board b{};
    ASSERT_EQ(ktmox_board_info(dev, 0, &b), KTMOX_SUCCESS);
    EXPECT_EQ(b.usable, 0);
    int32_t value = 0;
    // The refusal comes from the unusable board, so it must not be turned into the time-out that a
    // stuck conversion gives.
    EXPECT_EQ(ktmox_ad_read(dev, 0, 0, &value), KTMOX_E_REFUSED) << "not a conversion time-out";
    EXPECT_EQ(ktmox_enc_start(dev, 0, 0), KTMOX_E_REFUSED);
}

// Pairs what the channel reports with the result the caller must see.
struct FailureCase {
    Failure failure;
    int error;
};
const FailureCase kFailures[] = {
    {Failure::NoHost, KTMOX_E_NO_HOST},
    {Failure::AccessDenied, KTMOX_E_ACCESS_DENIED},
    {Failure::TimedOut, KTMOX_E_TIMEOUT},
    {Failure::ConnectionLost, KTMOX_E_CONNECTION_LOST},
    {Failure::NoMemory, KTMOX_E_NO_MEMORY},
    {Failure::BadReply, KTMOX_E_PROTOCOL},
    {Failure::BadRequest, KTMOX_E_BAD_ARGUMENT},
};

// Each cause is provoked in three places: the send of a single call, the send of a list and the
// connect after a drop. A failed connect leaves the handle unconnected but usable, so the next
// round starts by connecting again.
TEST_F(NativeTest, EachFailureNamesItsCause) {
    Open({0});
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(ktmox_strerror(c.error));
        channel->FailSends({c.failure});
        EXPECT_EQ(ktmox_pwm_start(dev, 0, 1), c.error);
        ktmox_entry entries[2];
        ktmox_entry_set(&entries[0], 0, KTMOX_OP_PWM_STOP, 1, 0);
        ktmox_entry_set(&entries[1], 0, KTMOX_OP_ENC_READ, 1, 0);
        // The single call above used up the failure set before it, so the list needs one of its
        // own.
        channel->FailSends({c.failure});
        EXPECT_EQ(ktmox_list_run(dev, entries, 2), c.error);
        // With no reply there is no result for either entry, so both take the cause of the failed
        // request.
        EXPECT_EQ(entries[0].error, c.error);
        EXPECT_EQ(entries[1].error, c.error);
        // Dropping the connection makes the next call connect first, and that is where the failure
        // set on the following line strikes.
        channel->Drop();
        channel->FailConnects({c.failure});
        EXPECT_EQ(ktmox_pwm_start(dev, 0, 1), c.error);
    }
    EXPECT_EQ(ktmox_pwm_start(dev, 0, 1), KTMOX_SUCCESS) << "and the next call reconnects";
}

TEST_F(NativeTest, OpenFailsWithTheCauseAndNoHandle) {
    for (const FailureCase& c : kFailures) {
        auto owned = std::make_unique<InProcessChannel>(boards.Context());
        owned->FailConnects({c.failure});
        // Filled with a non-null value, its own address, so that finding null afterwards proves
        // that the failed open cleared it.
        ktmox_dev* opened = reinterpret_cast<ktmox_dev*>(&opened);
        EXPECT_EQ(OpenDevice(std::move(owned), &opened), c.error);
        EXPECT_EQ(opened, nullptr);
    }
    EXPECT_EQ(OpenDevice(std::make_unique<InProcessChannel>(boards.Context()), nullptr), KTMOX_E_BAD_ARGUMENT);
}

// Board 1 appears only after the drop, so the call to it can succeed only if the table is read
// again before the check for an absent board.
TEST_F(NativeTest, ANewConnectionReadsTheBoardTableAgain) {
    Open({0});
    channel->Drop();
    boards.Place(1);  // the host came back with another board
    EXPECT_EQ(ktmox_enc_start(dev, 1, 0), KTMOX_SUCCESS);
    const std::vector<SentRequest> sent = Sent();
    ASSERT_FALSE(sent.empty());
    // The table request must go out ahead of the command that caused the reconnect.
    EXPECT_EQ(sent.front().code, CTL_GET_BOARD_LIST);
    EXPECT_EQ(sent.back().code, CTL_COMMAND);
    int32_t count = 0;
    ktmox_boards(dev, &count, nullptr);
    EXPECT_EQ(count, 2);
    // A reconnect that cannot read the table leaves the call failed and tries again.
    channel->Drop();
    // This failure hits the table request of the reconnect. The half-made connection must not
    // count as ready, or the next call would work without a valid table.
    channel->FailSends({Failure::TimedOut});
    EXPECT_EQ(ktmox_enc_start(dev, 1, 0), KTMOX_E_TIMEOUT);
    EXPECT_EQ(ktmox_enc_start(dev, 1, 0), KTMOX_SUCCESS);
}

// Mixes two boards, writes, reads and one refused command in a single request. The refusal is
// returned for the list as a whole, yet the entries after it still run and keep their own results.
TEST_F(NativeTest, ListRunsEveryEntryInOneRequest) {
    Open({0, 1});
    ktmox_entry list[8];
    int n = 0;
    ktmox_entry_set(&list[n++], 0, KTMOX_OP_DA_WRITE, 4, -1000);
    ktmox_entry_set(&list[n++], 0, KTMOX_OP_AD_READ, 4, 0);
    ktmox_entry_set(&list[n++], 0, KTMOX_OP_COMMAND, 0x1100, 0);  // no such function: refused
    ktmox_entry_set(&list[n++], 1, KTMOX_OP_ENC_LOAD, 2, 0xABCDEF);
    ktmox_entry_set(&list[n++], 1, KTMOX_OP_ENC_READ, 2, 0);
    ktmox_entry_set(&list[n++], 0, KTMOX_OP_PIO_WRITE, 1, 0xBEEF);
    ktmox_entry_set(&list[n++], 0, KTMOX_OP_PIO_READ, 1, 0);
    ktmox_entry_set(&list[n++], 1, KTMOX_OP_DA_READ_BACK_RAW, 4, 0);
    EXPECT_EQ(ktmox_list_run(dev, list, n), KTMOX_E_REFUSED) << "the first failure";
    const std::vector<SentRequest> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CTL_COMMAND_LIST);
    // Writes give 0. The A/D read gives the -1000 just written, as the outputs loop back, and the
    // encoder and PIO reads give what the entry before each one stored. The last entry reads
    // channel 4 of board 1, untouched by the write to board 0, so it shows the raw mid-scale 2048.
    const int32_t expected[] = {0, -1000, 0, 0, 0xABCDEF, 0, 0xBEEF, 2048};
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        int32_t value = -7;
        if (i == 2) {
            EXPECT_EQ(list[i].error, KTMOX_E_REFUSED);
            EXPECT_EQ(list[i].status, STATUS_COMMAND_REFUSED);
            EXPECT_EQ(ktmox_entry_value(&list[i], &value), KTMOX_E_REFUSED);
            continue;
        }
        EXPECT_EQ(list[i].status, STATUS_SUCCESS);
        ASSERT_EQ(ktmox_entry_value(&list[i], &value), KTMOX_SUCCESS);
        EXPECT_EQ(value, expected[i]);
    }
    // All at once: the same values, 0 and the cause for the failed entry.
    int32_t values[8];
    int32_t errors[8];
    EXPECT_EQ(ktmox_list_values(list, n, values, errors), KTMOX_E_REFUSED);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errors[i], i == 2 ? KTMOX_E_REFUSED : KTMOX_SUCCESS);
        EXPECT_EQ(values[i], i == 2 ? 0 : expected[i]);
    }
    // The first two entries succeeded, so the refusal at index 2 lies outside this count. The
    // error array may be left out.
    EXPECT_EQ(ktmox_list_values(list, 2, values, nullptr), KTMOX_SUCCESS);
    EXPECT_EQ(ktmox_list_values(nullptr, 1, values, errors), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_list_values(list, 1, nullptr, errors), KTMOX_E_BAD_ARGUMENT);
}

// The limit is tested from both sides: KTMOX_LIST_MAX + 1 entries are refused without a request,
// and KTMOX_LIST_MAX entries go out in one.
TEST_F(NativeTest, ListCountsOutsideOneRequestAreRefusedLocally) {
    Open({0});
    std::vector<ktmox_entry> list(KTMOX_LIST_MAX + 1);
    for (ktmox_entry& e : list) ktmox_entry_set(&e, 0, KTMOX_OP_ENC_READ, 3, 0);
    EXPECT_EQ(ktmox_list_run(dev, list.data(), 0), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_list_run(dev, list.data(), KTMOX_LIST_MAX + 1), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(ktmox_list_run(dev, nullptr, 1), KTMOX_E_BAD_ARGUMENT);
    EXPECT_EQ(list[0].error, KTMOX_E_NOT_RUN) << "entries untouched";
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ktmox_list_run(dev, list.data(), KTMOX_LIST_MAX), KTMOX_SUCCESS);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(list[KTMOX_LIST_MAX - 1].error, KTMOX_SUCCESS);
}

// A frame reads the encoders, then the A/D channels, and writes the D/A channels last. Its A/D
// values therefore show the outputs as they stood before the frame.
TEST_F(NativeTest, ServoFrameReadsThenWritesInOneRequest) {
    Open({0});
    int32_t da[KTMOX_CHANNELS];
    // Gives each channel its own value, from -800 to 700, so swapped channels would show.
    for (int ch = 0; ch < KTMOX_CHANNELS; ++ch) da[ch] = ch * 100 - 800;
    for (int ch = 0; ch < KTMOX_CHANNELS; ++ch) ASSERT_EQ(ktmox_enc_load(dev, 0, ch, 1000 + ch), KTMOX_SUCCESS);
    // Empties the record of the 16 encoder loads, which would otherwise be counted with the frame.
    Sent();
    uint32_t enc[KTMOX_CHANNELS] = {};
    int32_t ad[KTMOX_CHANNELS] = {};
    ASSERT_EQ(ktmox_servo_frame(dev, 0, da, enc, ad), KTMOX_SUCCESS);
    const std::vector<SentCommand> frame = SentCommands();
    // Three groups of 16 commands: indexes 0 to 15 are encoder reads, 16 to 31 A/D reads and 32 to
    // 47 D/A writes. The last carries 700 + 2048 = 2748.
    ASSERT_EQ(frame.size(), 48u);
    EXPECT_EQ(frame[0].commandWord, 0x4300u);
    EXPECT_EQ(frame[16].commandWord, 0x1000u);
    EXPECT_EQ(frame[47], (SentCommand{0, 0x200F, static_cast<uint32_t>(da[15] + 2048)}));
    for (int ch = 0; ch < KTMOX_CHANNELS; ++ch) {
        EXPECT_EQ(enc[ch], 1000u + ch);
        EXPECT_EQ(ad[ch], 0) << "read before this frame's writes: the reset's mid-scale";
    }
    // Without D/A values the 16 writes drop out and 32 commands remain. The A/D values now show
    // what the previous frame wrote.
    ASSERT_EQ(ktmox_servo_frame(dev, 0, nullptr, enc, ad), KTMOX_SUCCESS);
    EXPECT_EQ(SentCommands().size(), 32u) << "no writes";
    for (int ch = 0; ch < KTMOX_CHANNELS; ++ch) EXPECT_EQ(ad[ch], da[ch]) << "D/A loops back to A/D";
}

// Walks the results from the lowest code up to 0. A set drops duplicates, so two codes with the
// same text would leave it too small.
TEST(NativeErrors, EveryResultHasItsOwnText) {
    std::set<std::string> texts;
    for (int error = KTMOX_E_WATCHDOG_BUSY; error <= KTMOX_SUCCESS; ++error) {
        const std::string text = ktmox_strerror(error);
        EXPECT_NE(text, "unknown error") << error;
        texts.insert(text);
    }
    // The codes are consecutive and end at 0, so a lowest code of -20 would mean 21 texts.
    EXPECT_EQ(texts.size(), static_cast<size_t>(1 - KTMOX_E_WATCHDOG_BUSY));
    EXPECT_STREQ(ktmox_strerror(KTMOX_E_WATCHDOG_BUSY - 1), "unknown error");
    EXPECT_STREQ(ktmox_strerror(1), "unknown error");
}

}  // namespace
}  // namespace ktmox::native::test

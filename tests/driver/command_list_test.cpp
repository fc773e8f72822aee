// CTL_COMMAND_LIST: a list runs its entries exactly as the same CTL_COMMANDs sent
// one by one (statuses, results, register trace, board state), a malformed list
// is refused as a whole before anything runs, and no result overwrites an entry
// that has yet to run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "DeviceRequestSupport.h"
#include "DriverFixture.h"

namespace ktmox::test {
namespace {

// Pins the number that callers send. Its low two bits are the transfer type, 0 here for buffered,
// which is why the malformed rows below can select the other types with | 1, | 2 and | 3.
static_assert(CTL_COMMAND_LIST == 0x00222400);

// The first four fields become the three 32-bit words of a list entry, code and channel sharing
// one; status is the expectation and is not sent.
struct Entry {
    uint32_t board;
    uint8_t code;
    uint8_t channel;
    uint32_t data;
    uint32_t status;  // what the entry completes with
};

// Builds the count followed by 12 bytes per entry, so two entries make 4 + 2 * 12 = 28 bytes. The
// count always matches the entries; tests that need a wrong one build the words by hand.
std::vector<uint8_t> ListInput(const std::vector<Entry>& entries) {
    std::vector<uint8_t> bytes = Words({static_cast<uint32_t>(entries.size())});
    for (const Entry& e : entries) {
        const std::vector<uint8_t> entry = Words({e.board, cmd::MakeCommandWord(e.code, e.channel), e.data});
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    return bytes;
}

// Order matters as well as content: the traces are compared position by position, and the first
// difference or a different length gives false without saying where.
bool SameTrace(const std::vector<sim::PortAccess>& a, const std::vector<sim::PortAccess>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].write != b[i].write || a[i].width != b[i].width || a[i].port != b[i].port ||
            a[i].value != b[i].value || a[i].outside != b[i].outside)
            return false;
    }
    return true;
}

// Compares what commands change: the result slot, the masks and the channel words. The accepted
// bases are left out. A PWM mismatch prints its channel number.
void ExpectSameState(const BoardState& a, const BoardState& b) {
    EXPECT_EQ(a.resultSlot, b.resultSlot);
    EXPECT_EQ(a.intEnableMask, b.intEnableMask);
    EXPECT_EQ(a.zPhaseMask, b.zPhaseMask);
    EXPECT_EQ(a.zPoleWord, b.zPoleWord);
    EXPECT_EQ(a.pwmEnableMask, b.pwmEnableMask);
    for (unsigned n = 0; n < 16; ++n) EXPECT_EQ(a.pwmWord[n], b.pwmWord[n]) << n;
}

class CommandListTest : public DriverFixture {
protected:
    // Board 0 works; board 1 is present but its LCR range was refused at load; board
    // 2's A/D unit 0 never completes; board 3 is absent. The twin is built the same.
    static void Shape(PlacedBoards& m) {
        // Has to come first, since the lines after it change the boards and table entries that it
        // sets up.
        m.SetUpBoards(3);
        m.dev.table.state[1].BaseLCR = 0;
        m.board(2).SetAdPolls(0, std::nullopt);
        for (auto& b : m.boards) b->SetEncoderFullRate(0);
    }
    // Both machines get the same shape, so a difference between their traces or states can only
    // come from how the commands were sent.
    void SetUp() override {
        Shape(*this);
        Shape(twin);
    }
    // The twin is a member and not a fixture, so no TearDown runs for it and its count of outside
    // accesses is checked here.
    void TearDown() override {
        DriverFixture::TearDown();
        EXPECT_EQ(twin.ports.OutsideCount(), 0u);
    }

    // The input length is always the exact one; only the output length is up to the caller.
    Reply SendList(const std::vector<Entry>& entries, uint32_t outLen) {
        const std::vector<uint8_t> input = ListInput(entries);
        return SendRequest(dev, CTL_COMMAND_LIST, input, static_cast<uint32_t>(input.size()), outLen);
    }

    PlacedBoards twin;
};

constexpr uint32_t kOk = STATUS_SUCCESS;
constexpr uint32_t kRefused = STATUS_COMMAND_REFUSED;
constexpr uint32_t kBadBoard = STATUS_COMMAND_BAD_BOARD;

// The order is part of the test, because entries use what earlier ones left behind: reads return
// the loads before them, and the reset near the end changes what the last read of counter 5 sees.
// On board 2, code 0x00 must directly follow the timed-out conversion, since another command that
// stores a result would replace the 0xFFFF it is meant to repeat.
const std::vector<Entry> kMixedEntries = {
    {0, cmd::kDaWrite, 3, 0xC00, kOk},
    {0, cmd::kAdConvert, 3, 0, kOk},
    {0, cmd::kDaWrite, 0xFF, 0x400, kOk},
    {0, cmd::kAdConvert, 16, 0, kOk},
    {0, cmd::kAdConvert, 0xFF, 0, kRefused},  // all channels
    {0, cmd::kDaReadBack, 7, 0, kOk},
    {0, cmd::kEncLoad, 5, 0x123456, kOk},
    {0, cmd::kEncRead, 5, 0, kOk},
    {0, cmd::kEncStop, 5, 0, kOk},  // keeps the previous result
    {0, cmd::kEncRead, 17, 0, kRefused},
    {0, cmd::kPioWrite, 1, 0xBEEF, kOk},
    {0, cmd::kPioRead, 1, 0, kOk},
    {0, cmd::kPioBitSet, 9, 0, kOk},
    {0, cmd::kPioRead, 0, 0, kOk},
    {0, cmd::kPwmDuty, 2, 0x80, kOk},
    {0, cmd::kPwmStart, 0xFF, 0, kOk},
    {0, cmd::kIntEnable, 0xFF, 0, kOk},
    {0, 0x11, 0, 0, kRefused},  // codes without a function
    {0, cmd::kIntClearFlag, 0, 0, kRefused},
    {0, 0x70, 0, 0, kRefused},
    {3, cmd::kEncRead, 0, 0, kBadBoard},  // absent
    {4, cmd::kEncRead, 0, 0, kBadBoard},  // index out of range
    {0xFFFF, cmd::kBoardReset, 0, 0, kBadBoard},
    {0x10000, cmd::kEncRead, 5, 0, kOk},  // only the low half is the index
    {1, cmd::kEncRead, 0, 0, kRefused},   // base refused at load
    {1, cmd::kBoardReset, 0, 0, kRefused},
    {2, cmd::kEncLoad, 0, 0xABCDEF, kOk},
    {2, cmd::kEncRead, 0, 0, kOk},
    {2, cmd::kAdConvert, 2, 0, kRefused},  // unit 0 times out and stores 0xFFFF
    {2, 0x00, 0, 0, kOk},                  // repeats 0xFFFF
    {2, cmd::kAdConvert, 9, 0, kOk},       // unit 1 works
    {0, cmd::kBoardRevision, 0, 0, kOk},
    {0, cmd::kBoardReset, 0, 0, kOk},
    {0, cmd::kEncRead, 5, 0, kOk},
    {0, 0xF0, 0, 0, kOk},
};

TEST_F(CommandListTest, RunsAsTheSameCommandsOneByOne) {
    StartTrace();
    std::vector<uint32_t> singleStatus, singleResult;
    for (const Entry& e : kMixedEntries) {
        const Reply r = SendRequest(dev, CTL_COMMAND, Words({e.board, cmd::MakeCommandWord(e.code, e.channel), e.data}),
                                    kCommandListEntrySize, kCommandReplySize);
        singleStatus.push_back(r.status);
        // A refused single command returns no bytes to read, so 0 stands in for its result. That
        // is also the value the list reply must carry for a refused entry.
        singleResult.push_back(r.status == STATUS_SUCCESS ? r.U32(0) : 0);
    }
    const auto singleTrace = Trace();

    // The list runs on the twin because the first machine no longer has its starting state after
    // the single commands.
    twin.StartTrace();
    const std::vector<uint8_t> input = ListInput(kMixedEntries);
    const auto count = static_cast<uint32_t>(kMixedEntries.size());
    const Reply list = SendRequest(twin.dev, CTL_COMMAND_LIST, input, CommandListInputSize(count),
                                   CommandListOutputSize(count));
    const auto listTrace = twin.Trace();

    // The list as a whole succeeds even though some entries are refused; their statuses are found
    // only in the per-entry replies.
    ASSERT_EQ(list.status, STATUS_SUCCESS);
    ASSERT_EQ(list.information, 8 * count);
    for (uint32_t n = 0; n < count; ++n) {
        const Entry& e = kMixedEntries[n];
        SCOPED_TRACE(::testing::Message() << "entry " << n << std::hex << " board 0x" << e.board << " code 0x"
                                          << unsigned(e.code) << " channel 0x" << unsigned(e.channel));
        EXPECT_EQ(singleStatus[n], e.status);
        // Each entry answers with 8 bytes, its status at 8n and its result at 8n + 4.
        EXPECT_EQ(list.U32(8 * n), singleStatus[n]);
        EXPECT_EQ(list.U32(8 * n + 4), singleResult[n]);
    }
    // Two empty traces would compare equal, so this makes sure that there was something to
    // compare.
    EXPECT_FALSE(singleTrace.empty());
    EXPECT_TRUE(SameTrace(singleTrace, listTrace));
    for (unsigned b = 0; b < kMaxBoards; ++b) ExpectSameState(dev.table.state[b], twin.dev.table.state[b]);
    // The time-out left its mark for the next command, as a single command's does.
    const auto repeat = std::find_if(kMixedEntries.begin(), kMixedEntries.end(),
                                     [](const Entry& e) { return e.board == 2 && e.code == 0x00; });
    // The entry found is number 29, so its result sits at 8 * 29 + 4 = 236.
    EXPECT_EQ(list.U32(8 * (repeat - kMixedEntries.begin()) + 4), cmd::kAdTimeout + 0u);
}

TEST_F(CommandListTest, MalformedListRunsNothing) {
    // Leaves 0x345678 in both counter 2 and the result slot. If a refused list ran its first
    // entry, the counter would become 0x111111, and its second entry, a reset, would clear the
    // slot.
    ASSERT_EQ(SendList({{0, cmd::kEncLoad, 2, 0x345678, kOk}, {0, cmd::kEncRead, 2, 0, kOk}}, 16).status,
              STATUS_SUCCESS);
    const std::vector<Entry> two = {{0, cmd::kEncLoad, 2, 0x111111, kOk}, {0, cmd::kBoardReset, 0, 0, kOk}};
    const std::vector<uint8_t> twoInput = ListInput(two);
    std::vector<Entry> many(kCommandListMaxEntries + 1, two[0]);
    const std::vector<uint8_t> manyInput = ListInput(many);

    struct Row {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> input;
        // The length the driver is told, which may differ from the size of the input bytes.
        uint32_t inLen;
        uint32_t outLen;
        uint32_t status;
    };
    // Two entries need exactly 28 input bytes and at least 16 output bytes, so the length rows
    // miss by as little as one byte. The row with count 257 has matching lengths, which leaves the
    // limit of 256 entries as the only reason to refuse it. A transfer type other than buffered
    // gets its own status, although the list in those rows is well formed.
    const std::vector<Row> rows = {
        {"count 0", CTL_COMMAND_LIST, Words({0}), 4, 64, STATUS_INVALID_PARAMETER},
        {"count 0, entries follow", CTL_COMMAND_LIST, Words({0, 0, 0xFF00, 0}), 16, 64, STATUS_INVALID_PARAMETER},
        {"count 257", CTL_COMMAND_LIST, manyInput, CommandListInputSize(257), CommandListOutputSize(257),
         STATUS_INVALID_PARAMETER},
        {"count 0xFFFFFFFF", CTL_COMMAND_LIST, Words({0xFFFFFFFF, 0, 0xFF00, 0}), 16, 4096, STATUS_INVALID_PARAMETER},
        {"input one byte short", CTL_COMMAND_LIST, twoInput, 27, 16, STATUS_INVALID_PARAMETER},
        {"input one byte long", CTL_COMMAND_LIST, twoInput, 29, 16, STATUS_INVALID_PARAMETER},
        {"input one entry long", CTL_COMMAND_LIST, twoInput, 40, 16, STATUS_INVALID_PARAMETER},
        {"no count", CTL_COMMAND_LIST, twoInput, 3, 64, STATUS_INVALID_PARAMETER},
        {"no input", CTL_COMMAND_LIST, twoInput, 0, 64, STATUS_INVALID_PARAMETER},
        {"output one byte short", CTL_COMMAND_LIST, twoInput, 28, 15, STATUS_INVALID_PARAMETER},
        {"no output", CTL_COMMAND_LIST, twoInput, 28, 0, STATUS_INVALID_PARAMETER},
        {"direct in", CTL_COMMAND_LIST | 1, twoInput, 28, 16, STATUS_INVALID_DEVICE_REQUEST},
        {"direct out", CTL_COMMAND_LIST | 2, twoInput, 28, 16, STATUS_INVALID_DEVICE_REQUEST},
        {"neither", CTL_COMMAND_LIST | 3, twoInput, 28, 16, STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartTrace();
        const Reply r = SendRequest(dev, row.code, row.input, row.inLen, row.outLen);
        EXPECT_EQ(r.status, row.status) << std::hex << r.status;
        EXPECT_EQ(r.information, 0u);
        EXPECT_TRUE(r.UntouchedFrom(0));
        EXPECT_TRUE(Trace().empty()) << "a refused list touched the board";
        EXPECT_EQ(dev.table.state[0].resultSlot, 0x345678u);
    }
    // Read from the board itself after the last row, so a load that had slipped through without a
    // trace would still show.
    EXPECT_EQ(board().EncoderCount(2), 0x345678u);
}

TEST_F(CommandListTest, SingleEntryAndLargerOutput) {
    // Function and transfer bits select the handler; device type and access do not.
    const uint32_t code = MakeControlCode(0x12, ControlFunction(CTL_COMMAND_LIST), kMethodBuffered, 3);
    const std::vector<uint8_t> input = ListInput({{0, cmd::kBoardRevision, 0, 0, kOk}});
    const Reply r = SendRequest(dev, code, input, 16, 64);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 8u);
    EXPECT_EQ(r.U32(0), STATUS_SUCCESS);
    EXPECT_EQ(r.U32(4), 1u);  // the revision id
    // The check starts at 16, the end of the input, and not at 8, the end of the reply, because
    // input and output share one buffer.
    EXPECT_TRUE(r.UntouchedFrom(16));
}

// Entry n + 1 starts at byte 12n + 16 and result n ends at 8n + 8, so results written in order
// stay behind the entries still to run. Only entry 0, at bytes 4 to 15, overlaps its own result
// and has to be read before that result is stored.
TEST_F(CommandListTest, LongestListReadsEveryEntryBeforeItsResultLands) {
    // 128 loads, each followed by a read of the same counter: every read must give
    // the value its load carried, so no result may have overwritten a later entry.
    // The system buffer is exactly the input's size, as the host gives it.
    std::vector<Entry> entries;
    std::vector<uint32_t> values;
    for (uint32_t k = 0; k < kCommandListMaxEntries / 2; ++k) {
        // The values differ for each k, from 0x0A0B0C up to 0x8A0A89 for k = 127, so a result
        // taken from the wrong pair cannot match. They all fit in 24 bits, and the mask cuts
        // nothing at this length.
        const uint32_t value = (k * 0x010203u + 0x0A0B0Cu) & 0xFFFFFF;
        const auto counter = static_cast<uint8_t>(k % 16);
        entries.push_back({0, cmd::kEncLoad, counter, value, kOk});
        entries.push_back({0, cmd::kEncRead, counter, 0, kOk});
        values.push_back(value);
    }
    const Reply r = SendList(entries, CommandListOutputSize(kCommandListMaxEntries));
    ASSERT_EQ(r.buffer.size(), CommandListInputSize(kCommandListMaxEntries));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.information, 2048u);
    for (uint32_t k = 0; k < values.size(); ++k) {
        SCOPED_TRACE(k);
        // Pair k is entries 2k and 2k + 1, so its load answers at 16k and its read at 16k + 8.
        EXPECT_EQ(r.U32(16 * k), STATUS_SUCCESS);
        EXPECT_EQ(r.U32(16 * k + 8), STATUS_SUCCESS);
        // A load keeps the previous result: the read before it.
        EXPECT_EQ(r.U32(16 * k + 4), k == 0 ? 0u : values[k - 1]);
        EXPECT_EQ(r.U32(16 * k + 12), values[k]);
    }
}

}  // namespace
}  // namespace ktmox::test

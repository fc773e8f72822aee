// The two counters of one encoder block share the block's data byte registers, so
// a load or a read on one counter interleaved with the other's would carry the
// wrong bytes. Commands on a board are serialized by the board's lock; commands on
// different boards run side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "DeviceControl.h"
#include "DriverFixture.h"
#include "LittleEndian.h"

namespace ktmox::test {
namespace {

constexpr unsigned kIterations = 1500;

struct Worker {
    uint16_t board;
    uint8_t counter;
    bool asList = false;  // load and read as one CTL_COMMAND_LIST
};

// One CTL_COMMAND as the library sends it; answers the result word, or 0xFFFFFFFF on failure.
uint32_t Command(DriverContext& dev, uint16_t board, uint8_t code, uint8_t channel, uint32_t data) {
    uint8_t buffer[12] = {};
    const uint16_t word = cmd::MakeCommandWord(code, channel);
    buffer[0] = static_cast<uint8_t>(board);
    buffer[1] = static_cast<uint8_t>(board >> 8);
    buffer[4] = static_cast<uint8_t>(word);
    buffer[5] = static_cast<uint8_t>(word >> 8);
    for (int i = 0; i < 4; ++i) buffer[8 + i] = static_cast<uint8_t>(data >> (8 * i));
    DeviceRequest request;
    request.code = CTL_COMMAND;
    request.inputLength = 12;
    request.outputLength = 8;
    request.systemBuffer = buffer;
    DispatchDeviceControl(dev, request);
    if (request.status != STATUS_SUCCESS || request.information != kCommandReplySize) return 0xFFFFFFFF;
    return static_cast<uint32_t>(buffer[0] | (buffer[1] << 8) | (buffer[2] << 16) | (buffer[3] << 24));
}

// Load then read as a two-entry list; answers the read's result, or 0xFFFFFFFF when
// an entry failed. Each entry takes the board lock on its own.
uint32_t LoadAndReadList(DriverContext& dev, uint16_t board, uint8_t counter, uint32_t value) {
    constexpr uint32_t kCount = 2;
    uint8_t buffer[CommandListInputSize(kCount)] = {};
    PutU32(buffer + layout::kCommandListCount, kCount);
    const uint16_t words[kCount] = {cmd::MakeCommandWord(cmd::kEncLoad, counter),
                                    cmd::MakeCommandWord(cmd::kEncRead, counter)};
    for (uint32_t n = 0; n < kCount; ++n) {
        uint8_t* entry = buffer + layout::kCommandListEntries + kCommandListEntrySize * n;
        PutU32(entry + layout::kBoardIndex, board);
        PutU16(entry + layout::kCommandWord, words[n]);
        PutU32(entry + layout::kCommandData, n == 0 ? value : 0);
    }
    DeviceRequest request;
    request.code = CTL_COMMAND_LIST;
    request.inputLength = sizeof buffer;
    request.outputLength = CommandListOutputSize(kCount);
    request.systemBuffer = buffer;
    DispatchDeviceControl(dev, request);
    if (request.status != STATUS_SUCCESS) return 0xFFFFFFFF;
    for (uint32_t n = 0; n < kCount; ++n)
        if (GetU32(buffer + kCommandListResultSize * n + layout::kCommandListStatus) != STATUS_SUCCESS) return 0xFFFFFFFF;
    return GetU32(buffer + kCommandListResultSize + layout::kCommandListResult);
}

// Each worker owns one counter: it loads a value that differs in every byte from
// what the other workers load and expects to read exactly that value back.
unsigned RunWorkers(DriverContext& dev, const std::vector<Worker>& workers) {
    std::atomic<unsigned> mismatches{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers.size(); ++w) {
        threads.emplace_back([&, w] {
            const Worker me = workers[w];
            while (!go.load()) std::this_thread::yield();
            for (unsigned i = 0; i < kIterations; ++i) {
                const uint32_t tag = static_cast<uint32_t>(w * 0x29 + 1) & 0xFF;
                const uint32_t value = (tag << 16) | ((i & 0xFF) << 8) | (tag ^ 0x5A);
                if (me.asList) {
                    if (LoadAndReadList(dev, me.board, me.counter, value) != value) mismatches.fetch_add(1);
                } else if (Command(dev, me.board, cmd::kEncLoad, me.counter, value) == 0xFFFFFFFF ||
                           Command(dev, me.board, cmd::kEncRead, me.counter, 0) != value) {
                    mismatches.fetch_add(1);
                }
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    return mismatches.load();
}

class EncoderBlockConcurrencyTest : public DriverFixture {
protected:
    void SetUp() override { SetUpBoards(4); }
};

TEST_F(EncoderBlockConcurrencyTest, CountersOfOneBlockOnOneBoard) {
    // Blocks 0 and 7: both counters of each block, from four threads.
    EXPECT_EQ(RunWorkers(dev, {{0, 0}, {0, 1}, {0, 14}, {0, 15}}), 0u);
}

TEST_F(EncoderBlockConcurrencyTest, SameBlockOnEveryBoard) {
    std::vector<Worker> workers;
    for (uint16_t b = 0; b < 4; ++b) {
        workers.push_back({b, 8});
        workers.push_back({b, 9});
    }
    EXPECT_EQ(RunWorkers(dev, workers), 0u);
}

TEST_F(EncoderBlockConcurrencyTest, ListsAndSingleCommandsOnOneBlock) {
    // A list's entries lock the board one at a time, so single commands on the
    // block's other counter run between them, never inside one.
    EXPECT_EQ(RunWorkers(dev, {{0, 4, true}, {0, 5}, {1, 4, true}, {1, 5, true}}), 0u);
}

}  // namespace
}  // namespace ktmox::test

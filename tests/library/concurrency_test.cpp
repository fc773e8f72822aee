// Threads of one process on different boards: each board's result slot stays its
// own, and nothing the library keeps is a data race (this file also runs under TSan).
#include <atomic>
#include <thread>
#include <vector>

#include "LibraryFixture.h"

namespace ktmox::lib::test {
namespace {

TEST_F(LibraryTest, ThreadsOnTheirOwnBoardsKeepTheirOwnResults) {
    Open({0, 1, 2, 3});
    for (unsigned b = 0; b < 4; ++b) {
        boards.Board(b).SetPioInput(0, static_cast<uint16_t>(0x1000 * (b + 1) + b));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int b = 0; b < 4; ++b) {
        threads.emplace_back([b, &wrong] {
            for (int i = 0; i < 500; ++i) {
                uint32_t word = 0;
                if (SendCmdEx(b, 0, 0x50) != 1 || ReadDWDataEx(b, &word) != 1 ||
                    word != static_cast<uint32_t>(0x1000 * (b + 1) + b)) {
                    ++wrong;
                }
                int32_t ramp = 0;
                AdCheckData(0, &ramp);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // 2000 ramp steps from 0: the process's one sequence, each step taken once.
    int32_t next = 0;
    AdCheckData(0, &next);
    int32_t expected = 0;
    for (int i = 0; i < 2001; ++i) {
        expected -= 16;
        if (expected < -2048) {
            expected = 2047;
        }
    }
    EXPECT_EQ(next, expected);
}

// The board table is read again after every reconnect while other threads read
// it: each answer comes from one whole table, the old or the new.
TEST_F(LibraryTest, TableReadersDuringReconnects) {
    Open({0});
    constexpr uint16_t kIds[2] = {0x0101, 0x0202};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const int id = GetMoxIDEx(0);
                const int index = GetMoxNoEx(kIds[0]);
                if ((id != kIds[0] && id != kIds[1]) || (index != 0 && index != -1) ||
                    GetPciBaseAdr(0) != SimulatedBoards::AdrBaseOf(0)) {
                    ++wrong;
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        boards.Context().table.record[0].subsystemId = kIds[i % 2];
        Device().Reconnect();
    }
    done = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(GetMoxIDEx(0), kIds[1]);
}

}  // namespace
}  // namespace ktmox::lib::test

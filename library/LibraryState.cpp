#include "LibraryState.h"

#include <pthread.h>

#include <cstring>
#include <thread>

#include "LittleEndian.h"

namespace ktmox::lib {

DeviceHandle g_hVxD = kInvalidHandle;
int32_t g_attachCount = 0;

std::atomic<uint32_t> g_resultSlot[kBoardCount] = {};
std::atomic<int32_t> g_plainLoopsPerMs{kInitialPlainLoopsPerMs};
std::atomic<int32_t> g_portLoopsPerMs{kInitialPortLoopsPerMs};
std::atomic<int32_t> g_adCheckValue{0};

namespace {

constexpr int kInfoWords = kBoardInfoReplySize / 4;

// The board table as words, under a sequence count that is odd while a store
// runs: a reader that saw it odd or changed reads again. The words are stored
// with release and loaded with acquire (instead of fences around relaxed ones),
// so a reader that sees a new word also sees the count made odd before it.
std::atomic<uint32_t> g_boardMask{0};
std::atomic<uint32_t> g_boardInfo[kBoardCount][kInfoWords] = {};
std::atomic<uint32_t> g_boardTableSequence{0};
pthread_once_t g_forkHandlerOnce = PTHREAD_ONCE_INIT;

// A child forked while another thread of its parent was storing the table would
// find the count odd for good; its table is read again when it first connects.
void EvenTheSequenceInChild() {
    const uint32_t sequence = g_boardTableSequence.load(std::memory_order_relaxed);
    if ((sequence & 1u) != 0) {
        g_boardTableSequence.store(sequence + 1, std::memory_order_relaxed);
    }
}

}  // namespace

BoardTable LoadBoardTable() {
    BoardTable table;
    for (;;) {
        const uint32_t before = g_boardTableSequence.load(std::memory_order_acquire);
        if ((before & 1u) == 0) {
            table.mask = g_boardMask.load(std::memory_order_acquire);
            for (int i = 0; i < kBoardCount; ++i) {
                for (int w = 0; w < kInfoWords; ++w) {
                    const uint32_t word = g_boardInfo[i][w].load(std::memory_order_acquire);
                    std::memcpy(table.info[i].bytes + 4 * w, &word, sizeof word);
                }
            }
            if (g_boardTableSequence.load(std::memory_order_relaxed) == before) {
                return table;
            }
        }
        std::this_thread::yield();
    }
}

void StoreBoardTable(const BoardTable& table) {
    pthread_once(&g_forkHandlerOnce, [] { pthread_atfork(nullptr, nullptr, EvenTheSequenceInChild); });
    const uint32_t odd = g_boardTableSequence.load(std::memory_order_relaxed) | 1u;
    g_boardTableSequence.store(odd, std::memory_order_relaxed);
    g_boardMask.store(table.mask, std::memory_order_release);
    for (int i = 0; i < kBoardCount; ++i) {
        for (int w = 0; w < kInfoWords; ++w) {
            uint32_t word;
            std::memcpy(&word, table.info[i].bytes + 4 * w, sizeof word);
            g_boardInfo[i][w].store(word, std::memory_order_release);
        }
    }
    g_boardTableSequence.store(odd + 1, std::memory_order_release);
}

void ResetLibraryState() {
    g_hVxD = kInvalidHandle;
    g_attachCount = 0;
    StoreBoardTable({});
    for (auto& slot : g_resultSlot) {
        slot.store(0, std::memory_order_relaxed);
    }
    g_plainLoopsPerMs.store(kInitialPlainLoopsPerMs, std::memory_order_relaxed);
    g_portLoopsPerMs.store(kInitialPortLoopsPerMs, std::memory_order_relaxed);
    g_adCheckValue.store(0, std::memory_order_relaxed);
}

uint16_t InfoU16(const BoardInfoReply& info, uint32_t offset) { return GetU16(info.bytes + offset); }
uint32_t InfoU32(const BoardInfoReply& info, uint32_t offset) { return GetU32(info.bytes + offset); }

}  // namespace ktmox::lib

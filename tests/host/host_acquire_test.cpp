// Sampling tasks seen from a raw client of ktmoxpcid: the refusals of CTL_ACQUIRE,
// the ring that comes with its reply, a full ring counted as overruns while the
// host and other tasks go on, and tasks that end with their connection.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <thread>

#include "Acquisition.h"
#include "CommandCodes.h"
#include "ControlCodes.h"
#include "HostProcess.h"
#include "SharedWords.h"
#include "TestClient.h"

namespace ktmox::test {
namespace {

namespace st = acq::start;
namespace ring = acq::ring;

// One sampled read: the board it addresses and its 16-bit command word. The board is kept per
// entry so that a test can name a different board from the task's own.
struct Entry {
    uint32_t board;
    uint16_t word;
};

// Builds a start request for CTL_ACQUIRE. The buffer is sized from the number of entries and
// zeroed first, and the count field is written from the same vector, so length and count agree
// even for an empty list. No value is checked here, which lets the tests send bad periods, boards
// and counts to the host unchanged.
std::vector<uint8_t> StartInput(uint32_t board, uint32_t periodUs, const std::vector<Entry>& entries,
                                uint32_t block = 0, uint32_t ringSamples = 0, uint32_t limit = 0) {
    std::vector<uint8_t> in(st::InputSize(static_cast<uint32_t>(entries.size())), 0);
    proto::PutU32(&in[st::kOp], acq::kOpStart);
    proto::PutU32(&in[st::kBoard], board);
    proto::PutU32(&in[st::kPeriodUs], periodUs);
    proto::PutU32(&in[st::kBlockSamples], block);
    proto::PutU32(&in[st::kRingSamples], ringSamples);
    proto::PutU32(&in[st::kLimit], limit);
    proto::PutU32(&in[st::kCount], static_cast<uint32_t>(entries.size()));
    for (size_t n = 0; n < entries.size(); ++n) {
        // Entry n starts kEntrySize * n bytes after kEntries: the board in its first four bytes,
        // the command word in the next four, widened from 16 to 32 bits.
        proto::PutU32(&in[st::kEntries + st::kEntrySize * n], entries[n].board);
        proto::PutU32(&in[st::kEntries + st::kEntrySize * n + 4], entries[n].word);
    }
    return in;
}

// The input shared by query and stop: the operation at byte 0 and the task number at byte 4. The
// operation is passed through as given, so an unknown one such as 9 can be sent too.
std::vector<uint8_t> StatusInput(uint32_t op, uint32_t task) {
    std::vector<uint8_t> in(acq::status::kInputSize, 0);
    proto::PutU32(&in[0], op);
    proto::PutU32(&in[4], task);
    return in;
}

// Joins two neighbouring 32-bit words, the low one first. The second is widened before the shift,
// which would otherwise lose it: words 5 and 1 give 4294967301.
uint64_t U64(const Reply& reply, size_t offset) { return reply.U32(offset) | uint64_t{reply.U32(offset + 4)} << 32; }

// A reply and the descriptor that came with it (-1: none).
struct Started {
    Reply reply;
    int fd = -1;
};

// Sends one CTL_ACQUIRE frame and receives the reply with recvmsg, because the ring's descriptor
// travels as ancillary data beside the bytes. An empty result means that sending failed, nothing
// arrived within 10 seconds or the message was shorter than a reply header. A refusal by the host
// is still a result, with its status and fd at -1. A descriptor that does arrive belongs to the
// caller, who closes it or hands it to a MappedRing.
std::optional<Started> CallForDescriptor(TestClient& client, const std::vector<uint8_t>& input, uint32_t outLen) {
    if (!client.SendRaw(TestClient::Frame(CTL_ACQUIRE, input, outLen))) return std::nullopt;
    pollfd p{client.Descriptor(), POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return std::nullopt;
    std::vector<uint8_t> message(proto::kMaxReplySize);
    iovec part{message.data(), message.size()};
    // The macros below read this buffer as cmsghdr structures, so it needs their alignment.
    // CMSG_SPACE counts the header and padding around the one int expected.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    // Close-on-exec is set as the descriptor is received, so a program executed later from this
    // process does not inherit it.
    const ssize_t got = recvmsg(client.Descriptor(), &header, MSG_CMSG_CLOEXEC);
    // The cast keeps the comparison signed: a failed recvmsg returns -1 and a closed connection 0,
    // and both must count as too short.
    if (got < static_cast<ssize_t>(proto::kReplyHeaderSize)) return std::nullopt;
    Started started;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        // The payload is copied out with memcpy because CMSG_DATA promises no alignment for an
        // int.
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&started.fd, CMSG_DATA(c), sizeof(int));
    }
    const proto::ReplyHeader h = proto::DecodeReplyHeader(message.data());
    // The body ends at the received length, not at the end of the buffer, which is sized for the
    // largest reply.
    started.reply = {h.status, h.information,
                     std::vector<uint8_t>(message.begin() + proto::kReplyHeaderSize, message.begin() + got)};
    return started;
}

// The client's view of a ring: mapped, read without the library.
class MappedRing {
public:
    // Takes over the descriptor: it is closed here whether or not mmap succeeds, and the mapping
    // outlives it. The length comes from the file itself. The mapping is shared so that the host's
    // progress shows up, and writable because ConsumeAll stores the read position. After a failure
    // base_ is null, so check Mapped() where that matters.
    explicit MappedRing(int fd) {
        struct stat info {};
        fstat(fd, &info);
        bytes_ = static_cast<size_t>(info.st_size);
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        close(fd);
    }
    ~MappedRing() {
        if (base_ != nullptr) munmap(base_, bytes_);
    }
    bool Mapped() const { return base_ != nullptr; }
    template <typename T>
    T Get(size_t offset) const { return shared::Word<T>(base_, offset).load(); }
    // Moves the read position up to the written one, which frees the whole ring for the host
    // without looking at the samples.
    void ConsumeAll() { shared::Word<uint64_t>(base_, ring::kRead).store(Get<uint64_t>(ring::kWritten)); }
    uint8_t* Base() const { return base_; }

private:
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0;
};

constexpr uint16_t Ad(uint8_t channel) { return cmd::MakeCommandWord(cmd::kAdConvert, channel); }

// Each test gets a new fixture, so it has its own directory and its own simulated host. host_ is
// declared after dir_ and is therefore destroyed first, while the directory with its socket and
// log still exists.
class AcquireTest : public ::testing::Test {
protected:
    std::string Device() const { return dir_ / "KTMOXPCI"; }
    void SetUp() override {
        ASSERT_TRUE(host_.StartServing({"--simulate", "--device", Device()}, Device(), dir_ / "host.log"))
            << ReadText(dir_ / "host.log");
    }
    TempDir dir_;
    HostProcess host_;
};

TEST_F(AcquireTest, StartsAreRefusedAsAWholeWithTheirReason) {
    TestClient client(Device());
    ASSERT_TRUE(client.Connected());
    const uint16_t daWrite = cmd::MakeCommandWord(cmd::kDaWrite, 0);
    // Each row spoils one thing in an otherwise ordinary start. The period rows sit one step
    // outside the range: 99 and 10,000,001 us. In the D/A write and other board rows the first
    // entry is valid, so they show that one bad entry refuses the whole start.
    const struct {
        const char* what;
        std::vector<uint8_t> input;
        uint32_t status;
    } cases[] = {
        {"a D/A write among reads", StartInput(0, 1000, {{0, Ad(0)}, {0, daWrite}}), STATUS_ACQUIRE_NOT_A_READ},
        {"a reset", StartInput(0, 1000, {{0, cmd::MakeCommandWord(cmd::kBoardReset, 0)}}), STATUS_ACQUIRE_NOT_A_READ},
        {"an entry of another board", StartInput(0, 1000, {{0, Ad(0)}, {1, Ad(1)}}), STATUS_ACQUIRE_BAD_BOARD},
        {"an absent board", StartInput(2, 1000, {{2, Ad(0)}}), STATUS_ACQUIRE_BAD_BOARD},
        {"a period below 100 us", StartInput(0, 99, {{0, Ad(0)}}), STATUS_INVALID_PARAMETER},
        {"a period above 10 s", StartInput(0, 10'000'001, {{0, Ad(0)}}), STATUS_INVALID_PARAMETER},
        {"no entries", StartInput(0, 1000, {}), STATUS_INVALID_PARAMETER},
        {"65 entries", StartInput(0, 1000, std::vector<Entry>(65, {0, Ad(0)})), STATUS_INVALID_PARAMETER},
        {"an unknown operation", StatusInput(9, 1), STATUS_INVALID_PARAMETER},
    };
    // All the refusals go through the same connection, so a refusal must also leave it usable for
    // the next request.
    for (const auto& c : cases) {
        const auto started = CallForDescriptor(client, c.input, st::kReplySize);
        ASSERT_TRUE(started) << c.what;
        EXPECT_EQ(started->reply.status, c.status) << c.what;
        EXPECT_EQ(started->fd, -1) << c.what;
    }
    // A task of another connection is not this one's to stop or query.
    TestClient other(Device());
    const auto theirs = CallForDescriptor(other, StartInput(0, 1000, {{0, Ad(0)}}), st::kReplySize);
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->reply.status, STATUS_SUCCESS);
    // Closing the descriptor does not end the task: its owner can still stop it below. The task
    // hangs on the connection.
    close(theirs->fd);
    const uint32_t task = theirs->reply.U32(st::kReplyTask);
    // The task number is real and the task exists, yet from this connection both operations must
    // answer as if there were none.
    for (uint32_t op : {acq::kOpQuery, acq::kOpStop}) {
        const auto reply = client.Call(CTL_ACQUIRE, StatusInput(op, task), acq::status::kReplySize);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, STATUS_ACQUIRE_NO_TASK);
    }
    // The refused stop had no effect, since the owner still finds the task and ends it now.
    const auto mine = other.Call(CTL_ACQUIRE, StatusInput(acq::kOpStop, task), acq::status::kReplySize);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->status, STATUS_SUCCESS);
    EXPECT_EQ(mine->U32(acq::status::kReplyState), acq::kStopped);
}

TEST_F(AcquireTest, ALimitedTaskFillsItsRingWithNumberedStampedSamplesAndEnds) {
    TestClient client(Device());
    // A known level on D/A 3 gives A/D 3 something to measure. The read-back taken next is the
    // reference for the second entry of every sample.
    ASSERT_TRUE(client.Command(0, cmd::MakeCommandWord(cmd::kDaWrite, 3), 3000));
    const auto readBack = client.Command(0, cmd::MakeCommandWord(cmd::kDaReadBack, 3));
    ASSERT_TRUE(readBack);
    // One sample per 1000 us, blocks of 10, a ring of 64 and a limit of 40. The 40 samples fit
    // without the client consuming anything, so no overrun or wrap can disturb the checks.
    const auto started =
        CallForDescriptor(client, StartInput(0, 1000, {{0, Ad(3)}, {0, cmd::MakeCommandWord(cmd::kDaReadBack, 3)}}, 10, 64, 40),
                          st::kReplySize);
    ASSERT_TRUE(started);
    ASSERT_EQ(started->reply.status, STATUS_SUCCESS);
    ASSERT_GE(started->fd, 0);
    // The ring cannot be shrunk under the host.
    EXPECT_NE(ftruncate(started->fd, 0), 0);
    EXPECT_EQ(started->reply.U32(st::kReplySampleSize), ring::SampleSize(2));
    EXPECT_EQ(started->reply.U32(st::kReplyCapacity), 64u);
    EXPECT_EQ(started->reply.U32(st::kReplyBlockSamples), 10u);
    // The descriptor is gone after this line, so the ftruncate check has to come before it.
    MappedRing mapped(started->fd);
    ASSERT_TRUE(mapped.Mapped());
    EXPECT_EQ(mapped.Get<uint32_t>(ring::kMagicOffset), ring::kMagic);
    EXPECT_EQ(mapped.Get<uint32_t>(ring::kEntryCount), 2u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The host changes the state word in shared memory, so the client polls it without a request.
    // The deadline just ends the wait, and the assertion after it decides.
    while (mapped.Get<uint32_t>(ring::kState) == acq::kRunning && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(mapped.Get<uint32_t>(ring::kState), acq::kLimitReached);
    ASSERT_EQ(mapped.Get<uint64_t>(ring::kWritten), 40u);
    int64_t previous = 0;
    for (uint64_t k = 0; k < 40; ++k) {
        // Sample k lies at a fixed stride from kSamples. With 40 samples in 64 places the number
        // needs no reduction by the capacity.
        const uint8_t* sample = mapped.Base() + ring::kSamples + ring::SampleSize(2) * k;
        int64_t stamp;
        uint64_t number, failed;
        uint32_t ad, back;
        std::memcpy(&stamp, sample + ring::kStamp, 8);
        std::memcpy(&number, sample + ring::kNumber, 8);
        std::memcpy(&failed, sample + ring::kFailedMask, 8);
        std::memcpy(&ad, sample + ring::kResults, 4);
        std::memcpy(&back, sample + ring::kResults + 4, 4);
        EXPECT_EQ(number, k);
        EXPECT_EQ(failed, 0u);
        // previous starts at 0, so the first stamp must be positive and each later one strictly
        // greater than the one before.
        EXPECT_GT(stamp, previous);
        previous = stamp;
        EXPECT_EQ(back, readBack->U32(0));  // as the command answers it
        EXPECT_NEAR(static_cast<double>(ad), 3000.0, 40.0);  // A/D n reads D/A n, with the machine's noise
    }
    // Stopping a task that has already ended keeps its first reason: the state stays kLimitReached
    // and does not become kStopped.
    const auto final = client.Call(CTL_ACQUIRE, StatusInput(acq::kOpStop, started->reply.U32(st::kReplyTask)),
                                   acq::status::kReplySize);
    ASSERT_TRUE(final);
    EXPECT_EQ(U64(*final, acq::status::kReplyTaken), 40u);
    EXPECT_EQ(final->U32(acq::status::kReplyState), acq::kLimitReached);
}

TEST_F(AcquireTest, AFullRingCountsOverrunsWhileAnotherTaskAndTheHostGoOn) {
    TestClient slow(Device()), fast(Device());
    // At 500 us per sample a ring of 16 is full after about 8 ms. Nobody reads this one, so the
    // rest of the 300 ms must turn into overruns.
    const auto stalled = CallForDescriptor(slow, StartInput(0, 500, {{0, Ad(0)}}, 4, 16), st::kReplySize);
    // The reading task has 4096 places, about two seconds of samples, so a late wake-up of this
    // loop does not make it lose any.
    const auto reading = CallForDescriptor(fast, StartInput(0, 500, {{0, Ad(1)}}, 4, 4096), st::kReplySize);
    ASSERT_TRUE(stalled && reading);
    ASSERT_EQ(stalled->reply.status, STATUS_SUCCESS);
    ASSERT_EQ(reading->reply.status, STATUS_SUCCESS);
    MappedRing full(stalled->fd), kept(reading->fd);
    uint64_t seen = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        kept.ConsumeAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto version = slow.Call(CTL_GET_VERSION, {}, kVersionReplySize);  // the host answers all along
        ASSERT_TRUE(version);
        ASSERT_EQ(version->status, STATUS_SUCCESS);
    }
    seen = kept.Get<uint64_t>(ring::kWritten);
    // A task answers to its own connection alone, so each query names the client that started it.
    const auto query = [&](TestClient& client, const std::optional<Started>& s) {
        return *client.Call(CTL_ACQUIRE, StatusInput(acq::kOpQuery, s->reply.U32(st::kReplyTask)),
                            acq::status::kReplySize);
    };
    const Reply stalledCounts = query(slow, stalled), keptCounts = query(fast, reading);
    // Nothing lost silently: every sample taken is in the ring or counted as an overrun.
    EXPECT_EQ(U64(stalledCounts, acq::status::kReplyWritten), 16u);
    EXPECT_GT(U64(stalledCounts, acq::status::kReplyOverruns), 0u);
    // With 600 samples taken, for example, 16 would be written and 584 counted as overruns.
    EXPECT_EQ(U64(stalledCounts, acq::status::kReplyTaken),
              U64(stalledCounts, acq::status::kReplyWritten) + U64(stalledCounts, acq::status::kReplyOverruns));
    EXPECT_GE(full.Get<uint64_t>(ring::kOverruns), U64(stalledCounts, acq::status::kReplyOverruns));  // read later
    // 300 ms at 500 us would give about 600 samples; the low bound leaves room for a busy machine.
    EXPECT_GT(seen, 100u);
    EXPECT_EQ(U64(keptCounts, acq::status::kReplyOverruns), 0u) << "the reading task lost samples";
}

TEST_F(AcquireTest, TasksEndWithTheirConnectionAndLeaveNoDescriptorBehind) {
    {
        TestClient warm(Device());  // the host's first connection opens what it keeps for good
        const auto s = CallForDescriptor(warm, StartInput(0, 1000, {{0, Ad(0)}}), st::kReplySize);
        ASSERT_TRUE(s);
        close(s->fd);
    }
    // Gives the host time to drop the warm-up connection, so that its descriptors are not part of
    // the baseline.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t before = host_.OpenDescriptors();
    // Declared outside the inner block so that the mappings outlive the clients and the final
    // state can still be read.
    std::vector<std::unique_ptr<MappedRing>> rings;
    {
        // Four connections with three tasks each make twelve rings. Leaving the block destroys the
        // clients without a stop request, so the end of the connection has to end the tasks.
        std::vector<std::unique_ptr<TestClient>> clients;
        for (int c = 0; c < 4; ++c) {
            clients.push_back(std::make_unique<TestClient>(Device()));
            for (int t = 0; t < 3; ++t) {
                const auto s = CallForDescriptor(*clients.back(), StartInput(0, 1000, {{0, Ad(0)}}), st::kReplySize);
                ASSERT_TRUE(s);
                ASSERT_EQ(s->reply.status, STATUS_SUCCESS);
                rings.push_back(std::make_unique<MappedRing>(s->fd));
            }
        }
    }
    // Every ring says its task ended with the connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // One deadline covers all the rings and the descriptor wait below, so a stuck host costs 20
    // seconds in total and not per ring.
    for (const auto& r : rings) {
        while (r->Get<uint32_t>(ring::kState) == acq::kRunning && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(r->Get<uint32_t>(ring::kState), acq::kClosed);
    }
    // The state word may change before the host has closed its descriptors, hence a second wait
    // before the exact comparison.
    while (host_.OpenDescriptors() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(host_.OpenDescriptors(), before);
    EXPECT_EQ(host_.Stop(), 0);
}

TEST(AcquirePlacement, TheSamplerRunsAtTheHostsFifoPriority) {
    TempDir dir;
    HostProcess host;
    const std::string device = dir / "KTMOXPCI";
    // SCHED_FIFO needs a right that the user running the tests may lack, so a host that does not
    // start skips the test and shows its log.
    if (!host.StartServing({"--simulate", "--fifo", "10", "--device", device}, device, dir / "host.log"))
        GTEST_SKIP() << "this user may not run the host at SCHED_FIFO: " << ReadText(dir / "host.log");
    TestClient client(device);
    const auto started = CallForDescriptor(client, StartInput(0, 1000, {{0, Ad(0)}}), st::kReplySize);
    ASSERT_TRUE(started);
    ASSERT_EQ(started->reply.status, STATUS_SUCCESS);
    close(started->fd);
    // Linux lists each thread of a process here as a directory named after its thread id, with the
    // thread's name in comm.
    const std::string tasks = "/proc/" + std::to_string(host.Pid()) + "/task";
    pid_t sampler = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The sampler may not have its name yet when the reply arrives, so the search repeats. The
    // name read from comm ends in a newline, which the comparison includes.
    while (sampler < 0 && std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
            if (ReadText(entry.path() / "comm") == "ktmox-sampler0\n") sampler = std::stoi(entry.path().filename());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(sampler, 0) << "no sampler thread";
    // On Linux these calls accept a thread id, so they report the sampler's own policy and
    // priority and not those of the main thread.
    EXPECT_EQ(sched_getscheduler(sampler), SCHED_FIFO);
    sched_param param{};
    ASSERT_EQ(sched_getparam(sampler, &param), 0);
    EXPECT_EQ(param.sched_priority, 10);
}

}  // namespace
}  // namespace ktmox::test

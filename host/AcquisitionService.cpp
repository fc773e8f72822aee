/*
 * Serves the CTL_ACQUIRE requests that start, stop and query sampling tasks, each filling a ring
 * whose descriptor goes back with the start reply. Take picks out the requests, Serve copies the
 * input and selects the operation, and Start or Finish carries it out. A task belongs to the
 * connection that started it and runs on its board's sampler, which the first start on that board
 * creates. One mutex guards the task table, the samplers and the id counter, and Closed removes
 * the tasks a connection leaves behind.
 */
#include "AcquisitionService.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "ControlCodes.h"
#include "DeviceControl.h"
#include "LittleEndian.h"

namespace ktmox::host {

namespace {

namespace st = acq::start;
namespace sts = acq::status;

constexpr int64_t kDefaultBlockNs = 20'000'000;  // a wake-up every 20 ms
constexpr int64_t kDefaultRingNs = 1'000'000'000;
constexpr uint32_t kMinBlocksInRing = 2;


// Low half first, so the eight bytes form one little-endian field.
void PutU64(uint8_t* p, uint64_t v) {
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The lower bound matters when a period is longer than the default span: 20 ms divided by a 50 ms
// period is 0, which becomes one sample.
uint32_t Clamp32(int64_t value) { return static_cast<uint32_t>(std::clamp<int64_t>(value, 1, INT32_MAX)); }

// Ring capacity and block size: the requested sizes or about 1 s and 20 ms of
// samples, the capacity a power of two of at least two blocks within the byte bound.
bool ShapeRing(uint32_t entries, int64_t periodNs, uint32_t blockAsked, uint32_t ringAsked, RingShape& shape) {
    // With a 1 ms period and no sizes asked, the block is 20 samples and the ring 1000, which is
    // rounded up to a capacity of 1024.
    uint32_t block = blockAsked != 0 ? blockAsked : Clamp32(kDefaultBlockNs / periodNs);
    const uint32_t ring = ringAsked != 0 ? ringAsked : Clamp32(kDefaultRingNs / periodNs);
    // Halving from a power of two keeps the limit a power of two, so rounding up a smaller wanted
    // size below cannot pass it.
    uint32_t maxCapacity = 1u << 30;
    while (maxCapacity > kMinBlocksInRing && acq::ring::RingBytes(entries, maxCapacity) > acq::kMaxRingBytes)
        maxCapacity >>= 1;
    // Computed in 64 bits, because twice a large requested block would wrap in 32.
    const uint64_t wanted = std::max<uint64_t>({ring, uint64_t{block} * kMinBlocksInRing, kMinBlocksInRing});
    const uint32_t capacity = wanted >= maxCapacity ? maxCapacity : static_cast<uint32_t>(std::bit_ceil(wanted));
    // Only an explicit ring size can fail here; a default one is cut to the limit without an
    // error.
    if (ringAsked > capacity) return false;  // asked for more than the bound allows
    // Keeps two blocks in the ring when the limit cut it. A requested block of 3000 with a limit
    // of 4096 wants 6000 samples, gets 4096, and the block shrinks to 2048.
    block = std::min(block, capacity / kMinBlocksInRing);
    shape.entries = entries;
    shape.capacity = capacity;
    shape.blockSamples = block;
    shape.periodNs = static_cast<uint64_t>(periodNs);
    return true;
}

void PutCounters(uint8_t* out, const TaskCounters& counters) {
    PutU64(out + sts::kReplyTaken, counters.taken);
    PutU64(out + sts::kReplyWritten, counters.written);
    PutU64(out + sts::kReplyOverruns, counters.overruns);
    PutU32(out + sts::kReplySkipped, counters.skipped);
    PutU32(out + sts::kReplyState, counters.state);
}

}  // namespace

AcquisitionService::AcquisitionService(DriverContext& dev, std::function<void()> placeThread)
    : dev_(dev), placeThread_(std::move(placeThread)) {}

// Takes each task off its sampler before the samplers themselves are destroyed.
AcquisitionService::~AcquisitionService() {
    std::lock_guard lock(mutex_);
    for (auto& [id, task] : tasks_) samplers_[task->board]->Remove(task, acq::kClosed);
    tasks_.clear();
    for (auto& sampler : samplers_) sampler.reset();
}

// Answers false, leaving the request untouched, when the function is not CTL_ACQUIRE's. Otherwise
// the request is finished here, with information set to 0 on failure.
bool AcquisitionService::Take(DeviceRequest& request, RequestContext& context) {
    if (ControlFunction(request.code) != ControlFunction(CTL_ACQUIRE)) return false;
    const ServiceAnswer answer =
        Serve(context.connection, request.code, request.systemBuffer, request.inputLength, request.outputLength);
    request.status = answer.status;
    request.information = answer.status == STATUS_SUCCESS ? answer.information : 0;
    context.replyFd = answer.fd;
    return true;
}

AcquisitionService::ServiceAnswer AcquisitionService::Serve(uint64_t connection, uint32_t code, uint8_t* buffer, uint32_t inLen,
                                        uint32_t outLen) {
    // Take compared only the function part of the code, so a code with another transfer method
    // still arrives here and is refused.
    if (ControlMethod(code) != kMethodBuffered) return Refused(STATUS_INVALID_DEVICE_REQUEST);
    if (inLen < 4) return Refused(STATUS_INVALID_PARAMETER);
    // The input is copied out before the output is written over it.
    std::vector<uint8_t> input(buffer, buffer + inLen);
    switch (GetU32(input.data() + st::kOp)) {
        case acq::kOpStart: return Start(connection, input.data(), inLen, buffer, outLen);
        case acq::kOpStop: return Finish(connection, input.data(), inLen, buffer, outLen, true);
        case acq::kOpQuery: return Finish(connection, input.data(), inLen, buffer, outLen, false);
        default: return Refused(STATUS_INVALID_PARAMETER);
    }
}

AcquisitionService::ServiceAnswer AcquisitionService::Start(uint64_t connection, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                        uint32_t outLen) {
    if (inLen < st::kEntries) return Refused(STATUS_INVALID_PARAMETER);
    const uint32_t count = GetU32(in + st::kCount);
    const uint32_t periodUs = GetU32(in + st::kPeriodUs);
    // The order of the tests matters: count is bounded before InputSize uses it, and the exact
    // length match guarantees that the entry loop below stays inside the input.
    if (count == 0 || count > acq::kMaxEntries || inLen != st::InputSize(count) || outLen < st::kReplySize ||
        periodUs < acq::kMinPeriodUs || periodUs > acq::kMaxPeriodUs) {
        return Refused(STATUS_INVALID_PARAMETER);
    }
    const uint32_t board = GetU32(in + st::kBoard);
    // The range is tested on the full 32 bits before narrowing; otherwise 65536 would pass as
    // board 0.
    if (board >= kMaxBoards || !BoardPresent(dev_.table, static_cast<uint16_t>(board)))
        return Refused(STATUS_ACQUIRE_BAD_BOARD);
    for (uint32_t n = 0; n < count; ++n) {
        const uint8_t* entry = in + st::kEntries + st::kEntrySize * n;
        // The whole 32-bit board field: a list entry reads only its low half, but a
        // task's entries must all name its own board.
        if (GetU32(entry + layout::kBoardIndex) != board) return Refused(STATUS_ACQUIRE_BAD_BOARD);
        if (!IsReadCommand(GetU16(entry + layout::kCommandWord))) return Refused(STATUS_ACQUIRE_NOT_A_READ);
    }
    auto task = std::make_shared<SamplingTask>();
    task->connection = connection;
    task->board = static_cast<uint16_t>(board);
    task->count = count;
    // Copied, because the input belongs to Serve and is gone when the request returns.
    task->entries.assign(in + st::kEntries, in + st::InputSize(count));
    task->periodNs = int64_t{periodUs} * 1000;
    task->limit = GetU32(in + st::kLimit);
    RingShape shape;
    shape.board = board;
    if (!ShapeRing(count, task->periodNs, GetU32(in + st::kBlockSamples), GetU32(in + st::kRingSamples), shape))
        return Refused(STATUS_INVALID_PARAMETER);

    // Checks and sizing above need no lock. The limits, the id and the insertion share one hold,
    // so two starts at once cannot both take the last free place.
    std::lock_guard lock(mutex_);
    const size_t mine = std::count_if(tasks_.begin(), tasks_.end(),
                                      [&](const auto& item) { return item.second->connection == connection; });
    if (tasks_.size() >= acq::kMaxTasks || mine >= acq::kMaxTasksPerConnection) return Refused(STATUS_ACQUIRE_TOO_MANY);
    task->id = nextId_++;
    // When the counter wraps, numbering resumes at 1 and skips 0.
    if (nextId_ == 0) nextId_ = 1;
    shape.task = task->id;
    std::string error;
    BoardSampler* sampler = SamplerFor(task->board);
    if (sampler == nullptr || !task->ring.Create(shape, error)) return Refused(STATUS_ACQUIRE_NO_RESOURCES);
    const int fd = task->ring.TakeDescriptor();
    if (!sampler->Add(task, error)) {
        // The descriptor has already been taken out of the ring, so this failure path must close
        // it.
        close(fd);
        return Refused(STATUS_ACQUIRE_NO_RESOURCES);
    }
    // Entered only after the sampler accepted the task, so every task in the table has a sampler;
    // Finish, Closed and the destructor dereference it without a check.
    tasks_.emplace(task->id, task);
    PutU32(out + st::kReplyTask, task->id);
    PutU32(out + st::kReplySampleSize, acq::ring::SampleSize(count));
    PutU32(out + st::kReplyCapacity, shape.capacity);
    PutU32(out + st::kReplyBlockSamples, shape.blockSamples);
    return {STATUS_SUCCESS, st::kReplySize, fd};
}

AcquisitionService::ServiceAnswer AcquisitionService::Finish(uint64_t connection, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                         uint32_t outLen, bool stop) {
    if (inLen != sts::kInputSize || outLen < sts::kReplySize) return Refused(STATUS_INVALID_PARAMETER);
    std::lock_guard lock(mutex_);
    const auto found = tasks_.find(GetU32(in + sts::kTask));
    // Another connection's task gets the same answer as an id that does not exist.
    if (found == tasks_.end() || found->second->connection != connection) return Refused(STATUS_ACQUIRE_NO_TASK);
    // This copy keeps the task alive after a stop erases its table entry.
    const std::shared_ptr<SamplingTask> task = found->second;
    BoardSampler& sampler = *samplers_[task->board];
    TaskCounters counters;
    if (stop) {
        // A stop replies with the counters Remove returns, and the id is unknown afterwards; a
        // query reads them and leaves the task in place.
        counters = sampler.Remove(task, acq::kStopped);
        tasks_.erase(found);
    } else {
        counters = sampler.Counters(*task);
    }
    PutCounters(out, counters);
    return {STATUS_SUCCESS, sts::kReplySize, -1};
}

void AcquisitionService::Closed(uint64_t connection) {
    std::lock_guard lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->second->connection == connection) {
            samplers_[it->second->board]->Remove(it->second, acq::kClosed);
            // erase returns the next element, so the iterator advances only in the other branch.
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

size_t AcquisitionService::TaskCount() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

// Call with mutex_ held and a board below kMaxBoards. A sampler stays after its last task leaves
// and serves later starts on that board, until the service is destroyed.
BoardSampler* AcquisitionService::SamplerFor(uint16_t board) {
    if (!samplers_[board]) samplers_[board] = std::make_unique<BoardSampler>(dev_, board, placeThread_);
    return samplers_[board].get();
}

}  // namespace ktmox::host

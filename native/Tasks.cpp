// Sampling tasks: entries checked by the operation table and sent as one
// CTL_ACQUIRE start; the samples read from the ring the host passed back, their
// results decoded as list entries' are.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "Acquisition.h"
#include "ControlCodes.h"
#include "Device.h"
#include "LittleEndian.h"
#include "SharedWords.h"
#include "TaskRingReader.h"

using namespace ktmox;
using namespace ktmox::native;

// C callers see the limits as KTMOX_ macros, while the checks below use the acq constants; the
// build stops if the two drift apart.
static_assert(KTMOX_TASK_MAX_ENTRIES == acq::kMaxEntries);
static_assert(KTMOX_TASK_MIN_PERIOD_US == acq::kMinPeriodUs && KTMOX_TASK_MAX_PERIOD_US == acq::kMaxPeriodUs);
// AskStatus casts the host's state word straight into the public status without a mapping, so the
// numbers must agree.
static_assert(KTMOX_TASK_RUNNING == int{acq::kRunning} && KTMOX_TASK_STOPPED == int{acq::kStopped} &&
              KTMOX_TASK_LIMIT_REACHED == int{acq::kLimitReached} && KTMOX_TASK_CLOSED == int{acq::kClosed});

// One running task as the library sees it. The id has a meaning only together with the connection
// it was given on. The task borrows dev and locks it on query and stop, so it must be stopped
// before the handle is closed.
struct ktmox_task {
    ktmox_dev* dev = nullptr;
    uint32_t id = 0;
    uint64_t connection = 0;  // the task lives as long as this connection of the handle
    // One per entry, in entry order: index e here goes with bit e of a sample's failed mask and
    // with its result word e.
    std::vector<const Operation*> operations;
    client::TaskRingReader ring;
    // Grows when a read needs more and is then reused. No lock guards it, so reads of one task
    // must not overlap.
    std::vector<uint8_t> buffer;  // samples as they come out of the ring
};

namespace {

// A list of what is allowed: writes, unknown codes and even the board revision give false, and the
// start is then refused before anything is sent.
bool IsReadOp(int32_t op) {
    switch (op) {
        case KTMOX_OP_AD_READ:
        case KTMOX_OP_AD_READ_RAW:
        case KTMOX_OP_ENC_READ:
        case KTMOX_OP_PIO_READ:
        case KTMOX_OP_DA_READ_BACK:
        case KTMOX_OP_DA_READ_BACK_RAW: return true;
        default: return false;
    }
}

// A status not listed here counts as a protocol error, so a new refusal of the host needs its own
// case to be reported by its cause.
int ErrorFromStartStatus(uint32_t status) {
    switch (status) {
        case STATUS_SUCCESS: return KTMOX_SUCCESS;
        case STATUS_NOT_IMPLEMENTED:
        case STATUS_INVALID_DEVICE_REQUEST: return KTMOX_E_NOT_SUPPORTED;
        case STATUS_ACQUIRE_BAD_BOARD: return KTMOX_E_BOARD_ABSENT;
        case STATUS_ACQUIRE_NOT_A_READ:
        case STATUS_INVALID_PARAMETER: return KTMOX_E_BAD_ARGUMENT;
        case STATUS_ACQUIRE_TOO_MANY: return KTMOX_E_REFUSED;
        case STATUS_ACQUIRE_NO_RESOURCES: return KTMOX_E_NO_MEMORY;
        default: return KTMOX_E_PROTOCOL;
    }
}

// Low word first. The high word is widened before the shift, as shifting a 32-bit value by 32 is
// undefined. Words 5 and 1 give 5 + 4294967296 = 4294967301.
uint64_t GetU64(const uint8_t* p) { return GetU32(p) | uint64_t{GetU32(p + 4)} << 32; }

// Stop or query on the task's own connection; CONNECTION_LOST once that is gone.
int AskStatus(ktmox_task* task, uint32_t op, ktmox_task_status* status) {
    namespace s = acq::status;
    uint8_t in[s::kInputSize];
    uint8_t out[s::kReplySize];
    PutU32(in + s::kOp, op);
    PutU32(in + s::kTask, task->id);
    ktmox_dev* dev = task->dev;
    std::lock_guard<client::ForkSafeLock> lock(dev->lock);
    int error = Prepare(dev);
    if (error != KTMOX_SUCCESS) return error;
    // After a reconnect the numbers differ and the request ends here, so the old id is not put to
    // a connection that did not start the task.
    if (dev->channel->Connection() != task->connection) return KTMOX_E_CONNECTION_LOST;
    const Reply reply = dev->channel->Send(CTL_ACQUIRE, in, sizeof in, out, sizeof out);
    if (reply.failure != Failure::None) return ErrorFromFailure(reply.failure);
    if (reply.status == STATUS_ACQUIRE_NO_TASK) return KTMOX_E_CONNECTION_LOST;
    // The length is checked before decoding because out is not initialised: a shorter reply would
    // leave some of the fields below undefined.
    if (reply.status != STATUS_SUCCESS || reply.information != s::kReplySize) return KTMOX_E_PROTOCOL;
    if (status != nullptr) {
        status->taken = GetU64(out + s::kReplyTaken);
        status->written = GetU64(out + s::kReplyWritten);
        status->overruns = GetU64(out + s::kReplyOverruns);
        status->skipped = GetU32(out + s::kReplySkipped);
        status->state = static_cast<int32_t>(GetU32(out + s::kReplyState));
    }
    return KTMOX_SUCCESS;
}

}  // namespace

extern "C" {

// Checks and encodes every entry before taking the lock, then sends one start and maps the ring
// that comes back. The caller gets the task only after all steps succeeded; until then made owns
// it, and each early return frees it.
int ktmox_task_start(ktmox_dev* dev, int32_t board, uint32_t period_us, const ktmox_entry* entries, size_t count,
                     uint32_t block_samples, uint32_t limit, ktmox_task** task) {
    namespace st = acq::start;
    if (task != nullptr) *task = nullptr;
    // The count is bounded before it is narrowed to 32 bits and before it indexes the fixed
    // request buffer.
    if (dev == nullptr || entries == nullptr || task == nullptr || count == 0 || count > acq::kMaxEntries ||
        board < 0 || board >= KTMOX_MAX_BOARDS || period_us < acq::kMinPeriodUs || period_us > acq::kMaxPeriodUs) {
        return KTMOX_E_BAD_ARGUMENT;
    }
    std::unique_ptr<ktmox_task> made(new (std::nothrow) ktmox_task);
    if (made == nullptr) return KTMOX_E_NO_MEMORY;
    const uint32_t n = static_cast<uint32_t>(count);
    // Sized for the largest list, but only InputSize(n) bytes of it are sent.
    uint8_t in[st::InputSize(acq::kMaxEntries)] = {};
    PutU32(in + st::kOp, acq::kOpStart);
    PutU32(in + st::kBoard, static_cast<uint32_t>(board));
    PutU32(in + st::kPeriodUs, period_us);
    PutU32(in + st::kBlockSamples, block_samples);
    PutU32(in + st::kRingSamples, 0);
    PutU32(in + st::kLimit, limit);
    PutU32(in + st::kCount, n);
    for (uint32_t i = 0; i < n; ++i) {
        const ktmox_entry& e = entries[i];
        WireCommand command;
        // A task samples a single board, so an entry naming another one refuses the whole start.
        if (e.board != board || !IsReadOp(e.op) ||
            EncodeCommand(e.board, e.op, e.channel, e.value, command) != KTMOX_SUCCESS) {
            return KTMOX_E_BAD_ARGUMENT;
        }
        made->operations.push_back(FindOperation(e.op));
        uint8_t* field = in + st::kEntries + st::kEntrySize * i;
        PutU32(field + layout::kBoardIndex, command.board);
        PutU32(field + layout::kCommandWord, command.commandWord);
        PutU32(field + layout::kCommandData, command.data);
    }
    uint8_t out[st::kReplySize];
    int fd = -1;
    {
        std::lock_guard<client::ForkSafeLock> lock(dev->lock);
        int error = Prepare(dev);
        if (error != KTMOX_SUCCESS) return error;
        if ((error = CheckPresent(dev, static_cast<uint32_t>(board))) != KTMOX_SUCCESS) return error;
        // fd was preset to -1, so an answer without a descriptor can be told from one that brought
        // it.
        const Reply reply = dev->channel->SendForDescriptor(CTL_ACQUIRE, in, st::InputSize(n), out, sizeof out, &fd);
        if (reply.failure != Failure::None) return ErrorFromFailure(reply.failure);
        if ((error = ErrorFromStartStatus(reply.status)) != KTMOX_SUCCESS) return error;
        // Read after the send and under the same lock, so a reconnect made during the send is
        // already counted.
        made->connection = dev->channel->Connection();
        made->dev = dev;
        made->id = GetU32(out + st::kReplyTask);
        // The order matters: the reply's size and the descriptor are tested before the reply's
        // fields are used for the mapping.
        const bool mapped = reply.information == st::kReplySize && fd >= 0 &&
                            made->ring.Map(fd, n, GetU32(out + st::kReplySampleSize), GetU32(out + st::kReplyCapacity),
                                           GetU32(out + st::kReplyBlockSamples));
        // Closed whether or not Map succeeded, so the ring reader must not rely on the descriptor
        // afterwards.
        if (fd >= 0) close(fd);
        if (!mapped) {
            // A task the library cannot read must not run on.
            uint8_t stop[acq::status::kInputSize], ignored[acq::status::kReplySize];
            PutU32(stop + acq::status::kOp, acq::kOpStop);
            PutU32(stop + acq::status::kTask, made->id);
            // The answer is ignored, since the caller is told why the start failed. The lock is
            // still held, so no other call on the handle comes in between.
            dev->channel->Send(CTL_ACQUIRE, stop, sizeof stop, ignored, sizeof ignored);
            // close() leaves the number in fd, so this still tells the cases apart: no descriptor
            // means not supported, a wrong reply size or a ring that cannot be mapped means a
            // protocol error.
            return fd >= 0 ? KTMOX_E_PROTOCOL : KTMOX_E_NOT_SUPPORTED;
        }
    }
    *task = made.release();
    return KTMOX_SUCCESS;
}

// Works on the ring alone, without the handle's lock or a request, so a long wait here does not
// hold up other calls on the handle. Either output array may be null; values needs room for
// max_samples times the entry count.
int ktmox_task_read(ktmox_task* task, ktmox_sample* samples, int32_t* values, size_t max_samples, int64_t timeout_us,
                    size_t* got) {
    if (got != nullptr) *got = 0;
    if (task == nullptr || got == nullptr || max_samples == 0) return KTMOX_E_BAD_ARGUMENT;
    namespace r = acq::ring;
    const size_t sampleSize = task->ring.SampleSize();
    // At most a ring's worth at a time into the handle's own buffer.
    const size_t capacity = 4096;
    // A request for 10000 samples yields at most 4096; the caller reads on from *got.
    const size_t take = std::min(max_samples, capacity);
    if (task->buffer.size() < take * sampleSize) task->buffer.resize(take * sampleSize);
    // Any negative time-out becomes -1; otherwise microseconds become nanoseconds, 2500 giving
    // 2500000.
    const int64_t timeoutNs = timeout_us < 0 ? -1 : timeout_us * 1000;
    size_t n = 0;
    switch (task->ring.Read(task->buffer.data(), take, timeoutNs, &n)) {
        case client::TaskRingReader::Outcome::kSamples: break;
        case client::TaskRingReader::Outcome::kTimedOut: return KTMOX_E_TIMEOUT;
        case client::TaskRingReader::Outcome::kEnded: return KTMOX_E_ENDED;
        case client::TaskRingReader::Outcome::kCorrupt: return KTMOX_E_PROTOCOL;
    }
    const size_t entries = task->operations.size();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* sample = task->buffer.data() + sampleSize * i;
        uint64_t failed = 0;
        // Copied bytewise, as the buffer holds plain bytes and a field need not be aligned for its
        // type.
        std::memcpy(&failed, sample + r::kFailedMask, sizeof failed);
        if (samples != nullptr) {
            std::memcpy(&samples[i].stamp_ns, sample + r::kStamp, sizeof samples[i].stamp_ns);
            std::memcpy(&samples[i].number, sample + r::kNumber, sizeof samples[i].number);
            samples[i].failed_mask = failed;
        }
        if (values == nullptr) continue;
        for (size_t e = 0; e < entries; ++e) {
            uint32_t result = 0;
            std::memcpy(&result, sample + r::kResults + 4 * e, sizeof result);
            // Samples are rows, entries columns: with 3 entries, entry 1 of sample 2 lands in
            // values[7]. A failed mask of 2 has bit 1 set, so that entry gets 0. Only failed_mask
            // tells this from a measured 0.
            values[i * entries + e] = (failed >> e & 1) != 0 ? 0 : DecodeResult(*task->operations[e], result);
        }
    }
    *got = n;
    return KTMOX_SUCCESS;
}

// Taken from the ring reader without asking the host, unlike the overruns field of a query.
int ktmox_task_overruns(ktmox_task* task, uint64_t* overruns) {
    if (task == nullptr || overruns == nullptr) return KTMOX_E_BAD_ARGUMENT;
    *overruns = task->ring.Overruns();
    return KTMOX_SUCCESS;
}

// The row width a caller needs to size and index the values of ktmox_task_read.
int ktmox_task_entries(ktmox_task* task, size_t* count) {
    if (task == nullptr || count == nullptr) return KTMOX_E_BAD_ARGUMENT;
    *count = task->operations.size();
    return KTMOX_SUCCESS;
}

int ktmox_task_query(ktmox_task* task, ktmox_task_status* status) {
    // Refused here because AskStatus takes a null status to mean that the answer is not wanted.
    if (task == nullptr || status == nullptr) return KTMOX_E_BAD_ARGUMENT;
    return AskStatus(task, acq::kOpQuery, status);
}

// Frees the task even when the stop fails, for example after a lost connection, so the pointer is
// invalid whatever is returned. A caller whose connection is gone still has to call this to
// release the ring and buffer.
int ktmox_task_stop(ktmox_task* task, ktmox_task_status* final_status) {
    if (task == nullptr) return KTMOX_SUCCESS;
    const int error = AskStatus(task, acq::kOpStop, final_status);
    delete task;
    return error;
}

}  // extern "C"

/*
 * Reads the chosen signals of one board over a device handle that opens on first use. Both ways of
 * reading share one command list, rebuilt when the board or the selection changes: Read runs it
 * once, ReadStream starts a sampling task with it and copies out the samples the task hands over.
 * The mapping from list entry to signal turns results back into per-signal values and failure
 * bits. When the host has no tasks, ReadStream clears hostTimed_, so that a caller asking
 * Streams() goes over to Read.
 */
#include "KtMoxSource.h"

#include <algorithm>
#include <utility>

namespace ktmox::center::scope {

bool IsHostAway(int error) {
    return error == KTMOX_E_NO_HOST || error == KTMOX_E_CONNECTION_LOST || error == KTMOX_E_TIMEOUT;
}

KtMoxSource::KtMoxSource(Opener open, bool hostTimed) : open_(std::move(open)), hostTimed_(hostTimed) {}

KtMoxSource::KtMoxSource(ktmox_dev* dev, bool hostTimed) : dev_(dev), hostTimed_(hostTimed) {}

namespace {

// Blocks of about one frame of the window (30 Hz): the sampler wakes about as often as it draws.
constexpr int32_t kBlocksPerSecond = 30;
constexpr size_t kSamplesPerRead = 1024;

}  // namespace

KtMoxSource::~KtMoxSource() {
    StopStream();
    ktmox_close(dev_);
}

int KtMoxSource::Open() {
    if (dev_ != nullptr) return KTMOX_SUCCESS;
    const int error = open_ ? open_(&dev_) : KTMOX_E_NO_HOST;
    // A failed open leaves no handle, so the next reading calls the opener again.
    if (error != KTMOX_SUCCESS) dev_ = nullptr;
    return error;
}

float KtMoxSource::ValueOf(size_t entry, int32_t value) const {
    return SignalAt(entrySignal_[entry]).kind == SignalKind::AdVolts ? static_cast<float>(AdVolts(value))
                                                                     : static_cast<float>(static_cast<uint32_t>(value));
}

void KtMoxSource::StopStream() {
    ktmox_task_stop(task_, nullptr);
    task_ = nullptr;
}

SampleRead KtMoxSource::ReadStream(int32_t board, SignalMask chosen, int32_t rateHz, int64_t waitNs,
                                   std::vector<TimedSample>& out) {
    SampleRead read;
    if ((read.error = Open()) != KTMOX_SUCCESS) {
        read.hostAway = IsHostAway(read.error);
        return read;
    }
    if (task_ != nullptr && (board != listBoard_ || chosen != listSignals_ || rateHz != taskRate_)) StopStream();
    if (task_ == nullptr) {
        PrepareList(board, chosen);
        const uint32_t periodUs = static_cast<uint32_t>(1000000 / rateHz);
        // At 1000 Hz the period is 1000 us and a block is 33 samples; at 20 Hz the division gives
        // 0, so the block is held at one sample.
        const uint32_t block = static_cast<uint32_t>(std::max(1, rateHz / kBlocksPerSecond));
        read.error = ktmox_task_start(dev_, board, periodUs, entries_.data(), entries_.size(), block, 0, &task_);
        if (read.error == KTMOX_E_NOT_SUPPORTED) {
            // An older host: from the next step on, one command list per sample.
            hostTimed_ = false;
            task_ = nullptr;
            // Not a failure to the caller: it gets an empty, successful read and learns of the
            // change from Streams().
            read.error = KTMOX_SUCCESS;
            return read;
        }
        if (read.error != KTMOX_SUCCESS) {
            task_ = nullptr;
            read.hostAway = IsHostAway(read.error);
            return read;
        }
        taskRate_ = rateHz;
        nextNumber_ = 0;
        headers_.resize(kSamplesPerRead);
        // One row of entries_.size() values per sample; the loop below uses the same stride, so
        // the list must not change while the task runs.
        values_.resize(kSamplesPerRead * entries_.size());
    }
    size_t got = 0;
    int error = ktmox_task_read(task_, headers_.data(), values_.data(), headers_.size(), waitNs / 1000, &got);
    if (error == KTMOX_E_TIMEOUT) {
        // Nothing for a while: a slow rate, or a task that ended with its connection.
        ktmox_task_status status{};
        // A successful query turns the time-out into a normal read without samples; an error from
        // it ends the task below.
        error = ktmox_task_query(task_, &status);
    }
    if (error == KTMOX_E_ENDED) error = KTMOX_E_CONNECTION_LOST;  // only its connection ends this task
    if (error != KTMOX_SUCCESS) {
        StopStream();
        read.error = error;
        read.hostAway = IsHostAway(error);
        return read;
    }
    const size_t entries = entries_.size();
    for (size_t i = 0; i < got; ++i) {
        TimedSample sample;
        sample.stampNs = headers_[i].stamp_ns;
        // A jump in the numbers is a loss: with 5 expected and 8 received, 3 were lost and 9 is
        // expected next.
        sample.lostBefore = headers_[i].number - nextNumber_;
        nextNumber_ = headers_[i].number + 1;
        for (size_t e = 0; e < entries; ++e) {
            // Bit e stands for the list entry, not the signal; entrySignal_ translates. If signals
            // 1 and 3 are chosen, bit 1 is signal 3.
            if ((headers_[i].failed_mask >> e & 1u) != 0) {
                sample.failed |= SignalBit(entrySignal_[e]);
                continue;
            }
            sample.value[entrySignal_[e]] = ValueOf(e, values_[i * entries + e]);
        }
        // Failures come here as bits without a cause, so one general code stands for the whole
        // block.
        if (sample.failed != 0 && read.readingError == 0) read.readingError = KTMOX_E_REFUSED;
        out.push_back(sample);
    }
    return read;
}

void KtMoxSource::PrepareList(int32_t board, SignalMask chosen) {
    if (board == listBoard_ && chosen == listSignals_) return;
    entries_.clear();
    entrySignal_.clear();
    for (int signal = 0; signal < kSignals; ++signal) {
        if ((chosen & SignalBit(signal)) == 0) continue;
        const SignalInfo info = SignalAt(signal);
        const int32_t op = info.kind == SignalKind::AdVolts ? KTMOX_OP_AD_READ : KTMOX_OP_ENC_READ;
        ktmox_entry entry{};
        // Board 0..3 and channel 0..15 are always valid here.
        ktmox_entry_set(&entry, board, op, info.channel, 0);
        entries_.push_back(entry);
        entrySignal_.push_back(signal);
    }
    listBoard_ = board;
    listSignals_ = chosen;
}

SampleRead KtMoxSource::Read(int32_t board, SignalMask chosen, float values[kSignals]) {
    SampleRead read;
    if ((read.error = Open()) != KTMOX_SUCCESS) {
        read.hostAway = IsHostAway(read.error);
        return read;
    }
    if (chosen == 0) return read;

    // The list is the running task's too: a reading of other signals ends the task first.
    if (task_ != nullptr && (board != listBoard_ || chosen != listSignals_)) StopStream();
    PrepareList(board, chosen);
    const int error = ktmox_list_run(dev_, entries_.data(), entries_.size());
    // Only the driver's answers to single entries leave the rest of the list good.
    if (error != KTMOX_SUCCESS && error != KTMOX_E_REFUSED && error != KTMOX_E_AD_TIMEOUT) {
        read.error = error;
        read.hostAway = IsHostAway(error);
        return read;
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        int32_t value = 0;
        const int signal = entrySignal_[i];
        const int entryError = ktmox_entry_value(&entries_[i], &value);
        if (entryError != KTMOX_SUCCESS) {
            // Tested before the bit is set, so only the first failing entry supplies the error. A
            // failed signal's place in values stays as the caller left it.
            if (read.failed == 0) read.readingError = entryError;
            read.failed |= SignalBit(signal);
            continue;
        }
        values[signal] = ValueOf(i, value);
    }
    return read;
}

// Answers 0 both without a handle and when the query fails, so 0 does not prove that no board is
// there.
uint32_t KtMoxSource::PresentBoards() {
    uint32_t present = 0;
    if (dev_ == nullptr || ktmox_boards(dev_, nullptr, &present) != KTMOX_SUCCESS) return 0;
    return present;
}

std::string KtMoxSource::ErrorText(int error) const { return ktmox_strerror(error); }

}  // namespace ktmox::center::scope

// Samples through libktmox on a handle of the source's own: as a sampling task in
// the host (the host times the samples and hands them over in blocks of about a
// frame), or, for a single reading, every selected signal of a board as one command
// list. The handle is opened on the first reading and again after a failed open; a
// broken connection is the library's to mend (it reconnects on a later call), and
// the task is started again on the new connection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "SampleSource.h"
#include "ktmox.h"

namespace ktmox::center::scope {

class KtMoxSource final : public SampleSource {
public:
    // Opens the handle; KTMOX_SUCCESS or the cause.
    using Opener = std::function<int(ktmox_dev**)>;

    // hostTimed: sample through a task in the host; false, or a host without tasks:
    // one command list per sample, timed here.
    explicit KtMoxSource(Opener open, bool hostTimed = true);
    // Takes an open handle (it closes it). A handle made elsewhere may not reach a
    // host at all (an in-process driver has no tasks): timed here unless told.
    explicit KtMoxSource(ktmox_dev* dev, bool hostTimed = false);
    ~KtMoxSource() override;
    KtMoxSource(const KtMoxSource&) = delete;
    KtMoxSource& operator=(const KtMoxSource&) = delete;

    SampleRead Read(int32_t board, SignalMask chosen, float values[kSignals]) override;
    uint32_t PresentBoards() override;
    std::string ErrorText(int error) const override;

    bool Streams() const override { return hostTimed_; }
    SampleRead ReadStream(int32_t board, SignalMask chosen, int32_t rateHz, int64_t waitNs,
                          std::vector<TimedSample>& out) override;
    void StopStream() override;

private:
    void PrepareList(int32_t board, SignalMask chosen);
    int Open();
    float ValueOf(size_t entry, int32_t value) const;

    Opener open_;
    ktmox_dev* dev_ = nullptr;
    // The list for (listBoard_, listSignals_), and the signal each entry reads.
    std::vector<ktmox_entry> entries_;
    std::vector<int> entrySignal_;
    int32_t listBoard_ = -1;
    SignalMask listSignals_ = 0;
    // The running task, for (listBoard_, listSignals_) at taskRate_.
    bool hostTimed_;
    ktmox_task* task_ = nullptr;
    int32_t taskRate_ = 0;
    uint64_t nextNumber_ = 0;
    std::vector<ktmox_sample> headers_;
    std::vector<int32_t> values_;
};

// An opener of the device at path (empty: $KTMOXPCI_DEVICE or the default path),
// with libktmox's time-out rule ($KTMOXPCI_TIMEOUT_MS, else 2 s).
KtMoxSource::Opener DeviceOpener(std::string path = {});

// Errors that mean the host is not answering (gone, restarting, hung).
bool IsHostAway(int error);

}  // namespace ktmox::center::scope

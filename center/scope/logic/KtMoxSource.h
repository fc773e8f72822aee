// Samples through libktmox: every selected signal of a board as one command list
// (one request per sample), on a handle of the source's own. The handle is opened
// on the first reading and again after a failed open; a broken connection is the
// library's to mend (it reconnects on a later call).
#pragma once

#include <functional>
#include <vector>

#include "SampleSource.h"
#include "ktmox.h"

namespace ktmox::center::scope {

class KtMoxSource final : public SampleSource {
public:
    // Opens the handle; KTMOX_SUCCESS or the cause.
    using Opener = std::function<int(ktmox_dev**)>;

    explicit KtMoxSource(Opener open);
    // Takes an open handle (it closes it).
    explicit KtMoxSource(ktmox_dev* dev);
    ~KtMoxSource() override;
    KtMoxSource(const KtMoxSource&) = delete;
    KtMoxSource& operator=(const KtMoxSource&) = delete;

    SampleRead Read(int32_t board, SignalMask chosen, float values[kSignals]) override;
    uint32_t PresentBoards() override;
    std::string ErrorText(int error) const override;

private:
    void PrepareList(int32_t board, SignalMask chosen);

    Opener open_;
    ktmox_dev* dev_ = nullptr;
    // The list for (listBoard_, listSignals_), and the signal each entry reads.
    std::vector<ktmox_entry> entries_;
    std::vector<int> entrySignal_;
    int32_t listBoard_ = -1;
    SignalMask listSignals_ = 0;
};

// An opener of the device at path (empty: $KTMOXPCI_DEVICE or the default path),
// with libktmox's time-out rule ($KTMOXPCI_TIMEOUT_MS, else 2 s).
KtMoxSource::Opener DeviceOpener(std::string path = {});

// Errors that mean the host is not answering (gone, restarting, hung).
bool IsHostAway(int error);

}  // namespace ktmox::center::scope

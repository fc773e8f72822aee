/*
 * Reads the chosen signals of a board with a single command list and sorts the outcome into
 * whole-request errors and single failed readings. Read opens the handle when there is none, has
 * the list rebuilt if the selection changed, runs it, then takes each entry's value back to its
 * signal. The handle and the list persist between calls, and the destructor closes the handle.
 */
#include "KtMoxSource.h"

#include <utility>

namespace ktmox::center::scope {

bool IsHostAway(int error) {
    return error == KTMOX_E_NO_HOST || error == KTMOX_E_CONNECTION_LOST || error == KTMOX_E_TIMEOUT;
}

KtMoxSource::KtMoxSource(Opener open) : open_(std::move(open)) {}

KtMoxSource::KtMoxSource(ktmox_dev* dev) : dev_(dev) {}

KtMoxSource::~KtMoxSource() { ktmox_close(dev_); }

void KtMoxSource::PrepareList(int32_t board, SignalMask chosen) {
    // The list is kept from sample to sample and rebuilt only for another board or selection.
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
        // Kept in step with entries_: the same index gives the entry and its signal.
        entrySignal_.push_back(signal);
    }
    listBoard_ = board;
    listSignals_ = chosen;
}

SampleRead KtMoxSource::Read(int32_t board, SignalMask chosen, float values[kSignals]) {
    SampleRead read;
    if (dev_ == nullptr) {
        // Without an opener there is no way to get a handle, which is reported as a missing host.
        read.error = open_ ? open_(&dev_) : KTMOX_E_NO_HOST;
        if (read.error != KTMOX_SUCCESS) {
            dev_ = nullptr;
            read.hostAway = IsHostAway(read.error);
            return read;
        }
    }
    // Comes after the opening, so an empty selection still shows whether the device can be
    // reached.
    if (chosen == 0) return read;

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
            // Only the first failure's cause is kept; the mask records the others. The failed
            // signal's place in values is left untouched.
            if (read.failed == 0) read.readingError = entryError;
            read.failed |= SignalBit(signal);
            continue;
        }
        // Counts go through uint32_t so that one with the top bit set comes out large and positive
        // rather than negative.
        values[signal] = SignalAt(signal).kind == SignalKind::AdVolts
                             ? static_cast<float>(AdVolts(value))
                             : static_cast<float>(static_cast<uint32_t>(value));
    }
    return read;
}

uint32_t KtMoxSource::PresentBoards() {
    uint32_t present = 0;
    if (dev_ == nullptr || ktmox_boards(dev_, nullptr, &present) != KTMOX_SUCCESS) return 0;
    return present;
}

std::string KtMoxSource::ErrorText(int error) const { return ktmox_strerror(error); }

}  // namespace ktmox::center::scope

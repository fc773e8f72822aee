// Command lists: entries checked and encoded by the operation table, sent as one
// CTL_COMMAND_LIST request, each entry's status and result word taken back.
#include <cstdint>
#include <mutex>

#include "ControlCodes.h"
#include "Device.h"
#include "LittleEndian.h"

using namespace ktmox;
using namespace ktmox::native;

// RunList checks the count against KTMOX_LIST_MAX alone and sizes its stack buffers by it, so a
// different driver limit has to stop the build here.
static_assert(KTMOX_LIST_MAX == kCommandListMaxEntries, "a list holds what the driver runs in one request");

namespace {

constexpr int32_t kFrameChannels = KTMOX_CHANNELS;
// Room for an encoder read, an A/D read and a D/A write per channel; a frame without outputs fills
// just the first two thirds.
constexpr size_t kFrameEntries = 3 * kFrameChannels;

// Overwrites the three outcome fields together, so nothing from an earlier run survives. The
// request fields stay as they were, which lets a caller run the same array again.
void SetOutcome(ktmox_entry& entry, int error, uint32_t status, uint32_t result) {
    entry.error = error;
    entry.status = status;
    entry.result = result;
}

// The list fails as a whole: `cause` for every entry, or for entry `at` alone with
// the others not run.
int FailList(ktmox_entry* entries, size_t count, int cause, size_t at = SIZE_MAX) {
    // SIZE_MAX can stand for "no single entry" because RunList refuses counts above KTMOX_LIST_MAX
    // before it gets here.
    for (size_t i = 0; i < count; ++i) {
        SetOutcome(entries[i], at == SIZE_MAX || i == at ? cause : KTMOX_E_NOT_RUN, 0, 0);
    }
    return cause;
}

// Translates a status for the request as a whole, not for one entry. The two statuses that say the
// driver does not offer the request become KTMOX_E_NOT_SUPPORTED, so a caller can tell that from a
// malformed exchange.
int ErrorFromListStatus(uint32_t status) {
    return status == STATUS_NOT_IMPLEMENTED || status == STATUS_INVALID_DEVICE_REQUEST ? KTMOX_E_NOT_SUPPORTED
                                                                                       : KTMOX_E_PROTOCOL;
}

}  // namespace

namespace ktmox::native {

// Returns the first error in list order, or success. A bad argument in this first check leaves the
// entries untouched; each later exit writes an outcome to every entry.
int RunList(ktmox_dev* dev, ktmox_entry* entries, size_t count) {
    if (dev == nullptr || entries == nullptr || count == 0 || count > KTMOX_LIST_MAX) return KTMOX_E_BAD_ARGUMENT;
    WireCommand commands[KTMOX_LIST_MAX];
    // All entries are encoded before the lock is taken and before anything is sent, so one bad
    // entry stops the whole list. With three entries and the second one bad, entry 1 gets
    // KTMOX_E_BAD_ARGUMENT and entries 0 and 2 get KTMOX_E_NOT_RUN.
    for (size_t i = 0; i < count; ++i) {
        const ktmox_entry& e = entries[i];
        if (EncodeCommand(e.board, e.op, e.channel, e.value, commands[i]) != KTMOX_SUCCESS) {
            return FailList(entries, count, KTMOX_E_BAD_ARGUMENT, i);
        }
    }
    const uint32_t n = static_cast<uint32_t>(count);
    uint8_t in[CommandListInputSize(KTMOX_LIST_MAX)];
    uint8_t out[CommandListOutputSize(KTMOX_LIST_MAX)];
    PutU32(in + layout::kCommandListCount, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* field = in + layout::kCommandListEntries + kCommandListEntrySize * i;
        PutU32(field + layout::kBoardIndex, commands[i].board);
        PutU32(field + layout::kCommandWord, commands[i].commandWord);
        PutU32(field + layout::kCommandData, commands[i].data);
    }

    // Held until the results are decoded, because the loop at the end still reads dev->boards.
    std::lock_guard<client::ForkSafeLock> lock(dev->lock);
    int error = Prepare(dev);
    if (error != KTMOX_SUCCESS) return FailList(entries, count, error);
    for (size_t i = 0; i < count; ++i) {
        // Every board is checked before the request goes out, so an absent board in the last entry
        // also keeps the earlier ones from running.
        if ((error = CheckPresent(dev, commands[i].board)) != KTMOX_SUCCESS) return FailList(entries, count, error, i);
    }
    // The buffers have room for the longest list, but the lengths passed are those for n entries.
    const Reply reply = dev->channel->Send(CTL_COMMAND_LIST, in, CommandListInputSize(n), out, CommandListOutputSize(n));
    if (reply.failure != Failure::None) return FailList(entries, count, ErrorFromFailure(reply.failure));
    if (reply.status != STATUS_SUCCESS) return FailList(entries, count, ErrorFromListStatus(reply.status));
    // The out buffer is not initialised, so a reply of any other length must be refused before the
    // loop reads n results from it.
    if (reply.information != CommandListOutputSize(n)) return FailList(entries, count, KTMOX_E_PROTOCOL);

    int first = KTMOX_SUCCESS;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* field = out + kCommandListResultSize * i;
        const uint32_t status = GetU32(field + layout::kCommandListStatus);
        const uint32_t result = GetU32(field + layout::kCommandListResult);
        const bool usable = dev->boards[commands[i].board].usable != 0;
        const int entryError = ErrorFromCommandStatus(status, commands[i].commandWord, usable);
        SetOutcome(entries[i], entryError, status, result);
        // Keeps the earliest failure while the loop goes on: outcomes of success, error A, error B
        // return A, and each entry still carries its own error.
        if (first == KTMOX_SUCCESS) first = entryError;
    }
    return first;
}

}  // namespace ktmox::native

extern "C" {

// Checks the request by encoding it and drops the encoded form, since RunList encodes again. A
// refused request leaves *entry unchanged; an accepted one starts as KTMOX_E_NOT_RUN, so
// ktmox_entry_value reports that until the list has run.
int ktmox_entry_set(ktmox_entry* entry, int32_t board, int32_t op, int32_t channel, int32_t value) {
    if (entry == nullptr) return KTMOX_E_BAD_ARGUMENT;
    WireCommand command;
    const int error = EncodeCommand(board, op, channel, value, command);
    if (error != KTMOX_SUCCESS) return error;
    *entry = ktmox_entry{board, op, channel, value, KTMOX_E_NOT_RUN, 0, 0, 0};
    return KTMOX_SUCCESS;
}

// Passes on the entry's own error before looking at the result word, which means nothing after a
// failure. A null value is allowed and makes this a plain check of the outcome.
int ktmox_entry_value(const ktmox_entry* entry, int32_t* value) {
    if (entry == nullptr) return KTMOX_E_BAD_ARGUMENT;
    if (entry->error != KTMOX_SUCCESS) return entry->error;
    const Operation* operation = FindOperation(entry->op);
    if (operation == nullptr) return KTMOX_E_BAD_ARGUMENT;
    if (value != nullptr) *value = DecodeResult(*operation, entry->result);
    return KTMOX_SUCCESS;
}

int ktmox_list_run(ktmox_dev* dev, ktmox_entry* entries, size_t count) { return RunList(dev, entries, count); }

// An empty list succeeds even with null arrays. A failed entry gives 0 in values, which looks like
// a real reading of 0, so callers need errors to tell them apart.
int ktmox_list_values(const ktmox_entry* entries, size_t count, int32_t* values, int32_t* errors) {
    if (count != 0 && (entries == nullptr || values == nullptr)) return KTMOX_E_BAD_ARGUMENT;
    int first = KTMOX_SUCCESS;
    for (size_t i = 0; i < count; ++i) {
        int32_t value = 0;
        const int error = ktmox_entry_value(&entries[i], &value);
        values[i] = error == KTMOX_SUCCESS ? value : 0;
        if (errors != nullptr) errors[i] = error;
        if (first == KTMOX_SUCCESS) first = error;
    }
    return first;
}

// Runs one control cycle as a single request. Without da the outputs are not written at all.
// Failed D/A writes show up just in the return value, as there is no per-channel error here.
int ktmox_servo_frame(ktmox_dev* dev, int32_t board, const int32_t* da, uint32_t* enc_out, int32_t* ad_out) {
    if (dev == nullptr || enc_out == nullptr || ad_out == nullptr) return KTMOX_E_BAD_ARGUMENT;
    // Encoders first, so the counts are latched as close to the cycle's start as
    // possible, then the inputs, then the new outputs.
    ktmox_entry frame[kFrameEntries];
    size_t n = 0;
    for (int32_t ch = 0; ch < kFrameChannels; ++ch) frame[n++] = {board, KTMOX_OP_ENC_READ, ch, 0, 0, 0, 0, 0};
    for (int32_t ch = 0; ch < kFrameChannels; ++ch) frame[n++] = {board, KTMOX_OP_AD_READ, ch, 0, 0, 0, 0, 0};
    if (da != nullptr) {
        for (int32_t ch = 0; ch < kFrameChannels; ++ch) frame[n++] = {board, KTMOX_OP_DA_WRITE, ch, da[ch], 0, 0, 0, 0};
    }
    const int error = RunList(dev, frame, n);
    // Relies on the order built above: encoder entries start at 0 and A/D entries at
    // kFrameChannels. The loop runs even after an error, so channels that were read are delivered
    // and failed ones keep the caller's previous values.
    for (int32_t ch = 0; ch < kFrameChannels; ++ch) {
        int32_t value = 0;
        if (ktmox_entry_value(&frame[ch], &value) == KTMOX_SUCCESS) enc_out[ch] = static_cast<uint32_t>(value);
        if (ktmox_entry_value(&frame[kFrameChannels + ch], &value) == KTMOX_SUCCESS) ad_out[ch] = value;
    }
    return error;
}

}  // extern "C"

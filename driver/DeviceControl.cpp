// Open/close and device-control dispatch: the function field of the control code
// selects one slot of a fixed handler table (or the command list, which lies
// outside it); each handler checks the buffer sizes and the board index in its
// documented order and answers a status and a byte count.
#include "DeviceControl.h"

#include <array>
#include <cstring>
#include <mutex>

#include "CommandInterpreter.h"
#include "ControlCodes.h"
#include "LittleEndian.h"
#include "Watchdog.h"

namespace ktmox {
namespace {

// What the dispatch hands a handler besides the device: the request's parameters
// and its system buffer (max(inputLength, outputLength) bytes).
struct RequestParams {
    uint32_t inputLength;
    uint32_t outputLength;
    uint64_t connection;
};

struct HandlerResult {
    uint32_t status;
    uint32_t information;  // bytes written; only returned on success
};

constexpr HandlerResult Fail(uint32_t status) { return {status, 0}; }
constexpr HandlerResult Done(uint32_t information) { return {STATUS_SUCCESS, information}; }

using Handler = HandlerResult (*)(DriverContext& dev, const RequestParams& params, uint8_t* buffer);

void Zero(uint8_t* buffer, uint32_t offset, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) buffer[offset + i] = 0;
}

// Only the low half of the 32-bit index field the library sends is the index.
uint16_t BoardIndexOf(const uint8_t* buffer) { return GetU16(buffer + layout::kBoardIndex); }

HandlerResult HandleGetVersion(DriverContext&, const RequestParams& params, uint8_t* buffer) {
    if (params.outputLength < kVersionReplySize) return Fail(STATUS_VERSION_SHORT_OUTPUT);
    PutU32(buffer, kInterfaceVersion);
    return Done(kVersionReplySize);
}

HandlerResult HandleGetBoardList(DriverContext& dev, const RequestParams& params, uint8_t* buffer) {
    if (params.outputLength < kBoardListReplySize) return Fail(STATUS_BOARD_LIST_SHORT_OUTPUT);
    const BoardTable& table = dev.table;
    Zero(buffer, 0, kBoardListReplySize);
    PutU32(buffer + layout::kListBoardCount, table.boardCount);
    PutU32(buffer + layout::kListPresentMask, table.presentMask);
    for (uint32_t n = 0; n < table.boardCount && n < kMaxBoards; ++n)
        PutU16(buffer + layout::kListBoardIds + 2 * n, table.record[n].subsystemId);
    return Done(kBoardListReplySize);
}

HandlerResult HandleGetBase(DriverContext& dev, const RequestParams& params, uint8_t* buffer) {
    constexpr uint32_t kBaseReplySize = 4;
    if (params.inputLength < layout::kBoardIndexSize || params.outputLength < kBaseReplySize)
        return Fail(STATUS_BASE_SHORT_BUFFER);
    const uint16_t board = BoardIndexOf(buffer);
    const uint32_t selector =
        params.inputLength >= layout::kBaseSelectorEnd ? GetU32(buffer + layout::kBaseSelector) : kSelectBaseAdr;
    if (board >= kMaxBoards) return Fail(STATUS_BASE_BAD_INDEX);
    if (!BoardPresent(dev.table, board)) return Fail(STATUS_BASE_NOT_PRESENT);
    const BoardState& state = dev.table.state[board];
    switch (selector) {
    case kSelectBaseAdr: PutU32(buffer, state.BaseAdr); return Done(kBaseReplySize);
    case kSelectBaseLCR: PutU32(buffer, state.BaseLCR); return Done(kBaseReplySize);
    default: return Done(0);
    }
}

HandlerResult HandleGetIrqInfo(DriverContext& dev, const RequestParams& params, uint8_t* buffer) {
    if (params.inputLength < layout::kBoardIndexSize || params.outputLength < kIrqInfoReplySize)
        return Fail(STATUS_IRQ_SHORT_BUFFER);
    const uint16_t board = BoardIndexOf(buffer);
    if (board >= kMaxBoards) return Fail(STATUS_IRQ_BAD_INDEX);
    if (!BoardPresent(dev.table, board)) return Fail(STATUS_BASE_NOT_PRESENT);
    Zero(buffer, 0, kIrqInfoReplySize);
    PutU32(buffer + layout::kIrqLine, dev.table.record[board].irqLine);
    PutU32(buffer + layout::kIrqBaseAdr, dev.table.state[board].BaseAdr);
    return Done(kIrqInfoReplySize);
}

HandlerResult HandleCommand(DriverContext& dev, const RequestParams& params, uint8_t* buffer) {
    if (params.inputLength < layout::kCommandHeaderSize) return Fail(STATUS_COMMAND_SHORT_INPUT);
    if (params.outputLength < kCommandResultSize) return Fail(STATUS_COMMAND_SHORT_OUTPUT);
    const uint16_t board = BoardIndexOf(buffer);
    if (!BoardPresent(dev.table, board)) return Fail(STATUS_COMMAND_BAD_BOARD);
    const uint16_t commandWord = GetU16(buffer + layout::kCommandWord);
    const uint32_t data =
        params.inputLength >= layout::kCommandDataEnd ? GetU32(buffer + layout::kCommandData) : 0;
    WatchdogFeed(dev, board, params.connection);

    uint32_t result = 0;
    {
        // Held until the reply has its result, so no other command on this board
        // can run between the command and the read of resultSlot (nor a bite).
        std::lock_guard<std::mutex> hold(dev.boardLock[board]);
        if (WatchdogRefuses(dev, board, commandWord)) return Fail(STATUS_WATCHDOG_BITTEN);
        if (RunCommand(dev, board, commandWord, data) == 0) return Fail(STATUS_COMMAND_REFUSED);
        result = dev.table.state[board].resultSlot;
    }
    PutU32(buffer + layout::kReplyResult, result);
    // An output of 4 to 7 bytes gets the result word alone.
    if (params.outputLength < kCommandReplySize) return Done(kCommandResultSize);
    PutU32(buffer + layout::kReplyReserved, 0);
    return Done(kCommandReplySize);
}

// An entry is exactly a CTL_COMMAND input and its result exactly that request's reply.
static_assert(kCommandListEntrySize == layout::kCommandDataEnd);
static_assert(kCommandListResultSize == kCommandReplySize);

HandlerResult HandleCommandList(DriverContext& dev, const RequestParams& params, uint8_t* buffer) {
    if (params.inputLength < kCommandListHeaderSize) return Fail(STATUS_INVALID_PARAMETER);
    const uint32_t count = GetU32(buffer + layout::kCommandListCount);
    if (count == 0 || count > kCommandListMaxEntries || params.inputLength != CommandListInputSize(count) ||
        params.outputLength < CommandListOutputSize(count)) {
        return Fail(STATUS_INVALID_PARAMETER);
    }
    // Each entry runs as its own CTL_COMMAND, with its own board lock, in a buffer of
    // its own. Result n (at 8 n) is written after entry n (at 4 + 12 n) was copied
    // out, and ends before entry n + 1 starts, so no result overwrites an entry that
    // has yet to run.
    const RequestParams entryParams{kCommandListEntrySize, kCommandReplySize, params.connection};
    for (uint32_t n = 0; n < count; ++n) {
        uint8_t entry[kCommandListEntrySize];
        std::memcpy(entry, buffer + layout::kCommandListEntries + kCommandListEntrySize * n, sizeof entry);
        const HandlerResult done = HandleCommand(dev, entryParams, entry);
        const uint32_t result = done.status == STATUS_SUCCESS ? GetU32(entry + layout::kReplyResult) : 0;
        uint8_t* out = buffer + kCommandListResultSize * n;
        PutU32(out + layout::kCommandListStatus, done.status);
        PutU32(out + layout::kCommandListResult, result);
    }
    return Done(CommandListOutputSize(count));
}

HandlerResult HandleSetData(DriverContext& dev, const RequestParams& params, uint8_t* buffer) {
    if (params.inputLength < layout::kSetDataInputSize) return Fail(STATUS_SET_DATA_SHORT_INPUT);
    if (!BoardPresent(dev.table, BoardIndexOf(buffer))) return Fail(STATUS_SET_DATA_BAD_BOARD);
    // Commands take their data word from their own request, so the word is not kept.
    return Done(0);
}

HandlerResult HandleGetBoardInfo(DriverContext& dev, const RequestParams& params, uint8_t* buffer) {
    if (params.inputLength < layout::kBoardIndexSize) return Fail(STATUS_BOARD_INFO_SHORT_INPUT);
    const uint16_t board = BoardIndexOf(buffer);
    if (!BoardPresent(dev.table, board)) return Fail(STATUS_BOARD_INFO_BAD_BOARD);
    if (params.outputLength < kBoardInfoReplySize) return Fail(STATUS_BOARD_INFO_SHORT_OUTPUT);
    const BoardRecord& rec = dev.table.record[board];
    PutU16(buffer + layout::kInfoBoardNumber, rec.boardNumber);
    PutU16(buffer + layout::kInfoIrqLine, rec.irqLine);
    PutU16(buffer + layout::kInfoRevisionId, rec.revisionId);
    PutU16(buffer + layout::kInfoBoardId, rec.subsystemId);
    PutU32(buffer + layout::kInfoBaseAdr, rec.BaseAdr);
    PutU32(buffer + layout::kInfoBaseLCR, rec.BaseLCR);
    return Done(kBoardInfoReplySize);
}

HandlerResult HandleWatchdog(DriverContext& dev, const RequestParams& params, uint8_t* buffer) {
    if (params.inputLength < kWatchdogInputSize) return Fail(STATUS_WATCHDOG_SHORT_INPUT);
    if (params.outputLength < kWatchdogReplySize) return Fail(STATUS_WATCHDOG_SHORT_OUTPUT);
    const uint16_t board = BoardIndexOf(buffer);
    if (!BoardPresent(dev.table, board)) return Fail(STATUS_WATCHDOG_BAD_BOARD);
    WatchdogOrder order;
    order.operation = GetU32(buffer + layout::kWatchdogOperation);
    order.timeoutUs = GetU32(buffer + layout::kWatchdogTimeout);
    for (uint32_t i = 0; i < kPioSafeWords; ++i) order.pioSafe[i] = GetU16(buffer + layout::kWatchdogPioSafe + 2 * i);
    if (order.operation < kWatchdogArm || order.operation > kWatchdogQuery) return Fail(STATUS_WATCHDOG_BAD_OPERATION);
    if (order.operation == kWatchdogArm) {
        if (order.timeoutUs < kWatchdogMinTimeoutUs || order.timeoutUs > kWatchdogMaxTimeoutUs)
            return Fail(STATUS_WATCHDOG_BAD_TIMEOUT);
        if (params.connection == kNoConnection) return Fail(STATUS_WATCHDOG_NO_CONNECTION);
    }
    WatchdogFeed(dev, board, params.connection);
    WatchdogReport report;
    const uint32_t status = WatchdogOperate(dev, board, params.connection, order, report);
    if (status != STATUS_SUCCESS) return Fail(status);
    Zero(buffer, 0, kWatchdogReplySize);
    PutU32(buffer + layout::kWatchdogFlags, report.flags);
    PutU32(buffer + layout::kWatchdogArmedTimeout, report.timeoutUs);
    PutU32(buffer + layout::kWatchdogTimeLeft, report.timeLeftUs);
    PutU32(buffer + layout::kWatchdogBites, report.bites);
    PutU32(buffer + layout::kWatchdogLastCause, report.lastCause);
    for (uint32_t i = 0; i < kPioSafeWords; ++i) PutU16(buffer + layout::kWatchdogReplyPioSafe + 2 * i, report.pioSafe[i]);
    return Done(kWatchdogReplySize);
}

static_assert(kPioSafeWords == kWatchdogPioWords);
static_assert(kWatchdogInputSize == layout::kWatchdogPioSafe + 2 * kWatchdogPioWords);
static_assert(kWatchdogReplySize == layout::kWatchdogReplyPioSafe + 2 * kWatchdogPioWords);

constexpr uint32_t SlotOf(uint32_t code) { return ControlFunction(code) - kFirstFunction; }

// Functions 0x800 to 0x812; an empty slot is not implemented.
constexpr std::array<Handler, kFunctionSlots> kHandlers = [] {
    std::array<Handler, kFunctionSlots> table{};
    table[SlotOf(CTL_GET_VERSION)] = HandleGetVersion;
    table[SlotOf(CTL_GET_BOARD_LIST)] = HandleGetBoardList;
    table[SlotOf(CTL_GET_BASE)] = HandleGetBase;
    table[SlotOf(CTL_GET_IRQ_INFO)] = HandleGetIrqInfo;
    table[SlotOf(CTL_COMMAND)] = HandleCommand;
    table[SlotOf(CTL_SET_DATA)] = HandleSetData;
    table[SlotOf(CTL_GET_BOARD_INFO)] = HandleGetBoardInfo;
    return table;
}();

Handler HandlerFor(const DriverContext& dev, uint32_t code) {
    const uint32_t function = ControlFunction(code);
    if (function == ControlFunction(CTL_COMMAND_LIST)) return HandleCommandList;
    // A platform without a timer cannot enforce a time-out: no watchdog then.
    if (function == ControlFunction(CTL_WATCHDOG)) return dev.watchdogServices != nullptr ? HandleWatchdog : nullptr;
    if (function < kFirstFunction || function - kFirstFunction >= kFunctionSlots) return nullptr;
    return kHandlers[function - kFirstFunction];
}

}  // namespace

void DispatchCreateClose(DriverContext& dev, DeviceRequest& request) {
    if (request.kind == RequestKind::Close) WatchdogConnectionClosed(dev, request.connection);
    request.status = STATUS_SUCCESS;
    request.information = 0;
}

void DispatchDeviceControl(DriverContext& dev, DeviceRequest& request) {
    request.information = 0;
    const Handler handler = HandlerFor(dev, request.code);
    if (handler == nullptr) {
        request.status = STATUS_NOT_IMPLEMENTED;
        return;
    }
    // The handlers read and write the buffered system buffer only; a request of
    // another transfer type carries no such buffer and is not run.
    if (ControlMethod(request.code) != kMethodBuffered) {
        request.status = STATUS_INVALID_DEVICE_REQUEST;
        return;
    }
    const RequestParams params{request.inputLength, request.outputLength, request.connection};
    const HandlerResult result = handler(dev, params, request.systemBuffer);
    request.status = result.status;
    // A failed request returns no output bytes.
    request.information = result.status == STATUS_SUCCESS ? result.information : 0;
}

}  // namespace ktmox

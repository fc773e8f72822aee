#include "Device.h"

#include <new>

#include "ControlCodes.h"
#include "LittleEndian.h"
#include "PciIds.h"

namespace ktmox::native {

namespace {

// The error a failed board-table or version request stands for.
int ErrorFromRequestStatus(uint32_t status) {
    switch (status) {
        case STATUS_SUCCESS:
            return KTMOX_SUCCESS;
        case STATUS_NOT_IMPLEMENTED:
        case STATUS_INVALID_DEVICE_REQUEST:
            return KTMOX_E_NOT_SUPPORTED;
        case STATUS_BOARD_INFO_BAD_BOARD:
        case STATUS_BASE_BAD_INDEX:
        case STATUS_BASE_NOT_PRESENT:
            return KTMOX_E_BOARD_ABSENT;
        default:
            return KTMOX_E_PROTOCOL;
    }
}

// A request whose reply must carry exactly `expected` bytes.
int Exact(ktmox_dev* dev, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t expected) {
    // A reply with a success status but another length is KTMOX_E_PROTOCOL, so callers can decode
    // fixed offsets without a length check of their own.
    const Reply reply = dev->channel->Send(code, in, inLen, out, expected);
    if (reply.failure != Failure::None) return ErrorFromFailure(reply.failure);
    const int error = ErrorFromRequestStatus(reply.status);
    if (error != KTMOX_SUCCESS) return error;
    return reply.information == expected ? KTMOX_SUCCESS : KTMOX_E_PROTOCOL;
}

int ReadBase(ktmox_dev* dev, uint32_t board, uint32_t selector, uint32_t& base) {
    uint8_t in[layout::kBaseSelectorEnd] = {};
    PutU32(in + layout::kBoardIndex, board);
    PutU32(in + layout::kBaseSelector, selector);
    uint8_t out[4] = {};
    const int error = Exact(dev, CTL_GET_BASE, in, sizeof(in), out, sizeof(out));
    // Set even when the request failed, so callers look at the returned error before they use
    // base.
    base = GetU32(out);
    return error;
}

int ReadBoard(ktmox_dev* dev, uint32_t board, ktmox_board& record) {
    uint8_t in[layout::kBoardIndexSize] = {};
    PutU32(in, board);
    uint8_t info[kBoardInfoReplySize] = {};
    int error = Exact(dev, CTL_GET_BOARD_INFO, in, sizeof(in), info, sizeof(info));
    if (error != KTMOX_SUCCESS) return error;
    // The accepted bases tell whether the board takes commands at all: the record
    // holds the bases as translated, before the driver's alignment test.
    uint32_t acceptedAdr = 0;
    uint32_t acceptedLcr = 0;
    if ((error = ReadBase(dev, board, kSelectBaseAdr, acceptedAdr)) != KTMOX_SUCCESS) return error;
    if ((error = ReadBase(dev, board, kSelectBaseLCR, acceptedLcr)) != KTMOX_SUCCESS) return error;
    record.index = static_cast<int32_t>(board);
    record.number = GetU16(info + layout::kInfoBoardNumber);
    record.irq = GetU16(info + layout::kInfoIrqLine);
    record.revision = GetU16(info + layout::kInfoRevisionId);
    record.subsystem_id = GetU16(info + layout::kInfoBoardId);
    // The device reports no identification beyond the subsystem id; the driver takes
    // only boards that carry these ids.
    record.vendor_id = kBoardVendorId;
    record.device_id = kBoardDeviceId;
    record.subsystem_vendor_id = kBoardSubsystemVendorId;
    record.bus = KTMOX_NOT_REPORTED;
    record.slot = KTMOX_NOT_REPORTED;
    record.base_adr = GetU32(info + layout::kInfoBaseAdr);
    record.base_lcr = GetU32(info + layout::kInfoBaseLCR);
    // Both windows must have been accepted: a nonzero acceptedAdr with acceptedLcr 0 gives usable
    // 0, although base_lcr may still show an address. RunCommand later reads this flag to tell a
    // refused board from a conversion that timed out.
    record.usable = acceptedAdr != 0 && acceptedLcr != 0 ? 1 : 0;
    return KTMOX_SUCCESS;
}

int ReadBoardTable(ktmox_dev* dev) {
    uint8_t list[kBoardListReplySize] = {};
    int error = Exact(dev, CTL_GET_BOARD_LIST, nullptr, 0, list, sizeof(list));
    if (error != KTMOX_SUCCESS) return error;
    const uint32_t count = GetU32(list + layout::kListBoardCount);
    const uint32_t mask = GetU32(list + layout::kListPresentMask);
    // Bits 0..3 are the only valid ones: mask 0x0B passes, while 0x13 >> 4 leaves 1 and is
    // rejected. The count is checked against the limit only, not against the number of bits set.
    if (count > KTMOX_MAX_BOARDS || (mask >> KTMOX_MAX_BOARDS) != 0) return KTMOX_E_PROTOCOL;
    // Filled locally and copied to the handle at the end, so a failure on a later board does not
    // leave a half-updated table there. Boards missing from the mask keep all-zero records.
    ktmox_board boards[KTMOX_MAX_BOARDS] = {};
    for (uint32_t i = 0; i < KTMOX_MAX_BOARDS; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        if ((error = ReadBoard(dev, i, boards[i])) != KTMOX_SUCCESS) return error;
    }
    dev->boardCount = static_cast<int32_t>(count);
    dev->presentMask = mask;
    for (uint32_t i = 0; i < KTMOX_MAX_BOARDS; ++i) dev->boards[i] = boards[i];
    dev->tableRead = true;
    // Ties the table to its connection; Prepare compares this number to decide whether the table
    // still holds.
    dev->tableConnection = dev->channel->Connection();
    return KTMOX_SUCCESS;
}

}  // namespace

// With the handle locked: a connection, and the board table read on it.
int Prepare(ktmox_dev* dev) {
    // Must come before the comparison below, because connecting is what can change the connection
    // number.
    const Failure failure = dev->channel->Connect();
    if (failure != Failure::None) return ErrorFromFailure(failure);
    if (dev->tableRead && dev->tableConnection == dev->channel->Connection()) return KTMOX_SUCCESS;
    // Cleared first, so that if the read fails the next call reads again instead of relying on the
    // table of an earlier connection.
    dev->tableRead = false;
    return ReadBoardTable(dev);
}

int CheckPresent(const ktmox_dev* dev, uint32_t board) {
    // The shift needs a board below 32, so the index must be range-checked beforehand, as
    // EncodeCommand does for RunOperation. With mask 0x5, board 2 is present and board 1 is
    // absent.
    return (dev->presentMask & (1u << board)) != 0 ? KTMOX_SUCCESS : KTMOX_E_BOARD_ABSENT;
}

int ErrorFromFailure(Failure failure) {
    switch (failure) {
        case Failure::None:
            return KTMOX_SUCCESS;
        case Failure::NoHost:
            return KTMOX_E_NO_HOST;
        case Failure::AccessDenied:
            return KTMOX_E_ACCESS_DENIED;
        case Failure::TimedOut:
            return KTMOX_E_TIMEOUT;
        case Failure::ConnectionLost:
            return KTMOX_E_CONNECTION_LOST;
        case Failure::NoMemory:
            return KTMOX_E_NO_MEMORY;
        case Failure::BadReply:
            return KTMOX_E_PROTOCOL;
        case Failure::BadRequest:
            return KTMOX_E_BAD_ARGUMENT;
    }
    // Reached only by a value outside the enum. Leaving out a default lets compilers that check
    // enum switches report a new Failure that has no case.
    return KTMOX_E_PROTOCOL;
}

int OpenDevice(std::unique_ptr<RequestChannel> channel, ktmox_dev** dev) {
    if (dev == nullptr) return KTMOX_E_BAD_ARGUMENT;
    *dev = nullptr;
    if (channel == nullptr) return KTMOX_E_NO_MEMORY;
    ktmox_dev* opened = new (std::nothrow) ktmox_dev;
    if (opened == nullptr) return KTMOX_E_NO_MEMORY;
    opened->channel = std::move(channel);
    int error;
    {
        std::lock_guard<client::ForkSafeLock> lock(opened->lock);
        error = Prepare(opened);
    }
    if (error != KTMOX_SUCCESS) {
        delete opened;
        return error;
    }
    *dev = opened;
    return KTMOX_SUCCESS;
}

int RunRequest(ktmox_dev* dev, uint32_t code, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen,
               uint32_t& returned) {
    returned = 0;
    std::lock_guard<client::ForkSafeLock> lock(dev->lock);
    int error = Prepare(dev);
    if (error != KTMOX_SUCCESS) return error;
    const Reply reply = dev->channel->Send(code, in, inLen, out, outLen);
    if (reply.failure != Failure::None) return ErrorFromFailure(reply.failure);
    if ((error = ErrorFromRequestStatus(reply.status)) != KTMOX_SUCCESS) return error;
    returned = reply.information;
    return KTMOX_SUCCESS;
}

int RunCommand(ktmox_dev* dev, const WireCommand& command, uint32_t& result) {
    std::lock_guard<client::ForkSafeLock> lock(dev->lock);
    int error = Prepare(dev);
    if (error != KTMOX_SUCCESS) return error;
    if ((error = CheckPresent(dev, command.board)) != KTMOX_SUCCESS) return error;
    uint8_t in[layout::kCommandDataEnd] = {};
    PutU32(in + layout::kBoardIndex, command.board);
    PutU32(in + layout::kCommandWord, command.commandWord);
    PutU32(in + layout::kCommandData, command.data);
    uint8_t out[kCommandReplySize] = {};
    const Reply reply = dev->channel->Send(CTL_COMMAND, in, sizeof(in), out, sizeof(out));
    if (reply.failure != Failure::None) return ErrorFromFailure(reply.failure);
    const bool usable = dev->boards[command.board].usable != 0;
    if ((error = ErrorFromCommandStatus(reply.status, command.commandWord, usable)) != KTMOX_SUCCESS) return error;
    if (reply.information != kCommandReplySize) return KTMOX_E_PROTOCOL;
    result = GetU32(out + layout::kReplyResult);
    return KTMOX_SUCCESS;
}

}  // namespace ktmox::native

extern "C" int ktmox_set_timeout_us(ktmox_dev* dev, int64_t timeout_us) {
    if (dev == nullptr || timeout_us < 0) return KTMOX_E_BAD_ARGUMENT;
    std::lock_guard<ktmox::client::ForkSafeLock> lock(dev->lock);
    dev->channel->SetTimeoutUs(static_cast<uint64_t>(timeout_us));
    return KTMOX_SUCCESS;
}

namespace ktmox::native {

int RunOperation(ktmox_dev* dev, int32_t board, int32_t op, int32_t channel, int32_t value, int32_t* decoded) {
    if (dev == nullptr) return KTMOX_E_BAD_ARGUMENT;
    WireCommand command;
    // Runs before the lock is taken, so a bad argument costs neither a wait nor a connection
    // attempt.
    int error = EncodeCommand(board, op, channel, value, command);
    if (error != KTMOX_SUCCESS) return error;
    uint32_t result = 0;
    if ((error = RunCommand(dev, command, result)) != KTMOX_SUCCESS) return error;
    // FindOperation cannot return null here, because EncodeCommand has already found the same op.
    if (decoded != nullptr) *decoded = DecodeResult(*FindOperation(op), result);
    return KTMOX_SUCCESS;
}

}  // namespace ktmox::native

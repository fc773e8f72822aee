// The command channel: one CTL_COMMAND request per command, the reply's result
// word kept per board and handed out by the read functions.
#include "DeviceRequest.h"
#include "KtMoxPci.h"
#include "CommandCodes.h"
#include "LibraryState.h"

using namespace ktmox;
using namespace ktmox::lib;

namespace {

// The code lands in bits 8..23; the driver reads the low 16 bits of the word.
uint32_t CommandWord(int channel, int cmd) {
    // Channel 2 with code 0x81 gives 0x8102. A code above 0xFF loses its upper byte in those low
    // 16 bits: 0x181 on channel 2 gives 0x18102, which the driver also reads as 0x8102.
    return ((static_cast<uint32_t>(cmd) & 0xFFFFu) << 8) | (static_cast<uint32_t>(channel) & 0xFFu);
}

// Answers -1 for a closed device, 0 for a bad index or a failed request, and 1 once the result is
// stored. The device is checked first, so a bad index on a closed device gives -1.
int SendCommand(int index, int channel, int cmd, bool withData, uint32_t data) {
    if (!DeviceOpen()) {
        return -1;
    }
    if (!IndexInRange(index)) {
        return 0;
    }
    uint8_t in[layout::kCommandDataEnd] = {};
    proto::PutU32(in + layout::kBoardIndex, static_cast<uint32_t>(index));
    proto::PutU32(in + layout::kCommandWord, CommandWord(channel, cmd));
    if (withData) {
        proto::PutU32(in + layout::kCommandData, data);
    }
    uint8_t out[kCommandReplySize] = {};
    uint32_t returned = 0;
    // The input length tells a command with data from one without: the data word is left out of
    // the request, not sent as zero.
    if (!SendRequest(CTL_COMMAND, in, withData ? layout::kCommandDataEnd : layout::kCommandHeaderSize, out,
                     sizeof(out), &returned)) {
        // The refusal's code is not kept; the slot keeps the last accepted result.
        return 0;
    }
    // A result not yet read is overwritten here.
    g_resultSlot[index].store(proto::GetU32(out + layout::kReplyResult), std::memory_order_relaxed);
    return 1;
}

}  // namespace

extern "C" {

int SendCmdEx(int index, int channel, int cmd) { return SendCommand(index, channel, cmd, false, 0); }

int SendCmd(int channel, int cmd) { return SendCmdEx(0, channel, cmd); }

int SendCmdDWDataEx(int index, int channel, int cmd, uint32_t data) {
    return SendCommand(index, channel, cmd, true, data);
}

// Sends the low 16 bits without sign extension: -1 goes out as 0x0000FFFF.
int SendCmdDataEx(int index, int channel, int cmd, int data) {
    return SendCmdDWDataEx(index, channel, cmd, static_cast<uint32_t>(data) & 0xFFFFu);
}

int SendCmdData(int channel, int cmd, int data) { return SendCmdDataEx(0, channel, cmd, data); }

// Reading consumes the low half. With 0x12345678 in the slot, a count of 1 yields 0x5678 and
// leaves 0x1234 for the next call. A count of 2 yields both halves but still leaves 0x1234. A
// larger count fills two words and answers 0.
int ReadDataEx(int index, uint16_t* buffer, int count) {
    if (count <= 0 || !IndexInRange(index)) {
        return 0;
    }
    std::atomic<uint32_t>& slot = g_resultSlot[index];
    const uint32_t word = slot.load(std::memory_order_relaxed);
    buffer[0] = static_cast<uint16_t>(word);
    const uint32_t high = word >> 16;
    slot.store(high, std::memory_order_relaxed);
    if (count == 1) {
        return 1;
    }
    buffer[1] = static_cast<uint16_t>(high);
    return count == 2 ? 1 : 0;
}

int ReadData(uint16_t* buffer, int count) { return ReadDataEx(0, buffer, count); }

// Leaves the slot as it is, so repeated calls agree; after a ReadDataEx it sees what that call
// left there.
int ReadDWDataEx(int index, uint32_t* value) {
    if (!IndexInRange(index)) {
        return 0;
    }
    *value = g_resultSlot[index].load(std::memory_order_relaxed);
    return 1;
}

int MpuResetEx(int index) { return SendCmdEx(index, 0, cmd::kBoardReset); }

int MpuReset(void) { return MpuResetEx(0); }

// Sends no request: the answer is the cached base address, or -1 when the device is closed or the
// board absent.
int MpuTestEx(int index) { return GetPciBaseAdr(index); }

int MpuTest(void) { return MpuTestEx(0); }

}  // extern "C"

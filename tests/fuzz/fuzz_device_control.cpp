// Fuzz target: device-control requests against a simulated machine of zero to
// five slots, loaded by the driver's own load sequence.
//
// The input decodes into a machine and a sequence of requests (the decoders
// below), so that well-formed commands, command lists of every length and the
// all-channels variants come up often, while raw requests of any code and length
// stay reachable.
//
// Oracle, besides the sanitizers: no port access outside the addressed board's
// windows; information never above the output length; a failed request returns
// and writes nothing; a refused command touches no port and changes no board
// state, except the A/D time-out, which stores 0xFFFF; an accepted command
// returns resultSlot. Every request runs on a twin machine too, a command list
// there as its entries sent one by one as CTL_COMMAND: statuses, results, port
// traces and board states must be equal.
//
// Built with KTMOX_FUZZ_REPLAY, a main() runs the fixed inputs below (also the
// seed corpus) and any files named on the command line through the same entry point.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Analog.h"
#include "CommandCodes.h"
#include "FuzzSupport.h"

namespace {

using namespace ktmox;
using namespace ktmox::fuzz;

constexpr const char* kTarget = "fuzz_device_control";
constexpr uint32_t kMaxLength = 4096;  // the host's bound on inLen and outLen
constexpr unsigned kMaxRequests = 24;
// Commands one input may run (a list counts its entries): bounds the slowest
// input, a run of A/D time-outs, to well under a second.
constexpr uint32_t kCommandBudget = 2 * kCommandListMaxEntries;
constexpr unsigned kMaxSlots = 5;  // one more than the driver takes

// ---- The machine ----
//
// u8 slot count (modulo 6), then per slot a flags byte:
//   bits 0..2  0..3 a working board; 4 LCR range unaligned (refused at load);
//              5 register range unaligned; 6 resource assignment fails;
//              7 another subsystem vendor (not taken)
//   bit 3/4    A/D unit 0/1 never completes
//   bit 5      a u16 follows: status polls until unit 0 completes (modulo 2048)
//   bit 6      a u8 follows: interrupt requests pending at start
//   bit 7      A/D loopback noise
namespace slot {
constexpr uint8_t kKindMask = 0x07;
constexpr uint8_t kLcrUnaligned = 4;
constexpr uint8_t kAdrUnaligned = 5;
constexpr uint8_t kAssignFails = 6;
constexpr uint8_t kForeignVendor = 7;
constexpr uint8_t kUnit0Stuck = 0x08;
constexpr uint8_t kUnit1Stuck = 0x10;
constexpr uint8_t kPollsFollow = 0x20;
constexpr uint8_t kPendingFollows = 0x40;
constexpr uint8_t kNoise = 0x80;
}  // namespace slot

sim::SimMachineConfig DecodeMachine(ByteReader& in) {
    sim::SimMachineConfig config;
    const unsigned slots = in.U8() % (kMaxSlots + 1);
    for (unsigned n = 0; n < slots; ++n) {
        const uint8_t flags = in.U8();
        sim::SimSlotConfig s;
        s.bus = 0;
        s.device = 3 + 5 * n;
        s.subsystemId = static_cast<uint16_t>(0x0101 + n);
        s.revisionId = static_cast<uint8_t>(1 + n);
        s.irqLine = static_cast<uint8_t>(9 + n);
        const auto lcr = static_cast<uint16_t>(0xC000 + 0x400 * n);
        const auto adr = static_cast<uint16_t>(0xC100 + 0x400 * n);
        s.ioBases = {lcr, adr};
        switch (flags & slot::kKindMask) {
        case slot::kLcrUnaligned: s.ioBases[0] = static_cast<uint16_t>(lcr + 8); break;
        case slot::kAdrUnaligned: s.ioBases[1] = static_cast<uint16_t>(adr + 4); break;
        case slot::kAssignFails: s.assignFails = true; break;
        case slot::kForeignVendor: s.subsystemVendorId = 0x1234; break;
        default: break;
        }
        if (flags & slot::kUnit0Stuck) s.board.adPolls[0] = std::nullopt;
        if (flags & slot::kUnit1Stuck) s.board.adPolls[1] = std::nullopt;
        if (flags & slot::kPollsFollow) {
            const uint32_t polls = in.U16() % 2048;  // around the driver's poll limit
            if (s.board.adPolls[0]) s.board.adPolls[0] = polls;
        }
        if (flags & slot::kPendingFollows) s.board.intPending = in.U8();
        if (flags & slot::kNoise) s.board.adNoise = 3;
        config.slots.push_back(s);
    }
    return config;
}

// ---- One command entry (the 12-byte CTL_COMMAND input) ----
//
// board:   u8 b; b & 7: 0..3 that index, 4 index 0xFFFF, 5 index 4 + (b >> 3),
//          6 index (b >> 3) & 3 with a nonzero high half, 7 a u32 follows
// code:    u8 c; below 0xE0 one of kCodes, else a u8 code follows
// channel: u8 s; s & 3: 0 all channels (0xFF), 1 channel (s >> 2) & 15,
//          2 channel 16 + (s >> 2) % 17, 3 a u8 channel follows
// data:    u8 d; d & 3: 0 none, 1 d >> 2, 2 a u32 follows, 3 a u16 data word
//          follows and a u16 for the unread halves of the index and command fields
constexpr uint8_t kCodes[] = {
    0x00, cmd::kBoardRevision, cmd::kAdConvert, cmd::kDaWrite, cmd::kDaReadBack, cmd::kPwmStart, cmd::kPwmStop,
    cmd::kPwmClock, cmd::kPwmDuty, cmd::kEncStart, cmd::kEncStop, cmd::kEncMode, cmd::kEncRead, cmd::kEncClear,
    cmd::kEncZPhase, cmd::kEncZPole, cmd::kEncLoad, cmd::kPioRead, cmd::kPioWrite, cmd::kPioBitSet,
    cmd::kPioBitClear, cmd::kIntEnable, cmd::kIntDisable, cmd::kIntEdge, cmd::kIntPolarity, cmd::kIntClearFlag,
    cmd::kBoardReset, 0x11, 0x34, 0x70, 0xF0,
};

namespace sel {
constexpr uint8_t kBoardRaw = 7;
constexpr uint8_t kCodeRawFrom = 0xE0;  // this and above: a raw code follows
constexpr uint8_t kChannelRaw = 3;
constexpr uint8_t kDataRaw = 2;
}  // namespace sel

void DecodeEntry(ByteReader& in, uint8_t* entry) {
    const uint8_t b = in.U8();
    uint32_t board = 0;
    switch (b & 7) {
    case 4: board = 0xFFFF; break;
    case 5: board = 4u + (b >> 3); break;
    case 6: board = ((b >> 3) & 3u) | ((static_cast<uint32_t>(b >> 5) + 1) << 16); break;
    case sel::kBoardRaw: board = in.U32(); break;
    default: board = b & 3; break;
    }
    const uint8_t c = in.U8();
    const uint8_t code = c < sel::kCodeRawFrom ? kCodes[c % std::size(kCodes)] : in.U8();
    const uint8_t s = in.U8();
    uint8_t channel = 0;
    switch (s & 3) {
    case 0: channel = cmd::kAllChannelsByte; break;
    case 1: channel = (s >> 2) & 0xF; break;
    case 2: channel = static_cast<uint8_t>(16 + (s >> 2) % 17); break;
    case sel::kChannelRaw: channel = in.U8(); break;
    }
    const uint8_t d = in.U8();
    uint32_t data = 0;
    uint32_t unreadHalves = 0;
    switch (d & 3) {
    case 0: break;
    case 1: data = d >> 2; break;
    case sel::kDataRaw: data = in.U32(); break;
    default:
        data = in.U16();
        unreadHalves = in.U16();
        break;
    }
    PutU32(entry + layout::kBoardIndex, board | (unreadHalves << 16));
    PutU32(entry + layout::kCommandWord, cmd::MakeCommandWord(code, channel) | (unreadHalves << 16));
    PutU32(entry + layout::kCommandData, data);
}

// ---- Requests ----
//
// u8 kind; kind % 8:
//   0..2  CTL_COMMAND as the library sends it (12-byte input, 8-byte output), one entry
//   3, 4  CTL_COMMAND_LIST of the right shape: u8 c, count 1 + c % 32, or for
//         c >= 0xF0 a u8 follows and count is 1 + that; with kind bit 3 a u8
//         follows and the output is that many bytes (modulo 32) longer; the entries
//   5     CTL_COMMAND_LIST near its shape: u8 m, count a u16 modulo 300 (a u32
//         when m bit 7), input and output lengths each off by an i8 that follows,
//         transfer type m & 3; then u8 e and e entries (as many as the buffer holds)
//   6     CTL_COMMAND with odd lengths and code bits: u8 m (transfer type m & 3,
//         access bits (m >> 2) & 3, device type 0x12 when m bit 7), input length
//         u8 % 17, output length u8 % 13, one entry, a u32 of further bytes
//   7     any request: u8 f (function: below 0xC0 one of kFunctions, else a u16
//         follows), u8 m (as kind 6, with a u16 device type when m bit 7), u16
//         input and output lengths modulo 4097, then the buffer's bytes
namespace kind {
constexpr uint8_t kCommand = 0;
constexpr uint8_t kList = 3;
constexpr uint8_t kListLongerOutput = 0x08;
constexpr uint8_t kNearList = 5;
constexpr uint8_t kOddCommand = 6;
constexpr uint8_t kAny = 7;
constexpr uint8_t kListCountFollows = 0xF0;
constexpr uint8_t kRawFunctionFrom = 0xC0;  // this and above: a raw function follows
constexpr uint8_t kOtherDeviceType = 0x80;
}  // namespace kind

constexpr uint32_t kFunctions[] = {0x800, 0x801, 0x802, 0x804, 0x805, 0x806, 0x80C,
                                   0x80D, 0x812, 0x813, 0x7FF, 0x900, 0x901};

struct Request {
    uint32_t code = 0;
    uint32_t inLen = 0;
    uint32_t outLen = 0;
    std::vector<uint8_t> buffer;  // max(inLen, outLen) bytes as sent
};

uint32_t Clamp(int64_t length) { return static_cast<uint32_t>(std::clamp<int64_t>(length, 0, kMaxLength)); }

void FillEntries(ByteReader& in, Request& r, uint32_t count) {
    for (uint32_t n = 0; n < count; ++n) {
        const size_t at = layout::kCommandListEntries + kCommandListEntrySize * size_t{n};
        if (at + kCommandListEntrySize > r.buffer.size()) break;
        DecodeEntry(in, r.buffer.data() + at);
    }
}

Request DecodeRequest(ByteReader& in) {
    Request r;
    const uint8_t k = in.U8();
    switch (k % 8) {
    case kind::kList:
    case kind::kList + 1: {
        const uint8_t c = in.U8();
        const uint32_t count = c >= kind::kListCountFollows ? 1u + in.U8() : 1u + c % 32;
        const uint32_t extra = (k & kind::kListLongerOutput) ? in.U8() % 32 : 0;
        r.code = CTL_COMMAND_LIST;
        r.inLen = CommandListInputSize(count);
        r.outLen = CommandListOutputSize(count) + extra;
        r.buffer.assign(std::max(r.inLen, r.outLen), 0);
        PutU32(r.buffer.data() + layout::kCommandListCount, count);
        FillEntries(in, r, count);
        break;
    }
    case kind::kNearList: {
        const uint8_t m = in.U8();
        const uint32_t count = (m & 0x80) ? in.U32() : in.U16() % 300u;
        const auto inDelta = static_cast<int8_t>(in.U8());
        const auto outDelta = static_cast<int8_t>(in.U8());
        r.code = MakeControlCode(kDeviceTypeUnknown, ControlFunction(CTL_COMMAND_LIST), m & 3, kFileAnyAccess);
        r.inLen = Clamp(int64_t{kCommandListHeaderSize} + int64_t{kCommandListEntrySize} * count + inDelta);
        r.outLen = Clamp(int64_t{kCommandListResultSize} * count + outDelta);
        r.buffer.assign(std::max(r.inLen, r.outLen), 0);
        if (r.buffer.size() >= kCommandListHeaderSize) PutU32(r.buffer.data() + layout::kCommandListCount, count);
        FillEntries(in, r, in.U8());
        break;
    }
    case kind::kOddCommand: {
        const uint8_t m = in.U8();
        const uint32_t deviceType = (m & kind::kOtherDeviceType) ? 0x12 : kDeviceTypeUnknown;
        r.code = MakeControlCode(deviceType, ControlFunction(CTL_COMMAND), m & 3, (m >> 2) & 3);
        r.inLen = in.U8() % 17;
        r.outLen = in.U8() % 13;
        std::vector<uint8_t> bytes(16, 0);
        DecodeEntry(in, bytes.data());
        PutU32(bytes.data() + 12, in.U32());
        r.buffer.assign(std::max(r.inLen, r.outLen), 0);
        std::copy_n(bytes.begin(), std::min(bytes.size(), r.buffer.size()), r.buffer.begin());
        break;
    }
    case kind::kAny: {
        const uint8_t f = in.U8();
        const uint32_t function = f < kind::kRawFunctionFrom ? kFunctions[f % std::size(kFunctions)] : in.U16() & 0xFFF;
        const uint8_t m = in.U8();
        const uint32_t deviceType = (m & kind::kOtherDeviceType) ? in.U16() : kDeviceTypeUnknown;
        r.code = MakeControlCode(deviceType, function, m & 3, (m >> 2) & 3);
        r.inLen = in.U16() % (kMaxLength + 1);
        r.outLen = in.U16() % (kMaxLength + 1);
        r.buffer.assign(std::max(r.inLen, r.outLen), 0);
        in.Bytes(r.buffer.data(), r.buffer.size());
        break;
    }
    case kind::kCommand:
    default:  // and the two kinds after it
        r.code = CTL_COMMAND;
        r.inLen = kCommandListEntrySize;
        r.outLen = kCommandReplySize;
        r.buffer.assign(r.inLen, 0);
        DecodeEntry(in, r.buffer.data());
        break;
    }
    return r;
}

// ---- The oracle ----

struct States {
    BoardState board[kMaxBoards];
};
States StatesOf(const DriverContext& dev) {
    States s;
    for (unsigned n = 0; n < kMaxBoards; ++n) s.board[n] = dev.table.state[n];
    return s;
}
bool SameStates(const States& a, const States& b) {
    for (unsigned n = 0; n < kMaxBoards; ++n)
        if (!SameState(a.board[n], b.board[n])) return false;
    return true;
}

bool IsFunction(uint32_t code, uint32_t ctl) { return ControlFunction(code) == ControlFunction(ctl); }

// A request of the command function (any length, any code bits) on machine m,
// whose states were `before`.
void CheckCommand(const LoadedMachine& m, const Request& r, const Outcome& o, const States& before) {
    const States after = StatesOf(m.dev);
    const uint16_t board = r.inLen >= layout::kCommandHeaderSize ? GetU16(r.buffer.data() + layout::kBoardIndex) : 0;
    const bool valid = board < kMaxBoards;
    for (const sim::PortAccess& a : o.trace) {
        if (!valid || !InsideWindows(m.dev.table.state[board], a))
            Fail(kTarget, "command touched a port outside its board's windows");
    }
    for (unsigned n = 0; n < kMaxBoards; ++n) {
        if (n != board && !SameState(before.board[n], after.board[n]))
            Fail(kTarget, "command changed another board's state");
    }
    if (o.status != STATUS_SUCCESS) {
        if (o.trace.empty()) {
            if (!SameStates(before, after)) Fail(kTarget, "refused command changed board state");
            return;
        }
        // The one refusal that runs: an A/D conversion that timed out.
        const uint16_t word = GetU16(r.buffer.data() + layout::kCommandWord);
        const auto code = static_cast<uint8_t>(word >> 8);
        const auto channel = static_cast<uint8_t>(word);
        if (o.status != STATUS_COMMAND_REFUSED || code != cmd::kAdConvert || channel > 16 ||
            after.board[board].resultSlot != cmd::kAdTimeout ||
            !SameState(before.board[board], after.board[board], true)) {
            Fail(kTarget, "refused command touched the board");
        }
        return;
    }
    const uint32_t expected = r.outLen >= kCommandReplySize ? kCommandReplySize : kCommandResultSize;
    if (o.information != expected) Fail(kTarget, "command returned an unexpected byte count");
    if (GetU32(o.buffer.data() + layout::kReplyResult) != after.board[board].resultSlot)
        Fail(kTarget, "command reply is not the board's resultSlot");
    if (expected == kCommandReplySize && GetU32(o.buffer.data() + layout::kReplyReserved) != 0)
        Fail(kTarget, "command reply's second word is not 0");
}

// What the list must answer, worked out from its shape alone.
uint32_t ExpectedListStatus(const Request& r) {
    if (ControlMethod(r.code) != kMethodBuffered) return STATUS_INVALID_DEVICE_REQUEST;
    if (r.inLen < kCommandListHeaderSize) return STATUS_INVALID_PARAMETER;
    const uint32_t count = GetU32(r.buffer.data() + layout::kCommandListCount);
    if (count == 0 || count > kCommandListMaxEntries || r.inLen != CommandListInputSize(count) ||
        r.outLen < CommandListOutputSize(count)) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

// Runs one request on a and its twin b; a list runs on b as single commands.
void RunPair(LoadedMachine& a, LoadedMachine& b, const Request& r) {
    const States beforeA = StatesOf(a.dev);
    const Outcome oa = Dispatch(a, r.code, r.inLen, r.outLen, r.buffer);
    CheckRequest(kTarget, a, r.outLen, r.buffer, oa);

    if (!IsFunction(r.code, CTL_COMMAND_LIST)) {
        if (IsFunction(r.code, CTL_COMMAND)) {
            CheckCommand(a, r, oa, beforeA);
        } else if (!oa.trace.empty() || !SameStates(beforeA, StatesOf(a.dev))) {
            Fail(kTarget, "a request other than a command touched the board");
        }
        const Outcome ob = Dispatch(b, r.code, r.inLen, r.outLen, r.buffer);
        if (ob.status != oa.status || ob.information != oa.information || ob.buffer != oa.buffer ||
            !SameTrace(oa.trace, ob.trace)) {
            Fail(kTarget, "the same request on the twin machine did otherwise");
        }
        return;
    }

    const uint32_t expected = ExpectedListStatus(r);
    if (oa.status != expected) Fail(kTarget, "command list answered an unexpected status");
    if (expected != STATUS_SUCCESS) {
        if (!oa.trace.empty() || !SameStates(beforeA, StatesOf(a.dev))) Fail(kTarget, "refused command list ran");
        return;  // the twin runs nothing either
    }
    const uint32_t count = GetU32(r.buffer.data() + layout::kCommandListCount);
    if (oa.information != CommandListOutputSize(count)) Fail(kTarget, "command list returned an unexpected byte count");

    std::vector<sim::PortAccess> singles;
    for (uint32_t n = 0; n < count; ++n) {
        Request single;
        single.code = CTL_COMMAND;
        single.inLen = kCommandListEntrySize;
        single.outLen = kCommandReplySize;
        const auto entry = r.buffer.begin() + layout::kCommandListEntries + kCommandListEntrySize * n;
        single.buffer.assign(entry, entry + kCommandListEntrySize);
        const States beforeB = StatesOf(b.dev);
        const Outcome ob = Dispatch(b, single.code, single.inLen, single.outLen, single.buffer);
        CheckRequest(kTarget, b, single.outLen, single.buffer, ob);
        CheckCommand(b, single, ob, beforeB);
        const uint8_t* result = oa.buffer.data() + kCommandListResultSize * n;
        const uint32_t word = ob.status == STATUS_SUCCESS ? GetU32(ob.buffer.data() + layout::kReplyResult) : 0;
        if (GetU32(result + layout::kCommandListStatus) != ob.status ||
            GetU32(result + layout::kCommandListResult) != word) {
            Fail(kTarget, "a list entry answered otherwise than the same single command");
        }
        singles.insert(singles.end(), ob.trace.begin(), ob.trace.end());
    }
    if (!SameTrace(oa.trace, singles)) Fail(kTarget, "a list's port trace differs from its single commands'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const sim::SimMachineConfig config = DecodeMachine(in);
    auto a = std::make_unique<LoadedMachine>(config);
    auto b = std::make_unique<LoadedMachine>(config);
    if (a->Ports().OutsideCount() != 0) Fail(kTarget, "the load touched a port outside the windows");
    uint32_t budget = kCommandBudget;
    for (unsigned n = 0; n < kMaxRequests && !in.Empty(); ++n) {
        const Request r = DecodeRequest(in);
        const uint32_t cost = IsFunction(r.code, CTL_COMMAND_LIST) && r.buffer.size() >= kCommandListHeaderSize
                                  ? std::clamp(GetU32(r.buffer.data()), 1u, kCommandListMaxEntries)
                                  : 1;
        if (cost > budget) break;
        budget -= cost;
        RunPair(*a, *b, r);
        if (!SameStates(StatesOf(a->dev), StatesOf(b->dev))) Fail(kTarget, "the twin machines' board states differ");
    }
    return 0;
}

#ifdef KTMOX_FUZZ_REPLAY
#include "ReplayMain.h"

namespace {

// Writes inputs in the decoders' format, with the selectors that carry exact values.
class InputBuilder {
public:
    struct Slot {
        uint8_t flags = 0;
        uint16_t polls = 0;
        uint8_t pending = 0;
    };
    struct Entry {
        uint32_t board;
        uint8_t code;
        uint8_t channel;
        uint32_t data = 0;
    };

    explicit InputBuilder(const std::vector<Slot>& slots) {
        U8(static_cast<uint8_t>(slots.size()));
        for (const Slot& s : slots) {
            U8(s.flags);
            if (s.flags & slot::kPollsFollow) U16(s.polls);
            if (s.flags & slot::kPendingFollows) U8(s.pending);
        }
    }
    InputBuilder& Command(const Entry& e) {
        U8(kind::kCommand);
        Put(e);
        return *this;
    }
    InputBuilder& List(const std::vector<Entry>& entries, uint8_t extraOutput = 0) {
        U8(kind::kList | (extraOutput != 0 ? kind::kListLongerOutput : 0));
        U8(kind::kListCountFollows);
        U8(static_cast<uint8_t>(entries.size() - 1));
        if (extraOutput != 0) U8(extraOutput);
        for (const Entry& e : entries) Put(e);
        return *this;
    }
    InputBuilder& NearList(uint32_t method, uint16_t count, int8_t inDelta, int8_t outDelta,
                           const std::vector<Entry>& entries) {
        U8(kind::kNearList);
        U8(static_cast<uint8_t>(method));
        U16(count);
        U8(static_cast<uint8_t>(inDelta));
        U8(static_cast<uint8_t>(outDelta));
        U8(static_cast<uint8_t>(entries.size()));
        for (const Entry& e : entries) Put(e);
        return *this;
    }
    // Any request: code, lengths and the buffer's first bytes as 32-bit words.
    InputBuilder& Any(uint32_t code, uint16_t inLen, uint16_t outLen, std::initializer_list<uint32_t> words) {
        U8(kind::kAny);
        U8(kind::kRawFunctionFrom);
        U16(static_cast<uint16_t>(ControlFunction(code)));
        const uint32_t deviceType = code >> 16;
        U8(static_cast<uint8_t>(ControlMethod(code) | ((code >> 14) & 3) << 2 |
                                (deviceType != kDeviceTypeUnknown ? kind::kOtherDeviceType : 0)));
        if (deviceType != kDeviceTypeUnknown) U16(static_cast<uint16_t>(deviceType));
        U16(inLen);
        U16(outLen);
        size_t written = 0;
        for (uint32_t w : words) {
            for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(w >> (8 * i)));
            written += 4;
        }
        for (; written < std::max(inLen, outLen); ++written) U8(0);
        return *this;
    }
    Input Bytes() const { return bytes_; }

private:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Put(const Entry& e) {
        U8(sel::kBoardRaw);
        U32(e.board);
        U8(sel::kCodeRawFrom);
        U8(e.code);
        U8(sel::kChannelRaw);
        U8(e.channel);
        U8(sel::kDataRaw);
        U32(e.data);
    }
    Input bytes_;
};

using Slot = InputBuilder::Slot;
constexpr Slot kGood{};
constexpr Slot kStuck{slot::kUnit0Stuck | slot::kUnit1Stuck};
constexpr Slot kLcrRefused{slot::kLcrUnaligned};
constexpr Slot kAdrRefused{slot::kAdrUnaligned};

// Boards 0 and 1 work, board 2's A/D never completes, board 3's LCR range was refused.
InputBuilder FourBoards() { return InputBuilder({kGood, kGood, kStuck, kLcrRefused}); }

std::vector<Input> FixedInputs() {
    using E = InputBuilder::Entry;
    std::vector<E> longest;
    for (uint32_t n = 0; n < kCommandListMaxEntries; ++n)
        longest.push_back(n % 2 == 0 ? E{0, cmd::kEncLoad, static_cast<uint8_t>(n / 2 % 16), n * 0x10101}
                                     : E{0, cmd::kEncRead, static_cast<uint8_t>(n / 2 % 16)});
    const std::vector<E> cycle = {
        {0, cmd::kEncRead, 0}, {0, cmd::kEncRead, 1}, {0, cmd::kAdConvert, 0}, {0, cmd::kAdConvert, 9},
        {0, cmd::kDaWrite, 0, 0x800}, {0, cmd::kDaWrite, 0xFF, 0x100},
        {1, cmd::kPioRead, 0},        {1, cmd::kPioWrite, 1, 0xA5A5},
    };
    return {
        {},
        {0xFF},
        FourBoards()
            .Any(CTL_GET_VERSION, 0, 4, {})
            .Any(CTL_GET_VERSION, 0, 3, {})
            .Any(CTL_GET_BOARD_LIST, 0, 16, {})
            .Any(CTL_GET_BOARD_LIST, 4096, 4096, {})
            .Bytes(),
        FourBoards()
            .Any(CTL_GET_BASE, 8, 4, {1, 1})
            .Any(CTL_GET_BASE, 4, 0, {3})
            .Any(CTL_GET_IRQ_INFO, 4, 24, {2})
            .Any(CTL_GET_IRQ_INFO, 4, 23, {0})
            .Any(CTL_SET_DATA, 8, 0, {0, 5})
            .Any(CTL_GET_BOARD_INFO, 4, 16, {3})
            .Any(CTL_GET_BOARD_INFO, 4, 12, {0})
            .Bytes(),
        FourBoards()
            .Command({0, cmd::kEncRead, 1})
            .Any(CTL_COMMAND, 12, 5, {1, 0x47FF, 0x123456})  // load all counters, short output
            .Command({2, cmd::kAdConvert, 3})                 // A/D time-out on the stuck board
            .Command({3, cmd::kBoardReset, 0})                // present, range refused
            .Command({0, cmd::kDaWrite, 0xFE, 0x800})         // D/A channel past the last
            .Any(CTL_COMMAND, 8, 8, {0x10000, 0xFF00})        // reset, index read as 0
            .Any(CTL_COMMAND, 7, 0, {0})
            .Any(CTL_COMMAND | 3, 12, 8, {0, 0xFF00, 0})      // not buffered
            .Any(BufferedCode(0xC00), 4096, 4096, {0})
            .Any(0xFFFFFFFF, 4096, 4096, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF})
            .Bytes(),
        // The all-channels variants, with interrupt requests pending.
        InputBuilder({Slot{slot::kPendingFollows, 0, 0x0F}})
            .Command({0, cmd::kPwmDuty, 0xFF, 0x40})
            .Command({0, cmd::kPwmStart, 0xFF})
            .Command({0, cmd::kEncStart, 0xFF})
            .Command({0, cmd::kEncStop, 0xFF})
            .Command({0, cmd::kIntEnable, 0xFF})
            .Command({0, cmd::kIntPolarity, 0xFF, 1})
            .Command({0, cmd::kIntDisable, 0xFF})
            .Command({1, cmd::kEncRead, 0})  // board not present
            .Bytes(),
        FourBoards().List(cycle).List({{0, cmd::kBoardRevision, 0}}, 16).List(longest).Bytes(),
        FourBoards()
            .List({{2, cmd::kAdConvert, 1}, {2, 0x00, 0}, {3, cmd::kEncRead, 0}, {4, cmd::kEncRead, 0},
                   {0, 0x11, 0}, {0, cmd::kBoardReset, 0}})
            .Bytes(),
        FourBoards()
            .NearList(0, 0, 0, 0, {})
            .NearList(0, 257, 0, 0, {})
            .NearList(0, 2, -1, 0, {{0, cmd::kBoardReset, 0}, {0, cmd::kBoardReset, 0}})
            .NearList(0, 2, 0, -1, {{0, cmd::kBoardReset, 0}, {0, cmd::kBoardReset, 0}})
            .NearList(3, 2, 0, 0, {{0, cmd::kBoardReset, 0}, {0, cmd::kBoardReset, 0}})
            .Bytes(),
        // No board; one board with its register range refused; slots the load does not
        // take; five boards, of which the load takes four.
        InputBuilder({}).Command({0, cmd::kEncRead, 0}).List({{0, 0x00, 0}}).Bytes(),
        InputBuilder({kAdrRefused}).Command({0, cmd::kPioRead, 0}).Bytes(),
        InputBuilder({kGood, Slot{slot::kAssignFails}, Slot{slot::kForeignVendor}, kGood})
            .Command({1, cmd::kAdConvert, 16})
            .Command({2, cmd::kEncRead, 16})
            .Bytes(),
        InputBuilder({kGood, kGood, kGood, kGood, kGood}).Command({3, cmd::kEncRead, 16}).Bytes(),
        // A/D unit 0 that completes after exactly as many polls as the driver waits, and one more.
        InputBuilder({Slot{slot::kPollsFollow, kAdPollLimit}, Slot{slot::kPollsFollow, kAdPollLimit + 1}})
            .Command({0, cmd::kAdConvert, 0})
            .Command({1, cmd::kAdConvert, 0})
            .Bytes(),
    };
}

}  // namespace

int main(int argc, char** argv) { return ReplayMain(argc, argv, kTarget, FixedInputs()); }
#endif

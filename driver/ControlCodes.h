// Device-control codes and status values: the contract between the driver and
// the library. Both sides use these names.
#pragma once

#include <cstdint>

namespace ktmox {

// Buffered codes of device type 0x22: code = 0x220000 + (function << 2).
constexpr uint32_t kDeviceTypeUnknown = 0x22;
constexpr uint32_t kMethodBuffered = 0;
constexpr uint32_t kFileAnyAccess = 0;

constexpr uint32_t MakeControlCode(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr uint32_t ControlFunction(uint32_t code) { return (code >> 2) & 0xFFF; }
constexpr uint32_t ControlMethod(uint32_t code) { return code & 3; }
constexpr uint32_t BufferedCode(uint32_t function) {
    return MakeControlCode(kDeviceTypeUnknown, function, kMethodBuffered, kFileAnyAccess);
}

// Functions of the 19-slot handler table start here.
constexpr uint32_t kFirstFunction = 0x800;
constexpr uint32_t kFunctionSlots = 19;

constexpr uint32_t CTL_GET_VERSION = BufferedCode(0x800);      // 0x222000
constexpr uint32_t CTL_GET_BOARD_LIST = BufferedCode(0x801);   // 0x222004
constexpr uint32_t CTL_SET_WND_MSG = BufferedCode(0x802);      // 0x222008, not served
constexpr uint32_t CTL_ENABLE_INT_MSG = BufferedCode(0x803);   // 0x22200C, not served
constexpr uint32_t CTL_GET_BASE = BufferedCode(0x804);         // 0x222010
constexpr uint32_t CTL_GET_IRQ_INFO = BufferedCode(0x806);     // 0x222018
constexpr uint32_t CTL_POST_MESSAGE = BufferedCode(0x807);     // 0x22201C, not served
constexpr uint32_t CTL_GET_DEBUG_INFO = BufferedCode(0x808);   // 0x222020, not served
constexpr uint32_t CTL_RELEASE_IRQ = BufferedCode(0x809);      // 0x222024, not served
constexpr uint32_t CTL_SET_CALLBACK = BufferedCode(0x80B);     // 0x22202C, not served
constexpr uint32_t CTL_COMMAND = BufferedCode(0x80C);          // 0x222030
constexpr uint32_t CTL_SET_DATA = BufferedCode(0x80D);         // 0x222034
constexpr uint32_t CTL_GET_BOARD_INFO = BufferedCode(0x812);   // 0x222048
// Outside the handler table: many commands in one request, for programs that run a
// control cycle and cannot pay one round trip per command.
constexpr uint32_t CTL_COMMAND_LIST = BufferedCode(0x900);     // 0x222400
// Answered by the driver host, not the driver: the connection's request slot, a
// sealed memfd passed with the reply (see RequestSlot.h).
constexpr uint32_t CTL_OPEN_SLOT = BufferedCode(0x901);        // 0x222404
// A board's watchdog: arm, feed, disarm, clear, query (docs/device-extensions.md).
constexpr uint32_t CTL_WATCHDOG = BufferedCode(0x902);         // 0x222408

constexpr uint32_t kInterfaceVersion = 0x00010000;

// Status values (NTSTATUS).
constexpr uint32_t STATUS_SUCCESS = 0x00000000;
constexpr uint32_t STATUS_NOT_IMPLEMENTED = 0xC0000002;
constexpr uint32_t STATUS_INVALID_PARAMETER = 0xC000000D;
constexpr uint32_t STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
// Reported by the platforms and the host for what the operating system refused.
constexpr uint32_t STATUS_UNSUCCESSFUL = 0xC0000001;
constexpr uint32_t STATUS_NO_SUCH_DEVICE = 0xC000000E;
constexpr uint32_t STATUS_ACCESS_DENIED = 0xC0000022;
constexpr uint32_t STATUS_OBJECT_NAME_COLLISION = 0xC0000035;

// Driver-defined failures: 0xE0000000 + ((function - 0x800) << 8) + detail.
constexpr uint32_t DriverStatus(uint32_t function, uint32_t detail) {
    return 0xE0000000u + ((function - kFirstFunction) << 8) + detail;
}
constexpr uint32_t STATUS_VERSION_SHORT_OUTPUT = DriverStatus(0x800, 0x01);     // 0xE0000001
constexpr uint32_t STATUS_BOARD_LIST_SHORT_OUTPUT = DriverStatus(0x801, 0x01);  // 0xE0000101
constexpr uint32_t STATUS_BASE_SHORT_BUFFER = DriverStatus(0x804, 0x00);        // 0xE0000400
constexpr uint32_t STATUS_BASE_BAD_INDEX = DriverStatus(0x804, 0x01);           // 0xE0000401
constexpr uint32_t STATUS_BASE_NOT_PRESENT = DriverStatus(0x804, 0x02);         // 0xE0000402, also used by CTL_GET_IRQ_INFO
constexpr uint32_t STATUS_IRQ_SHORT_BUFFER = DriverStatus(0x806, 0x00);         // 0xE0000600
constexpr uint32_t STATUS_IRQ_BAD_INDEX = DriverStatus(0x806, 0x01);            // 0xE0000601
constexpr uint32_t STATUS_COMMAND_SHORT_INPUT = DriverStatus(0x80C, 0x01);      // 0xE0000C01
constexpr uint32_t STATUS_COMMAND_SHORT_OUTPUT = DriverStatus(0x80C, 0x02);     // 0xE0000C02
constexpr uint32_t STATUS_COMMAND_BAD_BOARD = DriverStatus(0x80C, 0x03);        // 0xE0000C03
constexpr uint32_t STATUS_COMMAND_REFUSED = DriverStatus(0x80C, 0x10);          // 0xE0000C10
constexpr uint32_t STATUS_SET_DATA_SHORT_INPUT = DriverStatus(0x80D, 0x01);     // 0xE0000D01
constexpr uint32_t STATUS_SET_DATA_BAD_BOARD = DriverStatus(0x80D, 0x03);       // 0xE0000D03
constexpr uint32_t STATUS_BOARD_INFO_SHORT_INPUT = DriverStatus(0x812, 0x01);   // 0xE0001201
constexpr uint32_t STATUS_BOARD_INFO_SHORT_OUTPUT = DriverStatus(0x812, 0x02);  // 0xE0001202
constexpr uint32_t STATUS_BOARD_INFO_BAD_BOARD = DriverStatus(0x812, 0x03);     // 0xE0001203
constexpr uint32_t STATUS_WATCHDOG_SHORT_INPUT = DriverStatus(0x902, 0x01);     // 0xE0010201
constexpr uint32_t STATUS_WATCHDOG_SHORT_OUTPUT = DriverStatus(0x902, 0x02);    // 0xE0010202
constexpr uint32_t STATUS_WATCHDOG_BAD_BOARD = DriverStatus(0x902, 0x03);       // 0xE0010203
constexpr uint32_t STATUS_WATCHDOG_BAD_OPERATION = DriverStatus(0x902, 0x04);   // 0xE0010204
constexpr uint32_t STATUS_WATCHDOG_BAD_TIMEOUT = DriverStatus(0x902, 0x05);     // 0xE0010205
constexpr uint32_t STATUS_WATCHDOG_NOT_ARMED = DriverStatus(0x902, 0x06);       // 0xE0010206, feed of an unarmed board
constexpr uint32_t STATUS_WATCHDOG_NO_CONNECTION = DriverStatus(0x902, 0x07);   // 0xE0010207, arm without a connection
// Another connection owns the board's watchdog (arm, feed, disarm).
constexpr uint32_t STATUS_WATCHDOG_BUSY = DriverStatus(0x902, 0x10);            // 0xE0010210
// The watchdog bit and nobody has cleared it: a command that drives outputs (also
// a CTL_COMMAND or list entry) and an arm are refused.
constexpr uint32_t STATUS_WATCHDOG_BITTEN = DriverStatus(0x902, 0x11);          // 0xE0010211

// Reply sizes.
constexpr uint32_t kVersionReplySize = 4;
constexpr uint32_t kBoardListReplySize = 16;
constexpr uint32_t kBoardInfoReplySize = 16;
constexpr uint32_t kIrqInfoReplySize = 24;
constexpr uint32_t kCommandReplySize = 8;
constexpr uint32_t kCommandResultSize = 4;

// CTL_COMMAND_LIST: u32 count, then count entries each exactly a 12-byte CTL_COMMAND
// input; the reply is count entries of u32 status, u32 result.
constexpr uint32_t kCommandListMaxEntries = 256;
constexpr uint32_t kCommandListHeaderSize = 4;
constexpr uint32_t kCommandListEntrySize = 12;
constexpr uint32_t kCommandListResultSize = 8;
constexpr uint32_t CommandListInputSize(uint32_t count) {
    return kCommandListHeaderSize + kCommandListEntrySize * count;
}
constexpr uint32_t CommandListOutputSize(uint32_t count) { return kCommandListResultSize * count; }

// CTL_WATCHDOG: one input and one output layout for every operation; every
// operation answers the board's watchdog state.
enum WatchdogOperation : uint32_t {
    kWatchdogArm = 1,
    kWatchdogFeed = 2,
    kWatchdogDisarm = 3,
    kWatchdogClear = 4,
    kWatchdogQuery = 5,
};
constexpr uint32_t kWatchdogInputSize = 20;
constexpr uint32_t kWatchdogReplySize = 28;
constexpr uint32_t kWatchdogMinTimeoutUs = 100;
constexpr uint32_t kWatchdogMaxTimeoutUs = 10'000'000;
constexpr uint32_t kWatchdogPioWords = 4;
// Reply flags.
constexpr uint32_t kWatchdogFlagArmed = 1u << 0;
constexpr uint32_t kWatchdogFlagOwner = 1u << 1;  // armed by the connection that asks
constexpr uint32_t kWatchdogFlagBitten = 1u << 2;
// Why the last bite happened.
enum WatchdogCause : uint32_t {
    kWatchdogCauseNone = 0,
    kWatchdogCauseTimeout = 1,     // not fed within the time-out
    kWatchdogCauseDisconnect = 2,  // the owner's connection closed while armed
};

// Field offsets of the request and reply buffers; every field is little-endian.
namespace layout {
constexpr uint32_t kBoardIndex = 0;      // u16 board index of every request that names a board
constexpr uint32_t kBoardIndexSize = 4;  // the library sends it as 32 bits; the driver reads the low half
constexpr uint32_t kBaseSelector = 4;    // CTL_GET_BASE: u32 selector, read when the input holds it
constexpr uint32_t kBaseSelectorEnd = 8;
constexpr uint32_t kCommandWord = 4;     // CTL_COMMAND: u16 command word
constexpr uint32_t kCommandHeaderSize = 8;
constexpr uint32_t kCommandData = 8;     // CTL_COMMAND: u32 data word, read when the input holds it
constexpr uint32_t kCommandDataEnd = 12;
constexpr uint32_t kSetDataInputSize = 8;  // CTL_SET_DATA: board index, then u32 data word

// CTL_COMMAND_LIST: entry n's input at kCommandListEntries + 12 n (board index,
// command word and data word at the CTL_COMMAND offsets), its result at 8 n.
constexpr uint32_t kCommandListCount = 0;    // u32 number of entries
constexpr uint32_t kCommandListEntries = 4;  // first entry
constexpr uint32_t kCommandListStatus = 0;   // u32 of a result entry: the entry's completion status
constexpr uint32_t kCommandListResult = 4;   // u32 of a result entry: the result word, 0 when none

// CTL_WATCHDOG input
constexpr uint32_t kWatchdogOperation = 4;   // u32 WatchdogOperation
constexpr uint32_t kWatchdogTimeout = 8;     // u32 time-out in microseconds (arm)
constexpr uint32_t kWatchdogPioSafe = 12;    // 4 x u16 PIO port 0..3 safe words (arm)
// CTL_WATCHDOG reply
constexpr uint32_t kWatchdogFlags = 0;       // u32 kWatchdogFlag* bits
constexpr uint32_t kWatchdogArmedTimeout = 4;  // u32 the armed time-out in us, 0 when not armed
constexpr uint32_t kWatchdogTimeLeft = 8;    // u32 us until it bites, 0 when not armed
constexpr uint32_t kWatchdogBites = 12;      // u32 bites since load
constexpr uint32_t kWatchdogLastCause = 16;  // u32 WatchdogCause of the last bite
constexpr uint32_t kWatchdogReplyPioSafe = 20;  // 4 x u16 the safe words armed (or last armed)

// BoardListReply
constexpr uint32_t kListBoardCount = 0;   // u32
constexpr uint32_t kListPresentMask = 4;  // u32
constexpr uint32_t kListBoardIds = 8;     // u16 subsystem id per board, in board order

// IRQ information reply
constexpr uint32_t kIrqLine = 0;          // u32; offsets 4 to 19 are zero
constexpr uint32_t kIrqBaseAdr = 20;      // u32

// CTL_COMMAND reply
constexpr uint32_t kReplyResult = 0;      // u32 resultSlot
constexpr uint32_t kReplyReserved = 4;    // u32 zero

// BoardInfoReply
constexpr uint32_t kInfoBoardNumber = 0;  // u16
constexpr uint32_t kInfoIrqLine = 2;      // u16
constexpr uint32_t kInfoRevisionId = 4;   // u16
constexpr uint32_t kInfoBoardId = 6;      // u16 PCI subsystem id
constexpr uint32_t kInfoBaseAdr = 8;      // u32 as translated at load
constexpr uint32_t kInfoBaseLCR = 12;     // u32 as translated at load
}  // namespace layout

// CTL_GET_BASE selectors.
constexpr uint32_t kSelectBaseAdr = 0;
constexpr uint32_t kSelectBaseLCR = 1;

}  // namespace ktmox

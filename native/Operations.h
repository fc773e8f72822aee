// The board functions as one table: for each KTMOX_OP_* the command code, which
// channels and values it takes, how the value becomes the data word and how the
// result word is decoded. Single calls and list entries both go through it.
#pragma once

#include <cstdint>

namespace ktmox::native {

// Which channels an operation takes.
enum class ChannelRule : uint8_t {
    None,         // channel 0 only; the command does not use one
    Single,       // 0 .. limit - 1
    SingleOrAll,  // 0 .. limit - 1 or KTMOX_ALL
    CommandWord,  // the whole command word 0..0xFFFF (KTMOX_OP_COMMAND)
};

// Which values an operation takes.
enum class ValueRule : uint8_t {
    None,   // 0 only
    Range,  // minValue .. maxValue; data = value + dataOffset
    Flag,   // any; data = 1 when nonzero, else 0
    Word,   // any 32-bit pattern, sent unchanged
};

// How the result word becomes the value an entry reports.
enum class Decode : uint8_t {
    None,       // the command has no result of its own: 0
    AdSigned,   // (word & 0xFFF) - 2048
    AdCode,     // word & 0xFFF
    DaSigned,   // read-back register holds code << 1
    DaCode,
    Count24,    // word & 0xFFFFFF
    Word16,     // word & 0xFFFF
    Word,       // the word itself
};

struct Operation {
    int32_t op;
    uint8_t code;
    ChannelRule channel;
    int32_t channelLimit;
    ValueRule value;
    int32_t minValue;
    int32_t maxValue;
    int32_t dataOffset;
    Decode decode;
};

// One command as it goes on the wire (CTL_COMMAND input, or one list entry).
struct WireCommand {
    uint32_t board = 0;
    uint32_t commandWord = 0;
    uint32_t data = 0;
};

// The table row of op, nullptr for a value that names no operation.
const Operation* FindOperation(int32_t op);

// Checks board (0..3), channel and value against op's row and builds the command.
// KTMOX_SUCCESS or KTMOX_E_BAD_ARGUMENT; whether the board is present is the
// handle's check.
int EncodeCommand(int32_t board, int32_t op, int32_t channel, int32_t value, WireCommand& out);

// The result value of a command that succeeded.
int32_t DecodeResult(const Operation& operation, uint32_t result);

// The error a command's completion status stands for. On a board whose windows the
// driver accepted, a refused A/D conversion on a channel the converter serves can
// only be a conversion that timed out.
int ErrorFromCommandStatus(uint32_t status, uint32_t commandWord, bool boardUsable);

}  // namespace ktmox::native

/*
 * Turns a 16-bit command word into one call on a board function, driven by a constant table that
 * maps each code to a channel check, an adapter routine, a rule for the result and a rule for the
 * answer. RunCommand splits the word, finds the row, checks the channel, runs the adapter and may
 * store its value in the board's resultSlot, which the request handler reads afterwards under the
 * same board lock. The adapters give the board routines one common signature, so the table can
 * hold them as plain function pointers. ResetBoard is reached through the table as well, and can
 * also be called directly.
 */
#include "CommandInterpreter.h"

#include "Analog.h"
#include "CommandCodes.h"
#include "Encoder.h"
#include "Interrupts.h"
#include "Pio.h"
#include "Pwm.h"
#include "RegisterMap.h"

namespace ktmox {

namespace {

// The channel check the interpreter makes before a routine runs; a failed check
// refuses the command without touching the board.
enum class ChannelCheck : uint8_t {
    None,       // channel not used, or passed on for the routine to deal with
    UpTo16,     // 0..16 (so all channels is refused)
    UpTo32,     // 0..32
    OneOrAll,   // 0..15 or all
    One,        // 0..15
};

// Stores copies the routine's value into resultSlot. Keeps leaves the slot alone, so a reply read
// after such a command carries the value an earlier command left there.
enum class ResultUse : uint8_t { Keeps, Stores };

// Decides between 1 and 0 once the row is known. Refused is tested before the routine pointer, so
// a refused row never runs anything.
enum class Answer : uint8_t {
    Accepted,
    Refused,
    AcceptedUnlessTimeout,  // refused when the routine returned the A/D time-out value
};

using Routine = uint32_t (*)(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data);

// One run of codes, both ends included, that share the same treatment.
struct CommandRow {
    uint8_t first;
    uint8_t last;
    ChannelCheck check;
    Routine routine;  // nullptr: the code does nothing
    ResultUse result;
    Answer answer;
};

constexpr CommandRow Serves(uint8_t code, ChannelCheck check, Routine routine, ResultUse result,
                            Answer answer = Answer::Accepted) {
    return {code, code, check, routine, result, answer};
}
// Covers codes without a routine. The answer alone tells apart codes that succeed silently from
// codes that are refused; neither kind changes resultSlot.
constexpr CommandRow NoFunction(uint8_t first, uint8_t last, Answer answer) {
    return {first, last, ChannelCheck::None, nullptr, ResultUse::Keeps, answer};
}

// PIO read accepts ports up to this one; those past the four ports read as 0.
constexpr uint16_t kPioReadLastPort = 32;

// Flags are the data word's low 16 bits, nonzero meaning set.
bool Flag(uint32_t data) { return (data & 0xFFFF) != 0; }
// Higher bits are dropped without an error: a data word of 0x1FF is passed on as 0xFF.
uint8_t LowByte(uint32_t data) { return static_cast<uint8_t>(data); }

// Each adapter calls one routine with the arguments its row gives it.
uint32_t Revision(DriverContext& dev, uint16_t board, uint16_t, uint32_t) {
    // Answered from the record filled at load, with no port access.
    return dev.table.record[board].revisionId;
}
uint32_t Convert(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    return AdConvert(dev, board, channel);
}
uint32_t DaOut(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data) {
    DaWrite(dev, board, channel, data);
    return 0;
}
uint32_t DaBack(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    return DaReadBack(dev, board, channel);
}
uint32_t PwmStart(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    return PwmEnable(dev, board, channel, true);
}
uint32_t PwmStop(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    // The row for this code is marked Keeps, so the value returned here is discarded and
    // resultSlot stays as it was.
    return PwmEnable(dev, board, channel, false);
}
uint32_t PwmClock(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data) {
    return PwmSetByte(dev, board, channel, PwmByte::ClockDivisor, LowByte(data));
}
uint32_t PwmDuty(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data) {
    return PwmSetByte(dev, board, channel, PwmByte::Duty, LowByte(data));
}
uint32_t EncStart(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    EncoderRun(dev, board, channel, true);
    return 0;
}
uint32_t EncStop(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    EncoderRun(dev, board, channel, false);
    return 0;
}
uint32_t EncMode(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data) {
    EncoderSetMode(dev, board, channel, data);
    return 0;
}
uint32_t EncRead(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    return EncoderRead(dev, board, channel);
}
uint32_t EncClear(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    // Clearing is a load of zero, so it takes the same path as the load command.
    EncoderLoad(dev, board, channel, 0);
    return 0;
}
uint32_t EncZPhase(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data) {
    return EncoderZPhase(dev, board, channel, Flag(data));
}
uint32_t EncZPole(DriverContext& dev, uint16_t board, uint16_t, uint32_t data) {
    // The channel byte is ignored: the Z pole setting is made for the board as a whole.
    return EncoderZPole(dev, board, Flag(data));
}
uint32_t EncLoad(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data) {
    EncoderLoad(dev, board, channel, data);
    return 0;
}
uint32_t PioRead(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    return PioReadPort(dev, board, channel);
}
uint32_t PioWrite(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data) {
    // Only the low 16 bits of the data word reach the port: 0x12345 is written as 0x2345.
    PioWritePort(dev, board, channel, static_cast<uint16_t>(data));
    return 0;
}
uint32_t PioSet(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    PioWriteBit(dev, board, channel, true);
    return 0;
}
uint32_t PioClear(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    PioWriteBit(dev, board, channel, false);
    return 0;
}
uint32_t IntEnable(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    IntEnableChannels(dev, board, channel, true);
    return 0;
}
uint32_t IntDisable(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t) {
    IntEnableChannels(dev, board, channel, false);
    return 0;
}
uint32_t IntEdge(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data) {
    IntSetModeBits(dev, board, channel, reg::kIntEdgeBit, Flag(data));
    return 0;
}
uint32_t IntPolarity(DriverContext& dev, uint16_t board, uint16_t channel, uint32_t data) {
    IntSetModeBits(dev, board, channel, reg::kIntPolarityBit, Flag(data));
    // A polarity change can leave a spurious request behind; discard it. Channels
    // the board does not have get no acknowledge at all.
    if (channel == cmd::kAllChannels) {
        IntAcknowledge(dev, board, reg::kIntAllChannelsMask);
    } else if (channel < reg::kIntChannelCount) {
        // One request bit per channel: channel 2 acknowledges with 0x04 and leaves the other
        // channels' requests pending.
        IntAcknowledge(dev, board, static_cast<uint8_t>(1u << channel));
    }
    return 0;
}
uint32_t Reset(DriverContext& dev, uint16_t board, uint16_t, uint32_t) {
    // ResetBoard's own answer is not passed on. The 0 returned below is what the Stores row puts
    // in resultSlot.
    ResetBoard(dev, board);
    return 0;
}

using enum ChannelCheck;
using enum ResultUse;
using enum Answer;

// The whole command set, one row per code or run of codes, in code order.
constexpr CommandRow kCommandTable[] = {
    NoFunction(0x00, 0x0E, Accepted),
    Serves(cmd::kBoardRevision, None, Revision, Stores),
    Serves(cmd::kAdConvert, UpTo16, Convert, Stores, AcceptedUnlessTimeout),
    NoFunction(0x11, 0x1F, Refused),
    Serves(cmd::kDaWrite, OneOrAll, DaOut, Keeps),
    NoFunction(0x21, 0x26, Refused),
    Serves(cmd::kDaReadBack, One, DaBack, Stores),
    NoFunction(0x28, 0x2F, Refused),
    Serves(cmd::kPwmStart, None, PwmStart, Stores),
    Serves(cmd::kPwmStop, None, PwmStop, Keeps),
    Serves(cmd::kPwmClock, None, PwmClock, Stores),
    Serves(cmd::kPwmDuty, None, PwmDuty, Stores),
    NoFunction(0x34, 0x3F, Refused),
    Serves(cmd::kEncStart, None, EncStart, Keeps),
    Serves(cmd::kEncStop, None, EncStop, Keeps),
    // The mode is added to the command value, so a mode above 3 would turn into
    // another operation or address the block's other counter.
    Serves(cmd::kEncMode, None, EncMode, Keeps),
    Serves(cmd::kEncRead, UpTo16, EncRead, Stores),
    Serves(cmd::kEncClear, OneOrAll, EncClear, Keeps),
    Serves(cmd::kEncZPhase, None, EncZPhase, Stores),
    Serves(cmd::kEncZPole, None, EncZPole, Stores),
    Serves(cmd::kEncLoad, OneOrAll, EncLoad, Keeps),
    NoFunction(0x48, 0x4F, Refused),
    Serves(cmd::kPioRead, UpTo32, PioRead, Stores),
    Serves(cmd::kPioWrite, None, PioWrite, Keeps),
    Serves(cmd::kPioBitSet, None, PioSet, Keeps),
    Serves(cmd::kPioBitClear, None, PioClear, Keeps),
    NoFunction(0x54, 0x5F, Refused),
    Serves(cmd::kIntEnable, None, IntEnable, Keeps),
    Serves(cmd::kIntDisable, None, IntDisable, Keeps),
    Serves(cmd::kIntEdge, None, IntEdge, Keeps),
    NoFunction(0x63, 0x63, Refused),
    Serves(cmd::kIntPolarity, None, IntPolarity, Keeps),
    NoFunction(0x65, 0xEF, Refused),  // no timer commands exist
    NoFunction(0xF0, 0xFE, Accepted),
    Serves(cmd::kBoardReset, None, Reset, Stores),
};

// Every code from 0x00 to 0xFF has exactly one row.
constexpr bool CoversEveryCode() {
    // The next code that still needs a row. It is wider than a byte so that the last row, ending
    // at 0xFF, can bring it to 0x100 instead of wrapping to 0.
    unsigned next = 0;
    for (const CommandRow& row : kCommandTable) {
        // A gap or an overlap shows up as a first code other than the expected one; the second
        // test catches a reversed range.
        if (row.first != next || row.last < row.first) {
            return false;
        }
        next = row.last + 1u;
    }
    return next == 0x100;
}
static_assert(CoversEveryCode(), "the command table must hold every code once, in order");

// Comparing with the row's last code is enough because the rows ascend without gaps. Code 0x25
// passes the row ending at 0x20 and stops at the run 0x21 to 0x26. Reordering the table would
// break this lookup, which the static_assert above prevents.
const CommandRow& RowFor(uint8_t code) {
    for (const CommandRow& row : kCommandTable) {
        if (code <= row.last) {
            return row;
        }
    }
    return kCommandTable[0];  // not reached: the table covers every code
}

// All channels arrives here as 0xFFFF, so the plain upper limits refuse it and only OneOrAll and
// None let it through.
bool ChannelPasses(ChannelCheck check, uint16_t channel) {
    switch (check) {
    case None:
        return true;
    case UpTo16:
        return channel <= reg::kChannelCount;
    case UpTo32:
        return channel <= kPioReadLastPort;
    case OneOrAll:
        return channel < reg::kChannelCount || channel == cmd::kAllChannels;
    case One:
        return channel < reg::kChannelCount;
    }
    return false;
}

}  // namespace

uint32_t RunCommand(DriverContext& dev, uint16_t board, uint16_t commandWord, uint32_t data) {
    BoardState& state = dev.table.state[board];
    // A base of 0 marks a window that is not usable. Going on would compute port numbers from
    // offset alone and touch ports that are not the board's.
    if (state.BaseAdr == 0 || state.BaseLCR == 0) {
        return 0;
    }
    const auto code = static_cast<uint8_t>(commandWord >> 8);
    const auto channelByte = static_cast<uint16_t>(commandWord & 0xFF);
    // The byte 0xFF is widened to 0xFFFF: command word 0x20FF becomes code 0x20 for all channels,
    // while 0x2003 stays channel 3.
    const uint16_t channel = channelByte == cmd::kAllChannelsByte ? cmd::kAllChannels : channelByte;

    const CommandRow& row = RowFor(code);
    // Both refusals come before any routine runs, so resultSlot keeps its earlier value.
    if (row.answer == Refused || !ChannelPasses(row.check, channel)) {
        return 0;
    }
    if (row.routine == nullptr) {
        // Accepted code without a function: success is answered and nothing else happens.
        return 1;
    }
    const uint32_t result = row.routine(dev, board, channel, data);
    // Stored before the time-out test, so a conversion that timed out still leaves 0xFFFF in
    // resultSlot although the command is refused.
    if (row.result == Stores) {
        state.resultSlot = result;
    }
    if (row.answer == AcceptedUnlessTimeout && result == cmd::kAdTimeout) {
        return 0;
    }
    return 1;
}

// Calls the board routines directly, without going through RunCommand, so it repeats the test of
// the bases. It takes no lock itself; the reset command runs it under the lock its caller already
// holds.
uint32_t ResetBoard(DriverContext& dev, uint16_t board) {
    BoardState& state = dev.table.state[board];
    if (state.BaseAdr == 0 || state.BaseLCR == 0) {
        return 0;
    }
    // The interrupt control is written first, before the steps below change outputs, counters and
    // ports.
    IntWriteControl(dev, board, 0);
    for (uint16_t channel = 0; channel < reg::kChannelCount; ++channel) {
        DaWrite(dev, board, channel, kDaMidScale);
    }
    PwmInit(dev, board);
    for (uint16_t counter = 0; counter < reg::kChannelCount; ++counter) {
        // Each counter is stopped before its mode is set to 0 and its count is loaded with 0.
        EncoderRun(dev, board, counter, false);
        EncoderSetMode(dev, board, counter, 0);
        EncoderLoad(dev, board, counter, 0);
    }
    EncoderZPole(dev, board, false);
    EncoderZPhase(dev, board, cmd::kAllChannels, false);
    PioInit(dev, board);
    PioWritePort(dev, board, cmd::kAllChannels, 0);
    state.intEnableMask = 0;
    // A result from before the reset must not be read as a current one.
    state.resultSlot = 0;
    return 1;
}

}  // namespace ktmox

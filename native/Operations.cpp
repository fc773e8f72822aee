#include "Operations.h"

#include <array>

#include "CommandCodes.h"
#include "ControlCodes.h"
#include "ktmox.h"

namespace ktmox::native {

namespace {

using R = ChannelRule;
using V = ValueRule;
using D = Decode;

constexpr int32_t kCodeOffset = -KTMOX_AD_MIN;  // signed count + 2048 = code
constexpr uint32_t kAdCodeMask = 0xFFF;
// The largest count has all 24 low bits set, so it doubles as the mask.
constexpr uint32_t kCount24Mask = KTMOX_ENC_MAX;
constexpr uint32_t kWord16Mask = 0xFFFF;
constexpr int32_t kMaxEncoderMode = 3;
constexpr int32_t kMaxByte = 0xFF;
constexpr int32_t kMaxCommandWord = 0xFFFF;
// The converter serves channels 0..16 (16 converts on unit 0); the interpreter
// refuses higher channels before any conversion starts.
constexpr uint32_t kLastConvertibleChannel = 16;

// Columns follow the fields of Operation: op, code, channel rule and limit, value rule, minimum,
// maximum, data offset, decode. The minimum, maximum and offset are read only under V::Range, and
// the limit only under the two Single rules, so zeros elsewhere carry no meaning. Signed and raw
// forms share a command code and differ only in offset or decode. The code 0 of KTMOX_OP_COMMAND
// is not used, as the caller supplies the whole word.
constexpr Operation kOperations[] = {
    {KTMOX_OP_AD_READ, cmd::kAdConvert, R::Single, KTMOX_CHANNELS, V::None, 0, 0, 0, D::AdSigned},
    {KTMOX_OP_AD_READ_RAW, cmd::kAdConvert, R::Single, KTMOX_CHANNELS, V::None, 0, 0, 0, D::AdCode},
    {KTMOX_OP_DA_WRITE, cmd::kDaWrite, R::SingleOrAll, KTMOX_CHANNELS, V::Range, KTMOX_AD_MIN, KTMOX_AD_MAX,
     kCodeOffset, D::None},
    {KTMOX_OP_DA_WRITE_RAW, cmd::kDaWrite, R::SingleOrAll, KTMOX_CHANNELS, V::Range, 0, KTMOX_CODE_MAX, 0, D::None},
    {KTMOX_OP_DA_READ_BACK, cmd::kDaReadBack, R::Single, KTMOX_CHANNELS, V::None, 0, 0, 0, D::DaSigned},
    {KTMOX_OP_DA_READ_BACK_RAW, cmd::kDaReadBack, R::Single, KTMOX_CHANNELS, V::None, 0, 0, 0, D::DaCode},
    {KTMOX_OP_ENC_START, cmd::kEncStart, R::SingleOrAll, KTMOX_CHANNELS, V::None, 0, 0, 0, D::None},
    {KTMOX_OP_ENC_STOP, cmd::kEncStop, R::SingleOrAll, KTMOX_CHANNELS, V::None, 0, 0, 0, D::None},
    {KTMOX_OP_ENC_CLEAR, cmd::kEncClear, R::SingleOrAll, KTMOX_CHANNELS, V::None, 0, 0, 0, D::None},
    {KTMOX_OP_ENC_READ, cmd::kEncRead, R::Single, KTMOX_CHANNELS, V::None, 0, 0, 0, D::Count24},
    {KTMOX_OP_ENC_LOAD, cmd::kEncLoad, R::SingleOrAll, KTMOX_CHANNELS, V::Range, 0, KTMOX_ENC_MAX, 0, D::None},
    {KTMOX_OP_ENC_MODE, cmd::kEncMode, R::SingleOrAll, KTMOX_CHANNELS, V::Range, 0, kMaxEncoderMode, 0, D::None},
    {KTMOX_OP_ENC_ZPHASE, cmd::kEncZPhase, R::SingleOrAll, KTMOX_CHANNELS, V::Flag, 0, 0, 0, D::None},
    {KTMOX_OP_ENC_ZPOLE, cmd::kEncZPole, R::None, 0, V::Flag, 0, 0, 0, D::None},
    {KTMOX_OP_PIO_READ, cmd::kPioRead, R::Single, KTMOX_PIO_PORTS, V::None, 0, 0, 0, D::Word16},
    {KTMOX_OP_PIO_WRITE, cmd::kPioWrite, R::SingleOrAll, KTMOX_PIO_PORTS, V::Range, 0, 0xFFFF, 0, D::None},
    {KTMOX_OP_PIO_SET, cmd::kPioBitSet, R::SingleOrAll, KTMOX_PIO_BITS, V::None, 0, 0, 0, D::None},
    {KTMOX_OP_PIO_CLEAR, cmd::kPioBitClear, R::SingleOrAll, KTMOX_PIO_BITS, V::None, 0, 0, 0, D::None},
    {KTMOX_OP_PWM_START, cmd::kPwmStart, R::SingleOrAll, KTMOX_CHANNELS, V::None, 0, 0, 0, D::None},
    {KTMOX_OP_PWM_STOP, cmd::kPwmStop, R::SingleOrAll, KTMOX_CHANNELS, V::None, 0, 0, 0, D::None},
    {KTMOX_OP_PWM_CLOCK, cmd::kPwmClock, R::SingleOrAll, KTMOX_CHANNELS, V::Range, 0, kMaxByte, 0, D::None},
    {KTMOX_OP_PWM_DUTY, cmd::kPwmDuty, R::SingleOrAll, KTMOX_CHANNELS, V::Range, 0, kMaxByte, 0, D::None},
    {KTMOX_OP_INT_ENABLE, cmd::kIntEnable, R::SingleOrAll, KTMOX_INT_CHANNELS, V::None, 0, 0, 0, D::None},
    {KTMOX_OP_INT_DISABLE, cmd::kIntDisable, R::SingleOrAll, KTMOX_INT_CHANNELS, V::None, 0, 0, 0, D::None},
    {KTMOX_OP_INT_EDGE, cmd::kIntEdge, R::SingleOrAll, KTMOX_INT_CHANNELS, V::Flag, 0, 0, 0, D::None},
    {KTMOX_OP_INT_POLARITY, cmd::kIntPolarity, R::SingleOrAll, KTMOX_INT_CHANNELS, V::Flag, 0, 0, 0, D::None},
    {KTMOX_OP_BOARD_REVISION, cmd::kBoardRevision, R::None, 0, V::None, 0, 0, 0, D::Word},
    {KTMOX_OP_BOARD_RESET, cmd::kBoardReset, R::None, 0, V::None, 0, 0, 0, D::None},
    {KTMOX_OP_COMMAND, 0, R::CommandWord, 0, V::Word, 0, 0, 0, D::Word},
};

// Row n holds op n + 1, so the lookup is an index.
constexpr bool TableInOpOrder() {
    for (size_t i = 0; i < std::size(kOperations); ++i) {
        if (kOperations[i].op != static_cast<int32_t>(i + 1)) return false;
    }
    return true;
}
static_assert(TableInOpOrder(), "kOperations must hold every KTMOX_OP_* in order");
// The order check alone would accept a table whose last rows are missing; since ops start at 1,
// the row count must equal the last op. A new op at the end has to be named here too.
static_assert(std::size(kOperations) == KTMOX_OP_COMMAND, "kOperations must end with KTMOX_OP_COMMAND");

// The channel byte of the command word, or -1 when channel does not fit the row.
int32_t ChannelByte(const Operation& operation, int32_t channel) {
    switch (operation.channel) {
        case R::None:
            return channel == 0 ? 0 : -1;
        case R::SingleOrAll:
            // Tested before the range check, which would reject KTMOX_ALL because it is -1. Under
            // R::Single it does get rejected there.
            if (channel == KTMOX_ALL) return cmd::kAllChannelsByte;
            [[fallthrough]];
        case R::Single:
            // With a limit of 16, channel 15 passes and 16 gives -1.
            return channel >= 0 && channel < operation.channelLimit ? channel : -1;
        case R::CommandWord:
            return -1;  // the whole word is the channel argument; see EncodeCommand
    }
    return -1;
}

bool DataWord(const Operation& operation, int32_t value, uint32_t& data) {
    switch (operation.value) {
        case V::None:
            data = 0;
            // A stray nonzero value is refused rather than dropped, so the caller learns that the
            // operation takes none.
            return value == 0;
        case V::Range:
            if (value < operation.minValue || value > operation.maxValue) return false;
            // The range check above keeps the sum from going negative: for a signed D/A write
            // -2048 becomes 0, 0 becomes 2048 and 2047 becomes 4095.
            data = static_cast<uint32_t>(value + operation.dataOffset);
            return true;
        case V::Flag:
            data = value != 0 ? 1 : 0;
            return true;
        case V::Word:
            data = static_cast<uint32_t>(value);
            return true;
    }
    return false;
}

}  // namespace

const Operation* FindOperation(int32_t op) {
    // Ops count from 1 and rows from 0, so 0 and negative ops must be refused before the
    // subtraction below.
    if (op < 1 || op > static_cast<int32_t>(std::size(kOperations))) return nullptr;
    return &kOperations[op - 1];
}

int EncodeCommand(int32_t board, int32_t op, int32_t channel, int32_t value, WireCommand& out) {
    const Operation* operation = FindOperation(op);
    if (operation == nullptr || board < 0 || board >= KTMOX_MAX_BOARDS) return KTMOX_E_BAD_ARGUMENT;
    uint32_t commandWord = 0;
    if (operation->channel == R::CommandWord) {
        // Here channel carries code and channel byte together, for example 0x1003 for code 0x10 on
        // channel 3, and no table limit applies to either part.
        if (channel < 0 || channel > kMaxCommandWord) return KTMOX_E_BAD_ARGUMENT;
        commandWord = static_cast<uint32_t>(channel);
    } else {
        const int32_t channelByte = ChannelByte(*operation, channel);
        if (channelByte < 0) return KTMOX_E_BAD_ARGUMENT;
        commandWord = cmd::MakeCommandWord(operation->code, static_cast<uint8_t>(channelByte));
    }
    uint32_t data = 0;
    if (!DataWord(*operation, value, data)) return KTMOX_E_BAD_ARGUMENT;
    // Written only after every check has passed, so a refused call leaves out as it was.
    out = {static_cast<uint32_t>(board), commandWord, data};
    return KTMOX_SUCCESS;
}

int32_t DecodeResult(const Operation& operation, uint32_t result) {
    switch (operation.decode) {
        case D::None:
            return 0;
        case D::AdSigned:
            // Only the low 12 bits count: 0 gives -2048, 0x800 gives 0 and 0xFFF gives 2047.
            return static_cast<int32_t>(result & kAdCodeMask) + KTMOX_AD_MIN;
        case D::AdCode:
            return static_cast<int32_t>(result & kAdCodeMask);
        case D::DaSigned:
            // The shift undoes the register's code << 1 before masking: 0x1000 becomes code 0x800,
            // which is count 0.
            return static_cast<int32_t>((result >> 1) & kAdCodeMask) + KTMOX_AD_MIN;
        case D::DaCode:
            return static_cast<int32_t>((result >> 1) & kAdCodeMask);
        case D::Count24:
            return static_cast<int32_t>(result & kCount24Mask);
        case D::Word16:
            return static_cast<int32_t>(result & kWord16Mask);
        case D::Word:
            // Keeps the 32 bits as they are, so a word above 0x7FFFFFFF shows as a negative value
            // and a caller wanting it unsigned casts it back.
            return static_cast<int32_t>(result);
    }
    return 0;
}

int ErrorFromCommandStatus(uint32_t status, uint32_t commandWord, bool boardUsable) {
    switch (status) {
        case STATUS_SUCCESS:
            return KTMOX_SUCCESS;
        case STATUS_COMMAND_BAD_BOARD:
            return KTMOX_E_BOARD_ABSENT;
        case STATUS_WATCHDOG_BITTEN:
            return KTMOX_E_BITTEN;
        case STATUS_COMMAND_REFUSED: {
            const uint32_t code = (commandWord >> 8) & 0xFF;
            const uint32_t channel = commandWord & 0xFF;
            return boardUsable && code == cmd::kAdConvert && channel <= kLastConvertibleChannel ? KTMOX_E_AD_TIMEOUT
                                                                                                : KTMOX_E_REFUSED;
        }
        case STATUS_NOT_IMPLEMENTED:
        case STATUS_INVALID_DEVICE_REQUEST:
            return KTMOX_E_NOT_SUPPORTED;
        default:
            return KTMOX_E_PROTOCOL;
    }
}

}  // namespace ktmox::native

"""The board functions as one table: for each KTMOX_OP_* the arguments it takes and
the single call that runs it. Direct calls and batches both check their arguments
here, so a bad one raises BadArgumentError (or TypeError) before anything is sent.
"""

from __future__ import annotations

import enum
import operator
from dataclasses import dataclass, field

from . import _native
from ._native import ALL
from .errors import BadArgumentError


class Op(enum.IntEnum):
    """``KTMOX_OP_*``: what a list entry does."""

    AD_READ = 1
    AD_READ_RAW = 2
    DA_WRITE = 3
    DA_WRITE_RAW = 4
    DA_READ_BACK = 5
    DA_READ_BACK_RAW = 6
    ENC_START = 7
    ENC_STOP = 8
    ENC_CLEAR = 9
    ENC_READ = 10
    ENC_LOAD = 11
    ENC_MODE = 12
    ENC_ZPHASE = 13
    ENC_ZPOLE = 14
    PIO_READ = 15
    PIO_WRITE = 16
    PIO_SET = 17
    PIO_CLEAR = 18
    PWM_START = 19
    PWM_STOP = 20
    PWM_CLOCK = 21
    PWM_DUTY = 22
    INT_ENABLE = 23
    INT_DISABLE = 24
    INT_EDGE = 25
    INT_POLARITY = 26
    BOARD_REVISION = 27
    BOARD_RESET = 28
    COMMAND = 29


class Channels(enum.Enum):
    NONE = "none"  # the command takes no channel
    SINGLE = "single"  # 0 .. limit - 1
    SINGLE_OR_ALL = "single or ALL"  # 0 .. limit - 1, or ALL
    COMMAND_WORD = "command word"  # the whole command word 0..0xFFFF


class Values(enum.Enum):
    NONE = "none"
    RANGE = "range"  # low .. high
    FLAG = "flag"  # any truth value; sent as 1 or 0
    WORD = "word"  # an unsigned 32-bit word 0..0xFFFFFFFF


class Call(enum.Enum):
    """How the op's own function of <ktmox.h> takes its arguments after (dev, board)."""

    CHANNEL = "channel"  # f(channel)
    CHANNEL_VALUE = "channel, value"  # f(channel, value)
    CHANNEL_OUT_SIGNED = "channel, int32*"  # f(channel, &value)
    CHANNEL_OUT_UNSIGNED = "channel, uint32*"  # f(channel, &value)
    VALUE = "value"  # f(value): board-wide
    OUT_UNSIGNED = "uint32*"  # f(&value): board-wide
    NOTHING = ""  # f(): board-wide
    COMMAND = "code, channel, data, uint32*"  # ktmox_command


@dataclass(frozen=True)
class Rule:
    op: Op
    name: str  # as the Python API spells it, for messages
    function: str  # the single call of <ktmox.h>
    call: Call
    channels: Channels
    limit: int = 0
    values: Values = Values.NONE
    low: int = 0
    high: int = 0
    has_result: bool = False
    what: str = "channel"  # what the channel argument is called
    # Derived, for the checks of the common case:
    first: int = field(init=False)  # lowest channel it takes
    last: int = field(init=False)  # highest channel it takes (ALL aside)
    takes_all: bool = field(init=False)
    unsigned: bool = field(init=False)  # the result is an unsigned word (a list entry reports it as int32)

    def __post_init__(self) -> None:
        last = {Channels.NONE: 0, Channels.COMMAND_WORD: 0xFFFF}.get(self.channels, self.limit - 1)
        object.__setattr__(self, "first", 0)
        object.__setattr__(self, "last", last)
        object.__setattr__(self, "takes_all", self.channels is Channels.SINGLE_OR_ALL)
        unsigned = self.call in (Call.CHANNEL_OUT_UNSIGNED, Call.OUT_UNSIGNED, Call.COMMAND)
        object.__setattr__(self, "unsigned", unsigned)


_C = Channels
_V = Values
_K = Call
_N = _native

RULES: dict[Op, Rule] = {
    rule.op: rule
    for rule in (
        Rule(Op.AD_READ, "ad.read", "ktmox_ad_read", _K.CHANNEL_OUT_SIGNED, _C.SINGLE, _N.CHANNELS, has_result=True),
        Rule(Op.AD_READ_RAW, "ad.read_raw", "ktmox_ad_read_raw", _K.CHANNEL_OUT_UNSIGNED, _C.SINGLE, _N.CHANNELS,
             has_result=True),
        Rule(Op.DA_WRITE, "da.write", "ktmox_da_write", _K.CHANNEL_VALUE, _C.SINGLE_OR_ALL, _N.CHANNELS, _V.RANGE,
             _N.AD_MIN, _N.AD_MAX),
        Rule(Op.DA_WRITE_RAW, "da.write_raw", "ktmox_da_write_raw", _K.CHANNEL_VALUE, _C.SINGLE_OR_ALL, _N.CHANNELS,
             _V.RANGE, 0, _N.CODE_MAX),
        Rule(Op.DA_READ_BACK, "da.read_back", "ktmox_da_read_back", _K.CHANNEL_OUT_SIGNED, _C.SINGLE, _N.CHANNELS,
             has_result=True),
        Rule(Op.DA_READ_BACK_RAW, "da.read_back_raw", "ktmox_da_read_back_raw", _K.CHANNEL_OUT_UNSIGNED, _C.SINGLE,
             _N.CHANNELS, has_result=True),
        Rule(Op.ENC_START, "enc.start", "ktmox_enc_start", _K.CHANNEL, _C.SINGLE_OR_ALL, _N.CHANNELS),
        Rule(Op.ENC_STOP, "enc.stop", "ktmox_enc_stop", _K.CHANNEL, _C.SINGLE_OR_ALL, _N.CHANNELS),
        Rule(Op.ENC_CLEAR, "enc.clear", "ktmox_enc_clear", _K.CHANNEL, _C.SINGLE_OR_ALL, _N.CHANNELS),
        Rule(Op.ENC_READ, "enc.read", "ktmox_enc_read", _K.CHANNEL_OUT_UNSIGNED, _C.SINGLE, _N.CHANNELS,
             has_result=True),
        Rule(Op.ENC_LOAD, "enc.load", "ktmox_enc_load", _K.CHANNEL_VALUE, _C.SINGLE_OR_ALL, _N.CHANNELS, _V.RANGE,
             0, _N.ENC_MAX),
        Rule(Op.ENC_MODE, "enc.mode", "ktmox_enc_mode", _K.CHANNEL_VALUE, _C.SINGLE_OR_ALL, _N.CHANNELS, _V.RANGE,
             0, 3),
        Rule(Op.ENC_ZPHASE, "enc.zphase", "ktmox_enc_zphase", _K.CHANNEL_VALUE, _C.SINGLE_OR_ALL, _N.CHANNELS,
             _V.FLAG),
        Rule(Op.ENC_ZPOLE, "enc.zpole", "ktmox_enc_zpole", _K.VALUE, _C.NONE, values=_V.FLAG),
        Rule(Op.PIO_READ, "pio.read", "ktmox_pio_read", _K.CHANNEL_OUT_UNSIGNED, _C.SINGLE, _N.PIO_PORTS,
             has_result=True, what="port"),
        Rule(Op.PIO_WRITE, "pio.write", "ktmox_pio_write", _K.CHANNEL_VALUE, _C.SINGLE_OR_ALL, _N.PIO_PORTS,
             _V.RANGE, 0, 0xFFFF, what="port"),
        Rule(Op.PIO_SET, "pio.set", "ktmox_pio_set", _K.CHANNEL, _C.SINGLE_OR_ALL, _N.PIO_BITS, what="bit"),
        Rule(Op.PIO_CLEAR, "pio.clear", "ktmox_pio_clear", _K.CHANNEL, _C.SINGLE_OR_ALL, _N.PIO_BITS, what="bit"),
        Rule(Op.PWM_START, "pwm.start", "ktmox_pwm_start", _K.CHANNEL, _C.SINGLE_OR_ALL, _N.CHANNELS),
        Rule(Op.PWM_STOP, "pwm.stop", "ktmox_pwm_stop", _K.CHANNEL, _C.SINGLE_OR_ALL, _N.CHANNELS),
        Rule(Op.PWM_CLOCK, "pwm.clock", "ktmox_pwm_clock", _K.CHANNEL_VALUE, _C.SINGLE_OR_ALL, _N.CHANNELS,
             _V.RANGE, 0, 0xFF),
        Rule(Op.PWM_DUTY, "pwm.duty", "ktmox_pwm_duty", _K.CHANNEL_VALUE, _C.SINGLE_OR_ALL, _N.CHANNELS, _V.RANGE,
             0, 0xFF),
        Rule(Op.INT_ENABLE, "interrupts.enable", "ktmox_int_enable", _K.CHANNEL, _C.SINGLE_OR_ALL,
             _N.INT_CHANNELS),
        Rule(Op.INT_DISABLE, "interrupts.disable", "ktmox_int_disable", _K.CHANNEL, _C.SINGLE_OR_ALL,
             _N.INT_CHANNELS),
        Rule(Op.INT_EDGE, "interrupts.edge", "ktmox_int_edge", _K.CHANNEL_VALUE, _C.SINGLE_OR_ALL,
             _N.INT_CHANNELS, _V.FLAG),
        Rule(Op.INT_POLARITY, "interrupts.polarity", "ktmox_int_polarity", _K.CHANNEL_VALUE, _C.SINGLE_OR_ALL,
             _N.INT_CHANNELS, _V.FLAG),
        Rule(Op.BOARD_REVISION, "revision", "ktmox_board_revision", _K.OUT_UNSIGNED, _C.NONE, has_result=True),
        Rule(Op.BOARD_RESET, "reset", "ktmox_board_reset", _K.NOTHING, _C.NONE),
        Rule(Op.COMMAND, "command", "ktmox_command", _K.COMMAND, _C.COMMAND_WORD, values=_V.WORD,
             has_result=True),
    )
}
assert list(RULES) == list(Op), "RULES must hold every Op in order"

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1
_WORD_MAX = 2**32 - 1


def integer(value: object, what: str) -> int:
    """``value`` as an int (bool and int-like types too); TypeError for anything else."""
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None


def board_index(index: object) -> int:
    """A board index 0..3, or BadArgumentError."""
    board = integer(index, "board index")
    if not 0 <= board < _native.MAX_BOARDS:
        raise BadArgumentError(f"board index {board} out of range 0..{_native.MAX_BOARDS - 1}")
    return board


def check_arguments(rule: Rule, channel: object, value: object) -> tuple[int, int]:
    """The (channel, value) of a list entry for ``rule``, or BadArgumentError / TypeError.

    The value comes back as the library takes it: a flag as 1 or 0, a data word as
    its 32-bit pattern in an int32.
    """
    # The common case first, in few steps: a control loop checks every value it sends.
    if type(channel) is int and type(value) is int and (
        rule.first <= channel <= rule.last or (channel == ALL and rule.takes_all)
    ):
        kind = rule.values
        if kind is Values.RANGE:
            if rule.low <= value <= rule.high:
                return channel, value
        elif kind is Values.NONE:
            if value == 0:
                return channel, 0
        elif kind is Values.FLAG:
            return channel, 1 if value else 0
    return _check_carefully(rule, channel, value)


def _check_carefully(rule: Rule, channel: object, value: object) -> tuple[int, int]:
    ch = integer(channel, rule.what)
    if rule.channels is Channels.NONE:
        if ch != 0:
            raise BadArgumentError(f"{rule.name}: takes no {rule.what}")
    elif rule.channels is Channels.COMMAND_WORD:
        if not 0 <= ch <= 0xFFFF:
            raise BadArgumentError(f"{rule.name}: command word {ch:#x} out of range 0..0xFFFF")
    elif not (0 <= ch < rule.limit or (ch == ALL and rule.channels is Channels.SINGLE_OR_ALL)):
        also = " or ALL" if rule.channels is Channels.SINGLE_OR_ALL else ""
        raise BadArgumentError(f"{rule.name}: {rule.what} {ch} out of range 0..{rule.limit - 1}{also}")

    if rule.values is Values.FLAG:
        return ch, 1 if value else 0
    v = integer(value, f"{rule.name} value")
    if rule.values is Values.NONE:
        if v != 0:
            raise BadArgumentError(f"{rule.name}: takes no value")
    elif rule.values is Values.RANGE:
        if not rule.low <= v <= rule.high:
            raise BadArgumentError(f"{rule.name}: value {v} out of range {rule.low}..{rule.high}")
    elif rule.values is Values.WORD:
        if not _INT32_MIN <= v <= _WORD_MAX:
            raise BadArgumentError(f"{rule.name}: data word {v} does not fit 32 bits")
        if v > _INT32_MAX:
            v -= 2**32
    return ch, v


def describe(board: int, rule: Rule, channel: int, value: int) -> str:
    """``"board 0: da.write(3, 100)"``: what an operation was, for messages."""
    if rule.channels is Channels.COMMAND_WORD:
        args = [f"{channel >> 8:#04x}", f"{channel & 0xFF}", f"{value & _WORD_MAX:#x}"]
    else:
        args = [] if rule.channels is Channels.NONE else ["ALL" if channel == ALL else str(channel)]
        if rule.values is not Values.NONE:
            args.append(str(value))
    return f"board {board}: {rule.name}({', '.join(args)})"

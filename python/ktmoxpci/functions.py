"""The board functions, grouped as a board has them: ``ad``, ``da``, ``enc``, ``pio``,
``pwm`` and ``interrupts``, plus the board-wide commands.

One set of classes serves both ways of running a command: on a Board each call
runs at once and gives its value (or None); in a batch each call is recorded and
gives an Operation whose value is there once the batch has run. The classes are
generic in those two result types: ``V`` for a call that yields a value, ``N``
for one that does not.
"""

from __future__ import annotations

from typing import Any, Callable, Generic, Iterator, Protocol, Sequence, TypeVar

from . import _native
from ._native import ALL
from ._operations import Op, integer
from .errors import BadArgumentError

V = TypeVar("V")
N = TypeVar("N")
V_co = TypeVar("V_co", covariant=True)
N_co = TypeVar("N_co", covariant=True)


class Sink(Protocol[V_co, N_co]):
    """Where the functions send their commands (a board's device, or a batch)."""

    def value(self, op: Op, channel: int = 0, value: object = 0) -> V_co:
        """Runs or records one command that yields a value."""

    def action(self, op: Op, channel: int = 0, value: object = 0) -> N_co:
        """Runs or records one command that yields none."""

    def run_group(self, commands: Sequence[tuple[Op, int, object]]) -> list[Any]:
        """Runs the commands in one request (or records them); their values (or Operations)."""


def _setter(method: str) -> Callable[[Any, Any], None]:
    """A property's setter that calls ``method`` (which records or runs the command)."""

    def set_value(self: Any, value: Any) -> None:
        getattr(self, method)(value)

    return set_value


class _Part(Generic[V, N]):
    __slots__ = ("_sink",)

    def __init__(self, sink: Sink[V, N]) -> None:
        self._sink = sink


P = TypeVar("P")


class _Channels(_Part[V, N], Generic[V, N, P]):
    """A group of channels, used either way: ``group.read(n)`` or ``group[n].read()``;
    ``group.all`` for every channel at once, ``len()`` and iteration over the channels."""

    __slots__ = ()
    _count = 0
    _label = ""  # what the channels are, for repr: "A/D inputs"

    def _make(self, channel: int) -> P:
        raise NotImplementedError

    def __getitem__(self, channel: int) -> P:
        channel = integer(channel, "channel")
        if not 0 <= channel < self._count:
            raise BadArgumentError(f"channel {channel} out of range 0..{self._count - 1} (use .all for every channel)")
        return self._make(channel)

    def __len__(self) -> int:
        return self._count

    def __iter__(self) -> Iterator[P]:
        return (self._make(ch) for ch in range(self._count))

    @property
    def all(self) -> P:
        """Every channel at once (the ALL channel)."""
        return self._make(ALL)

    def __repr__(self) -> str:
        return f"<{type(self).__name__}: {self._count} {self._label}>"


class _Channel(_Part[V, N]):
    """One channel of a group (``channel`` ALL: every channel at once)."""

    __slots__ = ("channel",)

    def __init__(self, sink: Sink[V, N], channel: int) -> None:
        super().__init__(sink)
        self.channel = channel

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {'ALL' if self.channel == ALL else self.channel}>"


class AnalogInput(_Channel[V, N]):
    """One A/D input: ``ad[3].read()`` is ``ad.read(3)``."""

    __slots__ = ()

    def read(self) -> V:
        """Converts the channel; the signed count."""
        return self._sink.value(Op.AD_READ, self.channel)

    def read_raw(self) -> V:
        """Converts the channel; the 12-bit code 0..4095."""
        return self._sink.value(Op.AD_READ_RAW, self.channel)


class AnalogInputs(_Channels[V, N, AnalogInput[V, N]]):
    """The 16 A/D inputs. Values are signed counts -2048..2047; the ``_raw`` forms give
    the board's 12-bit code 0..4095 (code = count + 2048)."""

    __slots__ = ()
    _count = _native.CHANNELS
    _label = "A/D inputs"

    def _make(self, channel: int) -> AnalogInput[V, N]:
        return AnalogInput(self._sink, channel)

    def read(self, channel: int) -> V:
        """Converts A/D channel 0..15; the signed count. AdTimeoutError when the
        converter does not finish."""
        return self._sink.value(Op.AD_READ, channel)

    def read_raw(self, channel: int) -> V:
        """Converts A/D channel 0..15; the 12-bit code 0..4095."""
        return self._sink.value(Op.AD_READ_RAW, channel)

    def read_all(self, *, raw: bool = False, as_array: bool = False) -> Any:
        """All 16 channels, 0 first, in one request: a list of ints, or with
        ``as_array=True`` a numpy int32 array (needs numpy). In a batch: a list of
        16 Operations."""
        op = Op.AD_READ_RAW if raw else Op.AD_READ
        return _as_array(self._sink.run_group([(op, ch, 0) for ch in range(_native.CHANNELS)]), as_array)


class AnalogOutput(_Channel[V, N]):
    """One D/A output (or ``da.all``): ``da[3].write(v)`` is ``da.write(3, v)``."""

    __slots__ = ()

    def write(self, value: int) -> N:
        """Sets the output to the signed count ``value``."""
        return self._sink.action(Op.DA_WRITE, self.channel, value)

    def write_raw(self, code: int) -> N:
        """Sets the output to the 12-bit code ``code``."""
        return self._sink.action(Op.DA_WRITE_RAW, self.channel, code)

    def read_back(self) -> V:
        """What the output holds, as a signed count."""
        return self._sink.value(Op.DA_READ_BACK, self.channel)

    def read_back_raw(self) -> V:
        """What the output holds, as the 12-bit code."""
        return self._sink.value(Op.DA_READ_BACK_RAW, self.channel)


class AnalogOutputs(_Channels[V, N, AnalogOutput[V, N]]):
    """The 16 D/A outputs, as signed counts -2048..2047 or (``_raw``) codes 0..4095.
    Values out of range raise BadArgumentError: they are never clamped."""

    __slots__ = ()
    _count = _native.CHANNELS
    _label = "D/A outputs"

    def _make(self, channel: int) -> AnalogOutput[V, N]:
        return AnalogOutput(self._sink, channel)

    def write(self, channel: int, value: int) -> N:
        """Sets D/A channel 0..15 (or ALL) to the signed count ``value``."""
        return self._sink.action(Op.DA_WRITE, channel, value)

    def write_raw(self, channel: int, code: int) -> N:
        """Sets D/A channel 0..15 (or ALL) to the 12-bit code ``code``."""
        return self._sink.action(Op.DA_WRITE_RAW, channel, code)

    def write_all(self, values: Sequence[int], *, raw: bool = False) -> Any:
        """Sets channel n to ``values[n]`` for all 16 channels in one request. In a
        batch: a list of 16 Operations; on a board: None."""
        items = _sixteen(values, "da.write_all")
        op = Op.DA_WRITE_RAW if raw else Op.DA_WRITE
        result = self._sink.run_group([(op, ch, v) for ch, v in enumerate(items)])
        return None if all(r is None for r in result) else result

    def read_back(self, channel: int) -> V:
        """What D/A channel 0..15 holds, as a signed count."""
        return self._sink.value(Op.DA_READ_BACK, channel)

    def read_back_raw(self, channel: int) -> V:
        """What D/A channel 0..15 holds, as the 12-bit code."""
        return self._sink.value(Op.DA_READ_BACK_RAW, channel)


class Encoder(_Channel[V, N]):
    """One encoder counter (or, as ``enc.all``, all 16 at once). Counts are 24-bit,
    0..0xFFFFFF. ``mode`` and ``zphase`` are set-only: the board does not report them."""

    __slots__ = ()

    def read(self) -> V:
        """The counter's 24-bit count (one channel only, not ``enc.all``)."""
        return self._sink.value(Op.ENC_READ, self.channel)

    def clear(self) -> N:
        """Sets the count to 0."""
        return self._sink.action(Op.ENC_CLEAR, self.channel)

    def load(self, count: int) -> N:
        """Sets the count to ``count`` (0..0xFFFFFF)."""
        return self._sink.action(Op.ENC_LOAD, self.channel, count)

    def start(self) -> N:
        """Starts counting."""
        return self._sink.action(Op.ENC_START, self.channel)

    def stop(self) -> N:
        """Stops counting; the count stays."""
        return self._sink.action(Op.ENC_STOP, self.channel)

    def set_mode(self, mode: int) -> N:
        """Sets the counting mode 0..3."""
        return self._sink.action(Op.ENC_MODE, self.channel, mode)

    def set_zphase(self, on: bool) -> N:
        """Enables or disables the Z phase."""
        return self._sink.action(Op.ENC_ZPHASE, self.channel, on)

    mode = property(fset=_setter("set_mode"), doc="The counting mode 0..3 (set-only).")
    zphase = property(fset=_setter("set_zphase"), doc="Z phase enabled (set-only).")


class Pwm(_Channel[V, N]):
    """One PWM output (or, as ``pwm.all``, all 16). ``clock`` (divisor) and ``duty``
    are bytes 0..255 and set-only."""

    __slots__ = ()

    def start(self) -> N:
        """Starts the output with its clock and duty."""
        return self._sink.action(Op.PWM_START, self.channel)

    def stop(self) -> N:
        """Stops the output."""
        return self._sink.action(Op.PWM_STOP, self.channel)

    def set_clock(self, divisor: int) -> N:
        """Sets the clock divisor 0..255."""
        return self._sink.action(Op.PWM_CLOCK, self.channel, divisor)

    def set_duty(self, duty: int) -> N:
        """Sets the duty 0..255."""
        return self._sink.action(Op.PWM_DUTY, self.channel, duty)

    clock = property(fset=_setter("set_clock"), doc="The clock divisor 0..255 (set-only).")
    duty = property(fset=_setter("set_duty"), doc="The duty 0..255 (set-only).")


class Interrupt(_Channel[V, N]):
    """One external interrupt input 0..3 (or ``interrupts.all``). ``edge`` (edge or
    level mode) and ``polarity`` are set-only."""

    __slots__ = ()

    def enable(self) -> N:
        """Enables the input."""
        return self._sink.action(Op.INT_ENABLE, self.channel)

    def disable(self) -> N:
        """Disables the input."""
        return self._sink.action(Op.INT_DISABLE, self.channel)

    def set_edge(self, on: bool) -> N:
        """Edge mode (True) or level mode (False)."""
        return self._sink.action(Op.INT_EDGE, self.channel, on)

    def set_polarity(self, on: bool) -> N:
        """Sets or clears the polarity bit; also discards the input's pending request."""
        return self._sink.action(Op.INT_POLARITY, self.channel, on)

    edge = property(fset=_setter("set_edge"), doc="Edge mode (True) or level mode (set-only).")
    polarity = property(fset=_setter("set_polarity"), doc="The polarity bit (set-only).")


class Encoders(_Channels[V, N, Encoder[V, N]]):
    """The 16 encoder counters: ``enc[n]``, ``enc.all``, ``enc.read_all()``, ``enc.zpole``."""

    __slots__ = ()
    _count = _native.CHANNELS

    _label = "encoder counters"

    def _make(self, channel: int) -> Encoder[V, N]:
        return Encoder(self._sink, channel)

    # Each as enc[channel].name(...); channel ALL where the command takes it.
    def read(self, channel: int) -> V:
        return self._sink.value(Op.ENC_READ, channel)

    def clear(self, channel: int) -> N:
        return self._sink.action(Op.ENC_CLEAR, channel)

    def load(self, channel: int, count: int) -> N:
        return self._sink.action(Op.ENC_LOAD, channel, count)

    def start(self, channel: int) -> N:
        return self._sink.action(Op.ENC_START, channel)

    def stop(self, channel: int) -> N:
        return self._sink.action(Op.ENC_STOP, channel)

    def set_mode(self, channel: int, mode: int) -> N:
        return self._sink.action(Op.ENC_MODE, channel, mode)

    def set_zphase(self, channel: int, on: bool) -> N:
        return self._sink.action(Op.ENC_ZPHASE, channel, on)

    def read_all(self, *, as_array: bool = False) -> Any:
        """All 16 counts, 0 first, in one request (list, or numpy array with ``as_array``)."""
        return _as_array(self._sink.run_group([(Op.ENC_READ, ch, 0) for ch in range(_native.CHANNELS)]), as_array)

    def set_zpole(self, on: bool) -> N:
        """Sets or clears the board's Z pole."""
        return self._sink.action(Op.ENC_ZPOLE, 0, on)

    zpole = property(fset=_setter("set_zpole"), doc="The board's Z pole (set-only).")


class Pwms(_Channels[V, N, Pwm[V, N]]):
    """The 16 PWM outputs: ``pwm[n]``, ``pwm.all``."""

    __slots__ = ()
    _count = _native.CHANNELS

    _label = "PWM outputs"

    def _make(self, channel: int) -> Pwm[V, N]:
        return Pwm(self._sink, channel)

    # Each as pwm[channel].name(...); channel ALL where the command takes it.
    def start(self, channel: int) -> N:
        return self._sink.action(Op.PWM_START, channel)

    def stop(self, channel: int) -> N:
        return self._sink.action(Op.PWM_STOP, channel)

    def set_clock(self, channel: int, divisor: int) -> N:
        return self._sink.action(Op.PWM_CLOCK, channel, divisor)

    def set_duty(self, channel: int, duty: int) -> N:
        return self._sink.action(Op.PWM_DUTY, channel, duty)


class Interrupts(_Channels[V, N, Interrupt[V, N]]):
    """The 4 external interrupt inputs: ``interrupts[n]``, ``interrupts.all``."""

    __slots__ = ()
    _count = _native.INT_CHANNELS

    _label = "external interrupt inputs"

    def _make(self, channel: int) -> Interrupt[V, N]:
        return Interrupt(self._sink, channel)

    # Each as interrupts[channel].name(...); channel ALL where the command takes it.
    def enable(self, channel: int) -> N:
        return self._sink.action(Op.INT_ENABLE, channel)

    def disable(self, channel: int) -> N:
        return self._sink.action(Op.INT_DISABLE, channel)

    def set_edge(self, channel: int, on: bool) -> N:
        return self._sink.action(Op.INT_EDGE, channel, on)

    def set_polarity(self, channel: int, on: bool) -> N:
        return self._sink.action(Op.INT_POLARITY, channel, on)


class PioPort(_Channel[V, N]):
    """One digital I/O port (or ``pio.all``): ``pio[2].read()`` is ``pio.read(2)``."""

    __slots__ = ()

    def read(self) -> V:
        """The port's 16-bit input word."""
        return self._sink.value(Op.PIO_READ, self.channel)

    def write(self, word: int) -> N:
        """Sets the port's 16 outputs to ``word`` (0..0xFFFF)."""
        return self._sink.action(Op.PIO_WRITE, self.channel, word)


class DigitalIo(_Channels[V, N, PioPort[V, N]]):
    """The digital I/O: 4 ports of 16 inputs and 16 outputs (``pio[port]``); output
    bits 0..63 are port * 16 + bit."""

    __slots__ = ()
    _count = _native.PIO_PORTS
    _label = "ports of 16 inputs and 16 outputs"

    def _make(self, channel: int) -> PioPort[V, N]:
        return PioPort(self._sink, channel)

    def read(self, port: int) -> V:
        """The 16-bit input word of port 0..3."""
        return self._sink.value(Op.PIO_READ, port)

    def write(self, port: int, word: int) -> N:
        """Sets the 16 outputs of port 0..3 (or ALL) to ``word`` (0..0xFFFF)."""
        return self._sink.action(Op.PIO_WRITE, port, word)

    def set(self, bit: int) -> N:
        """Sets output bit 0..63 (or ALL)."""
        return self._sink.action(Op.PIO_SET, bit)

    def clear(self, bit: int) -> N:
        """Clears output bit 0..63 (or ALL)."""
        return self._sink.action(Op.PIO_CLEAR, bit)

    def read_all(self) -> Any:
        """The input words of ports 0..3 in one request."""
        return self._sink.run_group([(Op.PIO_READ, port, 0) for port in range(_native.PIO_PORTS)])


class BoardFunctions(Generic[V, N]):
    """Every function of one board: ``ad``, ``da``, ``enc``, ``pio``, ``pwm``,
    ``interrupts``, and ``reset()``, ``revision()``, ``command()``."""

    def __init__(self, sink: Sink[V, N], index: int) -> None:
        self.index = index
        self._sink = sink
        self.ad: AnalogInputs[V, N] = AnalogInputs(sink)
        self.da: AnalogOutputs[V, N] = AnalogOutputs(sink)
        self.enc: Encoders[V, N] = Encoders(sink)
        self.pio: DigitalIo[V, N] = DigitalIo(sink)
        self.pwm: Pwms[V, N] = Pwms(sink)
        self.interrupts: Interrupts[V, N] = Interrupts(sink)

    def reset(self) -> N:
        """Puts every function of the board into its idle state (D/A mid-scale, PWM and
        encoders stopped, outputs 0, interrupts disabled)."""
        return self._sink.action(Op.BOARD_RESET)

    def revision(self) -> V:
        """The board's revision id, as the board answers it."""
        return self._sink.value(Op.BOARD_REVISION)

    def command(self, code: int, channel: int = 0, data: int = 0) -> V:
        """Any command (code 0..255, channel byte 0..255, 32-bit data word); the
        board's result word. For diagnosis: the functions above are the checked forms."""
        code = integer(code, "command code")
        channel = integer(channel, "channel byte")
        for what, number in (("command code", code), ("channel byte", channel)):
            if not 0 <= number <= 0xFF:
                raise BadArgumentError(f"command: {what} {number} out of range 0..255")
        return self._sink.value(Op.COMMAND, code << 8 | channel, data)


def _sixteen(values: Sequence[int], what: str) -> list[int]:
    items = list(values)
    if len(items) != _native.CHANNELS:
        raise BadArgumentError(f"{what}: needs {_native.CHANNELS} values, got {len(items)}")
    return items


def numpy_module() -> Any:
    """numpy, imported on first use; ImportError that says so when it is missing."""
    try:
        import numpy
    except ImportError:
        raise ImportError("as_array=True needs numpy (Debian: apt-get install python3-numpy)") from None
    return numpy


def _as_array(values: list[Any], as_array: bool) -> Any:
    if not as_array:
        return values
    if not all(isinstance(v, int) for v in values):
        raise BadArgumentError("as_array=True applies to direct reads, not to a batch")
    return numpy_module().array(values, dtype="int32")

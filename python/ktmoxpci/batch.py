"""Batches: many commands collected in Python and run in one request to the host.

::

    with board.batch() as b:
        counts = [b.enc[ch].read() for ch in range(16)]
        b.da.write(0, 100)
    counts[3].value        # the value, once the with block has run the batch

A batch runs when its ``with`` block ends without an exception (or at ``run()``);
a block that raises sends nothing. Every command runs, in order, even after one
has failed; each Operation then holds its own value or error. With ``check=True``
(the default) the end of the block raises the first failed operation's error,
whose ``entry`` attribute is that Operation; ``check=False`` leaves the errors on
the operations. A batch holds at most 256 commands (one request, never split).

A batch can run again (``run()``): it sends the same commands once more, with the
arguments its operations hold then. That is the fast form of a control cycle::

    frame = board.batch()
    counts = [frame.enc[ch].read() for ch in range(16)]
    outputs = [frame.da.write(ch, 0) for ch in range(16)]
    while running:
        frame.set_arguments(outputs, next_outputs())   # or op.argument = value for each
        frame.run()
        use(frame.values(counts))     # or [c.value for c in counts]

A batch and its operations are for one thread at a time.
"""

from __future__ import annotations

import array
import ctypes
import functools
import struct
from ctypes import byref, c_int32
from typing import TYPE_CHECKING, Any, Iterator, Sequence

from . import _native
from ._operations import RULES, Op, Values, board_index, check_arguments, describe
from .errors import BadArgumentError, ErrorCode, KtMoxError, error_for
from .functions import AnalogInputs, AnalogOutputs, BoardFunctions, DigitalIo, Encoders, Interrupts, Pwms

if TYPE_CHECKING:
    from .device import Device


_NO_VALUE, _SIGNED, _UNSIGNED = 0, 1, 2  # what an operation's value is
_ENTRY_WORDS = ctypes.sizeof(_native.Entry) // 4
_VALUE_WORD = _native.Entry.value.offset // 4
_Row = tuple[slice, int, int]  # the value fields of a row of entries (as int32 words), and their range


class Operation:
    """One command of a batch and, after the batch has run, its outcome.

    ``value`` is the command's value (None for a command without one) and raises the
    command's error if it failed; ``error`` is that error (or None); ``ok`` tells
    which. Before the batch has run, ``value`` raises RuntimeError. After each run
    they tell that run's outcome.

    ``argument`` (the value sent, e.g. a D/A count) may be set between runs: a batch
    built once can then run every cycle of a control loop with new outputs.
    """

    __slots__ = ("board", "op", "channel", "_argument", "_rule", "_kind", "_index", "_entry", "_ref", "_out")

    def __init__(self, board: int, op: Op, channel: int, argument: int) -> None:
        self.board = board  #: board index
        self.op = op  #: what the command does
        self.channel = channel  #: channel (port, bit) as the library takes it; ALL = -1
        self._argument = argument
        self._rule = rule = RULES[op]
        self._kind = (_UNSIGNED if rule.unsigned else _SIGNED) if rule.has_result else _NO_VALUE
        self._index = -1  # its place in the batch's list, once packed
        self._entry: _native.Entry | None = None  # this command's list entry, once packed
        self._ref: Any = None  # byref(_entry)
        self._out: Any = None  # the batch's (decoded-value cell, byref() of it, ktmox_entry_value)

    @property
    def argument(self) -> int:
        """The value sent (0 when the command takes none; a flag as 1 or 0)."""
        entry = self._entry  # once packed, the entry holds it (Batch.set_arguments writes there)
        return int(entry.value) if entry is not None else self._argument

    @argument.setter
    def argument(self, value: int) -> None:
        _, self._argument = check_arguments(self._rule, self.channel, value)
        if self._entry is not None:
            self._entry.value = self._argument

    @property
    def name(self) -> str:
        """What the command is, e.g. ``"board 0: ad.read(3)"``."""
        return describe(self.board, self._rule, self.channel, self.argument)

    def _code(self) -> int | None:
        """The entry's error of the last run (decoding its value into _out); None: not run."""
        if self._ref is None:
            return None
        out = self._out
        code: int = out[2](self._ref, out[1])
        return code

    @property
    def done(self) -> bool:
        """True once the batch has run (successfully or not)."""
        return self._ref is not None

    @property
    def ok(self) -> bool:
        """True when the command ran and succeeded."""
        return self._code() == _native.SUCCESS

    @property
    def error(self) -> KtMoxError | None:
        """The command's error (a new exception object each time), None when it
        succeeded or has not run."""
        code = self._code()
        if code is None or code == _native.SUCCESS:
            return None
        error = error_for(code, self.name)
        error.entry = self
        return error

    @property
    def value(self) -> int | None:
        """The command's value: the signed or raw analog value, the encoder count, the
        input word, the revision or the result word; None for a command without one.
        Raises the command's error when it failed."""
        # The library decodes the result word, so both forms of a call give the same value.
        # The common case in few steps: a control loop reads every value it gets.
        ref = self._ref
        if ref is not None:
            out = self._out
            if out[2](ref, out[1]) == 0:
                kind = self._kind
                decoded: int = out[0].value
                if kind == _SIGNED:
                    return decoded
                return decoded & 0xFFFFFFFF if kind == _UNSIGNED else None
        code = self._code()
        if code is None:
            raise RuntimeError(f"{self.name}: the batch has not run yet (it runs at the end of its with block)")
        error = error_for(code, self.name)
        error.entry = self
        raise error

    @property
    def status(self) -> int:
        """The driver's completion status of the command in the last run (0 = success)."""
        entry = self._entry
        return int(entry.status) if entry is not None and self._ref is not None else 0

    @property
    def result_word(self) -> int:
        """The board's result word as the last run's reply carried it."""
        entry = self._entry
        return int(entry.result) if entry is not None and self._ref is not None else 0

    def __repr__(self) -> str:
        code = self._code()
        if code is None:
            state = "not run"
        elif code == _native.SUCCESS:
            state = f"value={self.value}"
        else:
            state = f"error={_code_name(code)}"
        return f"<Operation {self.name} {state}>"


@functools.lru_cache(maxsize=None)
def _array_type(item: Any, count: int) -> Any:
    """``item * count``, made once: ctypes makes a new array type at each ``*``, and a
    type lives in reference cycles, so each batch would leave garbage behind. At most
    LIST_MAX lengths of two item types."""
    return item * count


def _code_name(code: int) -> str:
    try:
        return ErrorCode(code).name
    except ValueError:
        return str(code)


class _BatchSink:
    """Records a board's commands in a batch."""

    __slots__ = ("_batch", "_board")

    def __init__(self, batch: Batch, board: int) -> None:
        self._batch = batch
        self._board = board

    def value(self, op: Op, channel: int = 0, value: object = 0) -> Operation:
        return self._batch._add(self._board, op, channel, value)

    action = value

    def run_group(self, commands: Sequence[tuple[Op, int, object]]) -> list[Operation]:
        if len(self._batch) + len(commands) > _native.LIST_MAX:
            raise BadArgumentError(f"a batch holds at most {_native.LIST_MAX} commands")
        return [self._batch._add(self._board, op, channel, value) for op, channel, value in commands]


class Batch:
    """Commands for one or more boards of a Device, run in one request.

    Made by ``dev.batch()``: ``b.board(n)`` gives board n's functions, each of which
    records its command and returns an Operation. See the module's documentation.
    """

    def __init__(self, device: Device, *, check: bool = True) -> None:
        self._device = device
        #: Raise the first failed operation's error when the batch runs.
        self.check = check
        self._operations: list[Operation] = []
        self._entries: ctypes.Array[_native.Entry] | None = None  # packed for the operations so far
        self._words: memoryview | None = None  # the packed entries as int32 words
        self._row_cache: tuple[tuple[Operation, ...], Any, _Row | None] | None = None  # see _row
        self._decoded: tuple[Any, Any, memoryview, memoryview] | None = None  # see values()
        cell = c_int32()
        # Where an operation's value is decoded to, and the library call that decodes it.
        self._out = (cell, byref(cell), _native.entry_value_fast)

    def board(self, index: int) -> BoardFunctions[Operation, Operation]:
        """Board ``index``'s functions, recording into this batch."""
        index = board_index(index)
        if not self._device.present_mask >> index & 1:
            raise error_for(ErrorCode.BOARD_ABSENT, f"board {index}")
        return BoardFunctions(_BatchSink(self, index), index)

    @property
    def operations(self) -> tuple[Operation, ...]:
        """The recorded operations, in the order they run."""
        return tuple(self._operations)

    def __len__(self) -> int:
        return len(self._operations)

    def __iter__(self) -> Iterator[Operation]:
        return iter(self._operations)

    @property
    def failed(self) -> list[Operation]:
        """The operations that ran and failed."""
        return [operation for operation in self._operations if operation.done and not operation.ok]

    def _add(self, board: int, op: Op, channel: object, value: object) -> Operation:
        rule = RULES[op]
        ch, v = check_arguments(rule, channel, value)
        if len(self._operations) >= _native.LIST_MAX:
            raise BadArgumentError(f"a batch holds at most {_native.LIST_MAX} commands")
        operation = Operation(board, op, ch, v)
        self._operations.append(operation)
        self._entries = None  # packed again at the next run; earlier results stay readable till then
        return operation

    def run(self) -> None:
        """Sends the recorded commands in one request and fills in every operation.
        With ``check`` set, raises the first failed operation's error. An empty batch
        sends nothing."""
        count = len(self._operations)
        if count == 0:
            return
        if self._entries is None:
            self._pack()
        assert self._entries is not None
        if self._device._run_list(self._entries, count) != _native.SUCCESS and self.check:
            self.raise_first_error()

    def set_arguments(self, operations: Sequence[Operation], values: Sequence[int]) -> None:
        """Sets ``operations[i].argument = values[i]`` for all of them, for the next run;
        checks every value first and changes nothing when one is refused."""
        if len(operations) != len(values):
            raise BadArgumentError(f"set_arguments: {len(operations)} operations but {len(values)} values")
        row = self._row(operations)
        if row is not None:
            # A row of one kind of command (the 16 D/A writes of a frame): the values go
            # into the packed list in one step once they are all in range.
            fields, low, high = row
            items = values if type(values) is list else list(values)
            if all(type(v) is int for v in items) and low <= min(items) and max(items) <= high:
                assert self._words is not None
                self._words[fields] = array.array("i", items)
                return
        checked = [check_arguments(op._rule, op.channel, value)[1] for op, value in zip(operations, values)]
        for op, value in zip(operations, checked):
            op._argument = value
            entry = op._entry
            if entry is not None:
                entry.value = value

    def _row(self, operations: Sequence[Operation]) -> _Row | None:
        """How to write the arguments of ``operations`` in one step: when they are
        consecutive packed entries of this batch of one command with a value range."""
        key = tuple(operations)
        cached = self._row_cache
        if cached is not None and cached[0] == key and cached[1] is self._entries:
            return cached[2]
        row = None
        if key and self._entries is not None:
            first = key[0]
            rule = first._rule
            start = first._index
            # Another batch's operations carry indexes into its own list, which may
            # reach past the end of this one.
            end = start + len(key)
            if rule.values is Values.RANGE and 0 <= start and end <= len(self._operations) and all(
                op._rule is rule and op._index == start + i and self._operations[op._index] is op
                for i, op in enumerate(key)
            ):
                fields = slice(start * _ENTRY_WORDS + _VALUE_WORD, end * _ENTRY_WORDS, _ENTRY_WORDS)
                row = (fields, rule.low, rule.high)
        self._row_cache = (key, self._entries, row)
        return row

    def values(self, operations: Sequence[Operation] | None = None) -> list[int | None]:
        """The values of ``operations`` (default: every operation of the batch, in
        order), as each one's ``value`` gives it, read in one go; raises the error of
        the first one that failed."""
        ops = self._operations if operations is None else operations
        entries = self._entries
        if entries is None:
            return [op.value for op in ops]  # not run yet: each raises that
        # One library call decodes every entry of the list; the loop only picks.
        count = len(self._operations)
        decoded = self._decoded
        if decoded is None or len(decoded[0]) != count:
            numbers, errors = _array_type(c_int32, count)(), _array_type(c_int32, count)()
            words = memoryview(numbers).cast("B").cast("i"), memoryview(errors).cast("B").cast("i")
            decoded = self._decoded = (numbers, errors, *words)
        _native.library().ktmox_list_values(entries, count, decoded[0], decoded[1])
        numbers_now, errors_now = decoded[2].tolist(), decoded[3].tolist()
        mine = self._operations
        values: list[int | None] = []
        append = values.append
        for op in ops:
            i = op._index
            if i < 0 or i >= count or mine[i] is not op or errors_now[i] != 0:
                append(op.value)  # another batch's operation, or one that failed: raises its error
                continue
            kind = op._kind
            if kind == _SIGNED:
                append(numbers_now[i])
            elif kind == _UNSIGNED:
                append(numbers_now[i] & 0xFFFFFFFF)
            else:
                append(None)
        return values

    def raise_first_error(self) -> None:
        """Raises the error of the first operation that failed, if any."""
        for operation in self._operations:
            error = operation.error
            if error is not None:
                raise error

    def _pack(self) -> None:
        count = len(self._operations)
        entries = _array_type(_native.Entry, count)()
        fields: list[int] = []
        for o in self._operations:
            fields += (o.board, o.op, o.channel, o.argument, _native.E_NOT_RUN, 0, 0, 0)
        struct.pack_into("=" + _native.ENTRY_FORMAT * count, entries, 0, *fields)
        for i, operation in enumerate(self._operations):
            operation._index = i
            operation._entry = entries[i]  # a view into the array, which it keeps alive
            operation._ref = byref(operation._entry)
            operation._out = self._out
        self._entries = entries
        self._words = memoryview(entries).cast("B").cast("i")

    def __enter__(self) -> Any:
        return self

    def __exit__(self, exc_type: object, exc: object, traceback: object) -> None:
        if exc_type is None:
            self.run()

    def __repr__(self) -> str:
        return f"<ktmoxpci.Batch of {len(self._operations)} commands>"


def _recording(part: Any, doc: str) -> Any:
    """A BoardBatch's ``part`` (``ad``, ``enc``...), made at each use and not kept: kept,
    it would hold the batch that holds it, a reference cycle that leaves every batch a
    control loop builds to the garbage collector (whose pauses the loop would feel)."""
    return property(lambda self: part(self._sink), doc=doc)


class BoardBatch(Batch, BoardFunctions[Operation, Operation]):
    """A batch for one board, made by ``board.batch()``: ``b.ad``, ``b.da``, ``b.enc``,
    ``b.pio``, ``b.pwm``, ``b.interrupts`` record commands on that board (and
    ``b.board(n)`` on another)."""

    def __init__(self, device: Device, board: int, *, check: bool = True) -> None:
        Batch.__init__(self, device, check=check)
        self.index = board  # the functions' parts are properties (see _recording)

    @property
    def _sink(self) -> _BatchSink:  # type: ignore[override]
        return _BatchSink(self, self.index)

    ad = _recording(AnalogInputs, "The A/D inputs, recording into this batch.")
    da = _recording(AnalogOutputs, "The D/A outputs, recording into this batch.")
    enc = _recording(Encoders, "The encoder counters, recording into this batch.")
    pio = _recording(DigitalIo, "The digital I/O, recording into this batch.")
    pwm = _recording(Pwms, "The PWM outputs, recording into this batch.")
    interrupts = _recording(Interrupts, "The interrupt inputs, recording into this batch.")

    def __enter__(self) -> BoardBatch:
        return self

    def __repr__(self) -> str:
        return f"<ktmoxpci.BoardBatch board {self.index}, {len(self._operations)} commands>"

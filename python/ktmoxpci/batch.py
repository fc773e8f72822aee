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
the operations. A batch holds at most 256 commands (one request, never split);
it can be run again (``run()``), which sends the same commands once more.
"""

from __future__ import annotations

import ctypes
import struct
from ctypes import byref, c_int32
from typing import TYPE_CHECKING, Any, Iterator, Sequence

from . import _native
from ._operations import RULES, Op, board_index, check_arguments, describe
from .errors import ErrorCode, KtMoxError, error_for
from .functions import BoardFunctions

if TYPE_CHECKING:
    from .device import Device

_ENTRY_SIZE = ctypes.sizeof(_native.Entry)
_FIELDS = len(_native.ENTRY_FORMAT)
_ERROR_FIELD = 4
_STATUS_FIELD = 5
_RESULT_FIELD = 6


class Operation:
    """One command of a batch and, after the batch has run, its outcome.

    ``value`` is the command's value (None for a command without one) and raises the
    command's error if it failed; ``error`` is that error (or None); ``ok`` tells
    which. Before the batch has run, ``value`` raises RuntimeError.
    """

    __slots__ = ("board", "op", "channel", "argument", "_code", "_value", "_status", "_result")

    def __init__(self, board: int, op: Op, channel: int, argument: int) -> None:
        self.board = board  #: board index
        self.op = op  #: what the command does
        self.channel = channel  #: channel (port, bit) as the library takes it; ALL = -1
        self.argument = argument  #: the value sent (0 when the command takes none)
        self._code: int | None = None  # None: not run yet
        self._value: int | None = None
        self._status = 0
        self._result = 0

    @property
    def name(self) -> str:
        """What the command is, e.g. ``"board 0: ad.read(3)"``."""
        return describe(self.board, RULES[self.op], self.channel, self.argument)

    @property
    def done(self) -> bool:
        """True once the batch has run (successfully or not)."""
        return self._code is not None

    @property
    def ok(self) -> bool:
        """True when the command ran and succeeded."""
        return self._code == _native.SUCCESS

    @property
    def error(self) -> KtMoxError | None:
        """The command's error (a new exception object each time), None when it
        succeeded or has not run."""
        if self._code is None or self._code == _native.SUCCESS:
            return None
        error = error_for(self._code, self.name)
        error.entry = self
        return error

    @property
    def value(self) -> int | None:
        """The command's value: the signed or raw analog value, the encoder count, the
        input word, the revision or the result word; None for a command without one.
        Raises the command's error when it failed."""
        if self._code is None:
            raise RuntimeError(f"{self.name}: the batch has not run yet (it runs at the end of its with block)")
        error = self.error
        if error is not None:
            raise error
        return self._value

    @property
    def status(self) -> int:
        """The driver's completion status of the command (0 = success)."""
        return self._status

    @property
    def result_word(self) -> int:
        """The board's result word as the reply carried it."""
        return self._result

    def __repr__(self) -> str:
        if self._code is None:
            state = "not run"
        elif self._code == _native.SUCCESS:
            state = f"value={self._value}"
        else:
            state = f"error={_code_name(self._code)}"
        return f"<Operation {self.name} {state}>"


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

    def run(self, op: Op, channel: int = 0, value: object = 0) -> Operation:
        return self._batch._add(self._board, op, channel, value)

    def run_group(self, commands: Sequence[tuple[Op, int, object]]) -> list[Operation]:
        if len(self._batch) + len(commands) > _native.LIST_MAX:
            raise ValueError(f"a batch holds at most {_native.LIST_MAX} commands")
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
        self._format: struct.Struct | None = None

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
            raise ValueError(f"a batch holds at most {_native.LIST_MAX} commands")
        operation = Operation(board, op, ch, v)
        self._operations.append(operation)
        self._entries = None
        return operation

    def run(self) -> None:
        """Sends the recorded commands in one request and fills in every operation.
        With ``check`` set, raises the first failed operation's error. An empty batch
        sends nothing."""
        count = len(self._operations)
        if count == 0:
            return
        entries = self._pack()
        self._device._run_list(entries, count)
        self._unpack(entries)
        if self.check:
            self.raise_first_error()

    def raise_first_error(self) -> None:
        """Raises the error of the first operation that failed, if any."""
        for operation in self._operations:
            error = operation.error
            if error is not None:
                raise error

    def _pack(self) -> ctypes.Array[_native.Entry]:
        if self._entries is None:
            count = len(self._operations)
            self._format = struct.Struct("=" + _native.ENTRY_FORMAT * count)
            entries = (_native.Entry * count)()
            fields: list[int] = []
            for o in self._operations:
                fields += (o.board, o.op, o.channel, o.argument, _native.E_NOT_RUN, 0, 0, 0)
            self._format.pack_into(entries, 0, *fields)
            self._entries = entries
        return self._entries

    def _unpack(self, entries: ctypes.Array[_native.Entry]) -> None:
        assert self._format is not None
        fields = self._format.unpack_from(entries)
        entry_value = self._device._lib.ktmox_entry_value
        value = c_int32()
        for i, operation in enumerate(self._operations):
            base = i * _FIELDS
            code = fields[base + _ERROR_FIELD]
            operation._code = code
            operation._status = fields[base + _STATUS_FIELD]
            operation._result = fields[base + _RESULT_FIELD]
            rule = RULES[operation.op]
            operation._value = None
            if code == _native.SUCCESS and rule.has_result:
                # The library decodes the result word, so both forms of a call give the same value.
                entry_value(byref(entries, i * _ENTRY_SIZE), byref(value))
                operation._value = value.value & 0xFFFFFFFF if rule.unsigned else value.value

    def __enter__(self) -> Any:
        return self

    def __exit__(self, exc_type: object, exc: object, traceback: object) -> None:
        if exc_type is None:
            self.run()

    def __repr__(self) -> str:
        return f"<ktmoxpci.Batch of {len(self._operations)} commands>"


class BoardBatch(Batch, BoardFunctions[Operation, Operation]):
    """A batch for one board, made by ``board.batch()``: ``b.ad``, ``b.da``, ``b.enc``,
    ``b.pio``, ``b.pwm``, ``b.interrupts`` record commands on that board (and
    ``b.board(n)`` on another)."""

    def __init__(self, device: Device, board: int, *, check: bool = True) -> None:
        Batch.__init__(self, device, check=check)
        BoardFunctions.__init__(self, _BatchSink(self, board), board)

    def __enter__(self) -> BoardBatch:
        return self

    def __repr__(self) -> str:
        return f"<ktmoxpci.BoardBatch board {self.index}, {len(self._operations)} commands>"

"""The device (one connection to the driver host) and its boards."""

from __future__ import annotations

import ctypes
import math
import os
import threading
import weakref
from ctypes import byref, c_int32, c_uint32, c_void_p
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, NamedTuple, Sequence

from . import _native
from ._operations import RULES, Call, Op, board_index, check_arguments, describe, integer
from .errors import BoardAbsentError, ErrorCode, error_for
from .functions import BoardFunctions, numpy_module

if TYPE_CHECKING:
    from .batch import Batch, BoardBatch

#: The device path when neither an argument nor $KTMOXPCI_DEVICE names one.
DEFAULT_DEVICE = "/run/ktmoxpci/KTMOXPCI"
#: The environment variable that names the device path.
DEVICE_VARIABLE = "KTMOXPCI_DEVICE"

_INT32_MAX = 2**31 - 1


@dataclass(frozen=True)
class BoardInfo:
    """One board of the driver's board table."""

    index: int  #: board index 0..3
    number: int  #: board number given at load
    irq: int  #: interrupt line
    revision: int  #: PCI revision id
    subsystem_id: int  #: PCI subsystem id: the board's ID
    vendor_id: int  #: 0x136C
    device_id: int  #: 0xC0C0
    subsystem_vendor_id: int  #: 0x544B
    bus: int | None  #: None: the device does not report it
    slot: int | None  #: None: the device does not report it
    base_adr: int  #: base of the register window
    base_lcr: int  #: base of the local configuration window
    usable: bool  #: False when the driver refused a window base at load (it then refuses every command)

    @classmethod
    def _from_record(cls, record: _native.BoardRecord) -> BoardInfo:
        def reported(value: int) -> int | None:
            return None if value == _native.NOT_REPORTED else value

        return cls(
            index=record.index,
            number=record.number,
            irq=record.irq,
            revision=record.revision,
            subsystem_id=record.subsystem_id,
            vendor_id=record.vendor_id,
            device_id=record.device_id,
            subsystem_vendor_id=record.subsystem_vendor_id,
            bus=reported(record.bus),
            slot=reported(record.slot),
            base_adr=record.base_adr,
            base_lcr=record.base_lcr,
            usable=bool(record.usable),
        )


class ServoFrame(NamedTuple):
    """What one servo frame read: 16 encoder counts and 16 A/D counts."""

    encoders: Any  #: list of 16 ints (or a numpy array)
    ad: Any  #: list of 16 ints (or a numpy array)


def _timeout_ms(timeout: float | None) -> int:
    """The library's time-out argument: -1 (environment or default), 0 (for ever) or ms."""
    if timeout is None:
        return -1
    if not isinstance(timeout, (int, float)) or isinstance(timeout, bool):
        raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
    if math.isinf(timeout) and timeout > 0:
        return 0
    if not timeout > 0 or math.isnan(timeout):
        raise ValueError(f"timeout must be positive seconds (math.inf waits for ever), not {timeout}")
    ms = max(1, math.ceil(timeout * 1000))
    if ms > _INT32_MAX:
        raise ValueError(f"timeout {timeout} s is too long (use math.inf to wait for ever)")
    return ms


def _timeout_us(timeout: float | None) -> int | None:
    """The per-request time-out in microseconds for a finite ``timeout``, else None."""
    if timeout is None or math.isinf(timeout):
        return None
    return max(1, math.ceil(timeout * 1_000_000))


# Every open Device, so that a forked child can give each a fresh lock: a thread
# of the parent may have held one at the fork, and that thread is not in the child.
_live_devices: weakref.WeakSet[Device] = weakref.WeakSet()


def _fresh_locks_in_child() -> None:
    for device in list(_live_devices):
        device._lock = threading.Lock()


os.register_at_fork(after_in_child=_fresh_locks_in_child)


def _close_handle(lib: ctypes.CDLL, handle: c_void_p) -> None:
    lib.ktmox_close(handle)


class Device:
    """One handle on the device: a connection to the driver host and its board table.

    Use ``ktmoxpci.open()`` to make one. Calls on one Device may come from several
    threads (they run one at a time); separate Devices run in parallel. After a
    fork the child's first call opens a connection of its own, also when another
    thread of the parent was inside a call on the Device at the moment of the fork.
    A call whose request never reached the host (it had gone away) is sent again on
    a new connection; a call under way when the host goes away raises
    ConnectionLost, and so do later ones until a reconnect succeeds (at most one
    failed attempt per 100 ms); then the Device reads the board table again. A
    closed Device raises ValueError.
    """

    def __init__(self, path: str | os.PathLike[str] | None = None, *, timeout: float | None = None) -> None:
        """Opens the device at ``path`` (None: $KTMOXPCI_DEVICE, else
        /run/ktmoxpci/KTMOXPCI) and reads the board table. ``timeout`` in seconds
        (a float: 0.0015 is 1.5 ms, kept to the microsecond for each request) bounds
        the connect and each request (None: $KTMOXPCI_TIMEOUT_MS, else 2 s;
        math.inf: wait for ever)."""
        ms = _timeout_ms(timeout)
        encoded: bytes | None = None
        if path is not None:
            path = os.fspath(path)
            if not path:
                raise ValueError("device path is empty")
            encoded = os.fsencode(path)
            # The library takes a C string: it would end the path at the NUL and
            # open another device than the one named.
            if b"\0" in encoded:
                raise ValueError("device path contains a NUL byte")
        #: The device path (as given, else as the environment or the default names it).
        self.path: str = path if path is not None else os.environ.get(DEVICE_VARIABLE) or DEFAULT_DEVICE
        self._lib = _native.library()
        self._lock = threading.Lock()
        handle = c_void_p()
        code = self._lib.ktmox_open(encoded, ms, byref(handle))
        if code != _native.SUCCESS:
            raise error_for(code, f"open {self.path}")
        self._handle: c_void_p | None = handle
        self._finalizer = weakref.finalize(self, _close_handle, self._lib, handle)
        us = _timeout_us(timeout)
        if us is not None:
            # Each request to the microsecond (the open itself rounds up to a millisecond).
            self._lib.ktmox_set_timeout_us(handle, us)
        _live_devices.add(self)
        self._functions = {op: getattr(self._lib, rule.function) for op, rule in RULES.items()}
        channels = _native.CHANNELS
        self._frame_arrays = ((c_int32 * channels)(), (c_uint32 * channels)(), (c_int32 * channels)())

    # ---- the handle ----

    def close(self) -> None:
        """Closes the connection; the Device cannot be used afterwards. Closing twice is harmless."""
        with self._lock:
            self._handle = None
            self._finalizer()

    @property
    def closed(self) -> bool:
        """True once the Device is closed."""
        return self._handle is None

    def __enter__(self) -> Device:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<ktmoxpci.Device {self.path!r} {state}>"

    def _live(self) -> c_void_p:
        handle = self._handle
        if handle is None:
            raise ValueError("the device is closed")
        return handle

    # ---- the board table ----

    @property
    def boards(self) -> tuple[BoardInfo, ...]:
        """The boards the driver found, in index order (no request is sent)."""
        return tuple(self._record(index) for index in self._present())

    @property
    def present_mask(self) -> int:
        """Bit i set: board i is present."""
        mask = c_uint32()
        with self._lock:
            code = self._lib.ktmox_boards(self._live(), None, byref(mask))
        if code != _native.SUCCESS:
            raise error_for(code, "board table")
        return mask.value

    def _present(self) -> list[int]:
        mask = self.present_mask
        return [i for i in range(_native.MAX_BOARDS) if mask >> i & 1]

    def _record(self, index: int) -> BoardInfo:
        record = _native.BoardRecord()
        with self._lock:
            code = self._lib.ktmox_board_info(self._live(), index, byref(record))
        if code != _native.SUCCESS:
            raise error_for(code, f"board {index}")
        return BoardInfo._from_record(record)

    def board(self, index: int = 0) -> Board:
        """Board ``index`` (0..3). BoardAbsentError when the driver has no board there."""
        index = board_index(index)
        if index not in self._present():
            raise error_for(ErrorCode.BOARD_ABSENT, f"board {index}")
        return Board(self, index)

    def driver_version(self) -> int:
        """The driver's interface version (0x00010000), asked of the host."""
        version = c_uint32()
        with self._lock:
            code = self._lib.ktmox_driver_version(self._live(), byref(version))
        if code != _native.SUCCESS:
            raise error_for(code, "driver version")
        return version.value

    def batch(self, *, check: bool = True) -> Batch:
        """A batch for commands on several boards: ``b.board(n).ad.read(3)``. See Batch."""
        from .batch import Batch

        return Batch(self, check=check)

    # ---- running commands ----

    def _run(self, board: int, op: Op, channel: object, value: object) -> int | None:
        """One command through its own call; its value (None for a command without one)."""
        rule = RULES[op]
        ch, v = check_arguments(rule, channel, value)
        function = self._functions[op]
        call = rule.call
        out: c_int32 | c_uint32 | None = None
        with self._lock:
            handle = self._live()
            if call is Call.CHANNEL:
                code = function(handle, board, ch)
            elif call is Call.CHANNEL_VALUE:
                code = function(handle, board, ch, v)
            elif call is Call.CHANNEL_OUT_SIGNED:
                out = c_int32()
                code = function(handle, board, ch, byref(out))
            elif call is Call.CHANNEL_OUT_UNSIGNED:
                out = c_uint32()
                code = function(handle, board, ch, byref(out))
            elif call is Call.VALUE:
                code = function(handle, board, v)
            elif call is Call.OUT_UNSIGNED:
                out = c_uint32()
                code = function(handle, board, byref(out))
            elif call is Call.NOTHING:
                code = function(handle, board)
            else:  # Call.COMMAND: the channel argument is the whole command word
                out = c_uint32()
                code = function(handle, board, ch >> 8, ch & 0xFF, v & 0xFFFFFFFF, byref(out))
        if code != _native.SUCCESS:
            raise error_for(code, describe(board, rule, ch, v))
        return int(out.value) if out is not None else None

    def _run_list(self, entries: ctypes.Array[_native.Entry], count: int) -> int:
        """``ktmox_list_run`` on the first ``count`` entries; its result."""
        with self._lock:
            code: int = self._lib.ktmox_list_run(self._live(), entries, count)
        return code

    def _run_group(self, board: int, commands: Sequence[tuple[Op, int, object]]) -> list[int | None]:
        """Commands on one board in one request; their values. Raises the first failure."""
        from .batch import Batch

        batch = Batch(self, check=True)
        operations = [batch._add(board, op, channel, value) for op, channel, value in commands]
        batch.run()
        return [operation.value for operation in operations]

    def _servo_frame(self, board: int, da: Sequence[int] | None) -> tuple[list[int], list[int]]:
        """ktmox_servo_frame; the encoder counts and the A/D counts."""
        values = None
        if da is not None:
            values = [v if type(v) is int else integer(v, "servo_frame D/A value") for v in da]
            if len(values) != _native.CHANNELS:
                raise ValueError(f"servo_frame: needs {_native.CHANNELS} D/A values, got {len(values)}")
            if min(values) < _native.AD_MIN or max(values) > _native.AD_MAX:
                bad = next(v for v in values if not _native.AD_MIN <= v <= _native.AD_MAX)
                raise ValueError(f"servo_frame: D/A value {bad} out of range {_native.AD_MIN}..{_native.AD_MAX}")
        da_array, enc, ad = self._frame_arrays
        with self._lock:  # the arrays are the handle's: one frame at a time uses them
            if values is not None:
                da_array[:] = values  # type: ignore[assignment]  # ctypes takes the ints
            code = self._lib.ktmox_servo_frame(self._live(), board, da_array if values is not None else None, enc, ad)
            counts, inputs = enc[:], ad[:]
        if code != _native.SUCCESS:
            raise error_for(code, f"board {board}: servo_frame")
        return counts, inputs


class _BoardSink:
    """Runs a board's commands at once, on its device."""

    __slots__ = ("_device", "_board")

    def __init__(self, device: Device, board: int) -> None:
        self._device = device
        self._board = board

    def value(self, op: Op, channel: int = 0, value: object = 0) -> int:
        result = self._device._run(self._board, op, channel, value)
        assert result is not None
        return result

    def action(self, op: Op, channel: int = 0, value: object = 0) -> None:
        self._device._run(self._board, op, channel, value)

    def run_group(self, commands: Sequence[tuple[Op, int, object]]) -> list[Any]:
        return self._device._run_group(self._board, commands)


class Board(BoardFunctions[int, None]):
    """One board of a Device: every function as a call that runs at once.

    ::

        board = dev.board(0)
        board.da.write(3, 1000)
        board.ad.read(3)               # 1000: the simulated board wires D/A n to A/D n
        board.enc[2].load(500); board.enc[2].start()
        board.pwm[2].duty = 128; board.pwm[2].start()
        board.pio.write(0, 0x00FF); board.pio.read(0)
        with board.batch() as b:       # one request for all of them
            op = b.ad.read(3)
        op.value
    """

    def __init__(self, device: Device, index: int) -> None:
        from .watchdog import Watchdog

        super().__init__(_BoardSink(device, index), index)
        #: The Device this board belongs to.
        self.device = device
        #: This board's watchdog (see Watchdog).
        self.watchdog = Watchdog(device, index)

    @property
    def info(self) -> BoardInfo:
        """This board's record of the board table."""
        return self.device._record(self.index)

    def batch(self, *, check: bool = True) -> BoardBatch:
        """A batch of commands on this board, run in one request. See BoardBatch."""
        from .batch import BoardBatch

        return BoardBatch(self.device, self.index, check=check)

    def servo_frame(self, da: Sequence[int] | None = None, *, as_array: bool = False) -> ServoFrame:
        """The servo cycle in one request: reads encoders 0..15 and A/D channels
        0..15 (signed counts), then, unless ``da`` is None, writes ``da[n]`` (16 signed
        counts) to D/A channel n. Raises the first failure of the 48 commands."""
        enc, ad = self.device._servo_frame(self.index, da)
        if as_array:
            numpy = numpy_module()
            return ServoFrame(numpy.array(enc, dtype="int32"), numpy.array(ad, dtype="int32"))
        return ServoFrame(enc, ad)

    def __repr__(self) -> str:
        return f"<ktmoxpci.Board {self.index} of {self.device.path!r}>"


def open(path: str | os.PathLike[str] | None = None, *, timeout: float | None = None) -> Device:  # noqa: A001
    """Opens the device: ``with ktmoxpci.open() as dev: ...``. See Device."""
    return Device(path, timeout=timeout)


__all__ = ["BoardInfo", "Board", "Device", "ServoFrame", "open", "DEFAULT_DEVICE", "DEVICE_VARIABLE"]

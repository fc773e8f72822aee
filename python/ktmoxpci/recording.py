"""Sampling tasks: the host reads signals at a fixed rate and hands the samples over
in blocks (``Board.record`` and ``Board.stream``).

Signals are named as ``ktmoxpci record`` names them: ``"ad0-15,enc0,pio0"`` (or a
list of such strings): A/D channels (``ad``), D/A read-back (``da``), encoder counts
(``enc``) and PIO input ports (``pio``).
"""

from __future__ import annotations

import ctypes
import re
import threading
from ctypes import byref, c_size_t, c_uint64, c_void_p
from typing import TYPE_CHECKING, Any, Iterator, NamedTuple, Sequence

from . import _native
from ._operations import Op
from .errors import ErrorCode, KtMoxError, error_for

if TYPE_CHECKING:
    from .device import Device

#: Each signal family: its op (and the op with raw=True) and how many channels it has.
_FAMILIES: dict[str, tuple[Op, Op, int]] = {
    "ad": (Op.AD_READ, Op.AD_READ_RAW, _native.CHANNELS),
    "da": (Op.DA_READ_BACK, Op.DA_READ_BACK_RAW, _native.CHANNELS),
    "enc": (Op.ENC_READ, Op.ENC_READ, _native.CHANNELS),
    "pio": (Op.PIO_READ, Op.PIO_READ, _native.PIO_PORTS),
}
_ITEM = re.compile(r"([a-z]+)(\d+)(?:-(\d+))?")
#: Samples taken from the ring per read.
_READ_SAMPLES = 1024
_WAIT_US = 1_000_000


def parse_signals(signals: str | Sequence[str]) -> list[tuple[str, int]]:
    """``"ad0-2,enc0"`` -> ``[("ad", 0), ("ad", 1), ("ad", 2), ("enc", 0)]``; ValueError
    for a name it does not know, a channel out of range or a signal named twice."""
    items = signals.split(",") if isinstance(signals, str) else [part for s in signals for part in s.split(",")]
    parsed: list[tuple[str, int]] = []
    for item in items:
        match = _ITEM.fullmatch(item.strip())
        if match is None or match.group(1) not in _FAMILIES:
            raise ValueError(f"{item!r} is not a signal (ad, da, enc or pio with a channel, e.g. ad0 or ad0-15)")
        family, first = match.group(1), int(match.group(2))
        last = int(match.group(3)) if match.group(3) is not None else first
        count = _FAMILIES[family][2]
        if not 0 <= first <= last < count:
            raise ValueError(f"{item!r}: channels of {family} are 0..{count - 1}, in ascending order")
        for channel in range(first, last + 1):
            if (family, channel) in parsed:
                raise ValueError(f"{family}{channel} is named twice")
            parsed.append((family, channel))
    if not parsed or len(parsed) > _native.TASK_MAX_ENTRIES:
        raise ValueError(f"1 to {_native.TASK_MAX_ENTRIES} signals, not {len(parsed)}")
    return parsed


def signal_names(signals: str | Sequence[str]) -> list[str]:
    """The column names of a recording: ``"time_s"``, then one per signal (``"ad0"``, ...)."""
    return ["time_s"] + [f"{family}{channel}" for family, channel in parse_signals(signals)]


def _period_us(rate: float) -> int:
    if isinstance(rate, bool) or not isinstance(rate, (int, float)) or not rate > 0:
        raise ValueError(f"rate must be a positive number of samples per second, not {rate!r}")
    period = int(1_000_000 / rate)
    if not _native.TASK_MIN_PERIOD_US <= period <= _native.TASK_MAX_PERIOD_US:
        raise ValueError(f"rate {rate} Hz: the host samples at 0.1 Hz to 10 kHz")
    return period


class Block(NamedTuple):
    """Samples as they came in one wake-up of ``Board.stream``."""

    times: Any  #: CLOCK_MONOTONIC stamps in seconds, one per sample (list, or numpy float64 array)
    values: Any  #: one row per sample, one column per signal (lists, or a numpy int32 array)
    numbers: Any  #: the samples' numbers: 0, 1, ...; a gap is a sample lost (list, or numpy array)
    overruns: int  #: samples dropped so far because they were not read in time


class _Task:
    """One sampling task of a Device's handle; stopped when closed (or with its Device)."""

    def __init__(self, device: Device, board: int, signals: str | Sequence[str], rate: float, raw: bool,
                 limit: int) -> None:
        parsed = parse_signals(signals)
        period = _period_us(rate)
        self.count = len(parsed)
        entries = (_native.Entry * self.count)()
        lib = device._lib
        for i, (family, channel) in enumerate(parsed):
            op = _FAMILIES[family][1 if raw else 0]
            code = lib.ktmox_entry_set(byref(entries[i]), board, int(op), channel, 0)
            if code != _native.SUCCESS:
                raise error_for(code, f"record {family}{channel}")
        self._device = device
        self._lib = lib
        handle = c_void_p()
        with device._lock:
            code = lib.ktmox_task_start(device._live(), board, period, entries, self.count, 0, limit, byref(handle))
        if code != _native.SUCCESS:
            raise error_for(code, f"record on board {board}")
        self._handle: c_void_p | None = handle
        self._headers = (_native.Sample * _READ_SAMPLES)()
        self._values = (ctypes.c_int32 * (_READ_SAMPLES * self.count))()
        self._closing = threading.RLock()
        device._tasks.add(self)

    def read(self) -> tuple[list[int], list[int], list[list[int]]] | None:
        """The next block as (stamps_ns, numbers, rows); None when the task has ended
        (or was stopped, as its Device's close stops it)."""
        got = c_size_t()
        while True:
            # Held while the library uses the handle: a close from another thread waits.
            with self._closing:
                if self._handle is None:
                    return None
                code = self._lib.ktmox_task_read(self._handle, self._headers, self._values, _READ_SAMPLES, _WAIT_US,
                                                 byref(got))
                if code == ErrorCode.TIMEOUT:
                    # No sample for a second: a slow host, or the task ended with its connection.
                    status = _native.TaskStatus()
                    with self._device._lock:
                        code = self._lib.ktmox_task_query(self._handle, byref(status))
                    if code == _native.SUCCESS:
                        continue
            if code == _native.E_ENDED:
                return None
            if code != _native.SUCCESS:
                raise error_for(code, "record")
            n, k = got.value, self.count
            flat = self._values[: n * k]
            headers = self._headers[:n]
            return ([h.stamp_ns for h in headers], [h.number for h in headers],
                    [flat[i * k:(i + 1) * k] for i in range(n)])

    def overruns(self) -> int:
        value = c_uint64()
        if self._handle is None or self._lib.ktmox_task_overruns(self._handle, byref(value)) != _native.SUCCESS:
            return 0
        return int(value.value)

    def close(self) -> _native.TaskStatus:
        status = _native.TaskStatus()
        with self._closing:
            handle, self._handle = self._handle, None
            if handle is None:
                return status
            self._device._tasks.discard(self)
            with self._device._lock:
                self._lib.ktmox_task_stop(handle, byref(status))
        return status


def _numpy() -> Any:
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def record(device: Device, board: int, signals: str | Sequence[str], rate: float, seconds: float | None = None,
           *, count: int | None = None, raw: bool = False) -> Any:
    """Samples ``signals`` of ``board`` ``rate`` times a second for ``seconds`` (or
    ``count`` samples), timed by the host. The result has one row per sample: the time
    in seconds since the first sample, then the values in the order of ``signals``
    (see ``signal_names``): a numpy float64 array of shape (samples, 1 + signals) when
    numpy is there, else a list of lists. A recording that lost samples (not read in
    time, or periods the host skipped) raises RecordingGap rather than return a
    recording with a hole in it."""
    if (seconds is None) == (count is None):
        raise ValueError("give one of seconds and count")
    if count is None:
        assert seconds is not None
        if not seconds > 0:
            raise ValueError(f"seconds must be positive, not {seconds!r}")
        count = max(1, round(seconds * rate))
    if not 1 <= count <= 0xFFFFFFFF:
        raise ValueError(f"count must be 1..{0xFFFFFFFF}, not {count}")
    task = _Task(device, board, signals, rate, raw, count)
    rows: list[list[float]] = []
    first: int | None = None
    expected = 0
    try:
        while (block := task.read()) is not None:
            stamps, numbers, values = block
            for stamp, number, row in zip(stamps, numbers, values):
                if number != expected:
                    raise RecordingGap(f"record: {number - expected} samples lost before sample {number}")
                expected = number + 1
                if first is None:
                    first = stamp
                rows.append([(stamp - first) / 1e9, *row])
    finally:
        task.close()
    numpy = _numpy()
    if numpy is None:
        return rows
    return numpy.array(rows, dtype=numpy.float64).reshape(len(rows), 1 + task.count)


class RecordingGap(KtMoxError):
    """A recording lost samples (they were not read in time, or the host fell behind)."""

    def __init__(self, message: str) -> None:
        super().__init__(message, code=None, cause="samples lost", operation="record")


def stream(device: Device, board: int, signals: str | Sequence[str], rate: float, *, raw: bool = False,
           count: int = 0) -> Iterator[Block]:
    """Blocks of samples as the host hands them over, until the generator is closed
    (or ``count`` samples, when given). The task stops when the generator ends."""
    task = _Task(device, board, signals, rate, raw, count)
    numpy = _numpy()
    try:
        while (block := task.read()) is not None:
            stamps, numbers, values = block
            times = [s / 1e9 for s in stamps]
            if numpy is not None:
                yield Block(numpy.array(times, dtype=numpy.float64),
                            numpy.array(values, dtype=numpy.int32).reshape(len(values), task.count),
                            numpy.array(numbers, dtype=numpy.uint64), task.overruns())
            else:
                yield Block(times, values, numbers, task.overruns())
    finally:
        task.close()

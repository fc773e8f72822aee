"""Interrupt inputs as events: ``board.int.events()``.

The host reads the board's pending register while a program subscribes (every
``--irq-poll-us`` of ktmoxpcid, 1 ms by default), acknowledges, and hands each event
to every subscriber of its input; the events a subscriber does not take in time are
counted as lost (``Event.lost``). The inputs must be enabled (``board.int[n].enable()``).
"""

from __future__ import annotations

import threading
from ctypes import byref, c_size_t, c_uint64, c_void_p
from typing import TYPE_CHECKING, Any, Iterator, NamedTuple

from . import _native
from .errors import ErrorCode, error_for

if TYPE_CHECKING:
    from .device import Board

_WAIT_EVENTS = 64
_SLICE_US = 200_000  # how soon a closed generator or Ctrl-C is noticed


class Event(NamedTuple):
    """One event of an interrupt input."""

    board: int  #: 0..3
    input: int  #: 0..3
    time: float  #: CLOCK_MONOTONIC seconds when the host found it pending (time.monotonic() scale)
    count: int  #: events of this input since the host started: 1, 2, ...
    lost: int  #: events of this subscription lost so far (its queue was full)


class _Subscription:
    def __init__(self, board: Board, mask: int) -> None:
        device = board.device
        self._device = device
        self._lib = device._lib
        handle = c_void_p()
        with device._lock:
            code = self._lib.ktmox_int_subscribe(device._live(), board.index, mask, byref(handle))
        if code != _native.SUCCESS:
            raise error_for(code, f"board {board.index}: int.events")
        self._handle: c_void_p | None = handle
        self._events = (_native.IntEvent * _WAIT_EVENTS)()
        self._closing = threading.RLock()
        device._tasks.add(self)

    def wait(self, timeout_us: int) -> list[Event] | None:
        """Events within timeout_us (maybe none); None once closed."""
        got = c_size_t()
        with self._closing:
            if self._handle is None:
                return None
            code = self._lib.ktmox_int_wait(self._handle, self._events, _WAIT_EVENTS, timeout_us, byref(got))
            if code == ErrorCode.TIMEOUT:
                return []
            if code != _native.SUCCESS:
                raise error_for(code, "int.events")
            lost = c_uint64()
            self._lib.ktmox_int_lost(self._handle, byref(lost))
        return [Event(e.board, e.input, e.stamp_ns / 1e9, e.count, int(lost.value)) for e in self._events[: got.value]]

    def close(self) -> None:
        with self._closing:
            handle, self._handle = self._handle, None
            if handle is None:
                return
            self._device._tasks.discard(self)
            self._lib.ktmox_int_unsubscribe(handle, None)


class InterruptInputs:
    """``board.int``: the interrupt inputs' functions (as ``board.interrupts``) and their events."""

    def __init__(self, board: Board) -> None:
        self._board = board

    def __getattr__(self, name: str) -> Any:
        return getattr(self._board.interrupts, name)

    def __getitem__(self, channel: int) -> Any:
        return self._board.interrupts[channel]

    def events(self, inputs: int | list[int] = _native.ALL, *, timeout: float | None = None,
               count: int | None = None) -> Iterator[Event]:
        """Events of ``inputs`` (an input 0..3, a list of them, or ALL) as they come,
        until the generator is closed, ``count`` events came, or no event came for
        ``timeout`` seconds (None: wait for ever)."""
        chosen = range(_native.INT_CHANNELS) if inputs == _native.ALL else [inputs] if isinstance(inputs, int) else inputs
        mask = 0
        for n in chosen:
            if isinstance(n, bool) or not isinstance(n, int) or not 0 <= n < _native.INT_CHANNELS:
                raise ValueError(f"int.events: input {n!r} is not 0..{_native.INT_CHANNELS - 1}")
            mask |= 1 << n
        if not mask:
            raise ValueError("int.events: no input chosen")
        return self._iterate(mask, timeout, count)

    def _iterate(self, mask: int, timeout: float | None, count: int | None) -> Iterator[Event]:
        import time

        subscription = _Subscription(self._board, mask)
        given = 0
        try:
            quiet_since = time.monotonic()
            while count is None or given < count:
                events = subscription.wait(_SLICE_US)
                if events is None:
                    return
                if not events:
                    if timeout is not None and time.monotonic() - quiet_since >= timeout:
                        return
                    continue
                quiet_since = time.monotonic()
                for event in events:
                    yield event
                    given += 1
                    if count is not None and given >= count:
                        return
        finally:
            subscription.close()

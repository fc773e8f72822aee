"""A board's watchdog: outputs put in a safe state when the program stops feeding it.

A board's outputs keep their values when a program ends. A program that must not
leave a machine driven arms the watchdog; from then on every request of its Device
on that board (each command, batch and watchdog call) feeds it. When it is not fed
within the time-out, or the Device's connection closes while it is armed (the
process died, the Device was closed), the host puts the board in its safe state:
every D/A output to 0 V, every PWM channel stopped, the PIO outputs to the safe
pattern; encoders and inputs are left alone. The board is then bitten: commands
that drive outputs raise WatchdogBitten, from every client, until one clears it.

::

    with board.watchdog.arm(0.005, pio_safe=[0, 0, 0, 0x0001]):  # disarmed on exit
        for _ in range(1000):
            board.servo_frame(da)
    board.watchdog.status().bites
"""

from __future__ import annotations

import math
from ctypes import byref, c_uint16
from dataclasses import dataclass
from typing import TYPE_CHECKING, Sequence

from . import _native
from .errors import error_for

if TYPE_CHECKING:
    from .device import Device

#: Shortest and longest time-out, in seconds.
MIN_TIMEOUT = _native.WATCHDOG_MIN_US / 1e6
MAX_TIMEOUT = _native.WATCHDOG_MAX_US / 1e6

_CAUSES = {
    _native.WATCHDOG_CAUSE_TIMEOUT: "timeout",
    _native.WATCHDOG_CAUSE_DISCONNECT: "disconnect",
}


@dataclass(frozen=True)
class WatchdogStatus:
    """A board's watchdog as the host reports it."""

    #: Armed, by any connection.
    armed: bool
    #: Armed by this Device's connection.
    owned: bool
    #: Bitten and not cleared since: output commands are refused.
    bitten: bool
    #: The armed time-out in seconds; None when not armed.
    timeout: float | None
    #: Seconds until it bites; 0.0 when not armed.
    time_left: float
    #: Bites since the host started.
    bites: int
    #: Why the last bite happened: "timeout", "disconnect", or None when it never bit.
    last_cause: str | None
    #: The words PIO ports 0..3 take when it bites (as last armed).
    pio_safe: tuple[int, int, int, int]


def _timeout_us(timeout: float) -> int:
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
    if math.isnan(timeout) or not MIN_TIMEOUT <= timeout <= MAX_TIMEOUT:
        raise ValueError(f"timeout must be {MIN_TIMEOUT:g} to {MAX_TIMEOUT:g} s, not {timeout!r}")
    return max(_native.WATCHDOG_MIN_US, min(_native.WATCHDOG_MAX_US, round(timeout * 1e6)))


def _pio_words(pio_safe: Sequence[int] | None) -> object:
    if pio_safe is None:
        return None
    words = list(pio_safe)
    if len(words) != _native.PIO_PORTS:
        raise ValueError(f"pio_safe must hold {_native.PIO_PORTS} words (ports 0..3), not {len(words)}")
    for word in words:
        if isinstance(word, bool) or not isinstance(word, int) or not 0 <= word <= 0xFFFF:
            raise ValueError(f"pio_safe words must be 0..0xFFFF, not {word!r}")
    return (c_uint16 * _native.PIO_PORTS)(*words)


class Watchdog:
    """The watchdog of one board of a Device (``board.watchdog``).

    As a context manager it disarms on exit: ``with board.watchdog.arm(0.01): ...``.
    """

    def __init__(self, device: Device, board: int) -> None:
        self._device = device
        self._board = board

    def _call(self, name: str, what: str, *args: object) -> None:
        device = self._device
        with device._lock:
            code = getattr(device._lib, name)(device._live(), self._board, *args)
        if code != _native.SUCCESS:
            raise error_for(code, f"board {self._board}: watchdog.{what}")

    def arm(self, timeout: float, pio_safe: Sequence[int] | None = None) -> Watchdog:
        """Arms it (or, by its owner, re-arms it) with ``timeout`` seconds (100 us to
        10 s) and the four words PIO ports 0..3 take when it bites (None: all 0).
        Raises WatchdogBusy when another connection owns it, WatchdogBitten when it
        bit and nobody has cleared it. Answers itself, for ``with``."""
        us = _timeout_us(timeout)
        words = _pio_words(pio_safe)
        self._call("ktmox_watchdog_arm", f"arm({timeout!r})", us, words)
        return self

    def feed(self) -> None:
        """Feeds it (any other request on the board does as well). Raises
        WatchdogBitten when it bit since, CommandRefused when it is not armed."""
        self._call("ktmox_watchdog_feed", "feed()")

    def disarm(self) -> None:
        """Disarms it; the outputs stay as they are. A board not armed: nothing happens."""
        self._call("ktmox_watchdog_disarm", "disarm()")

    def clear(self) -> None:
        """Clears the bitten latch, so outputs may be driven again (any client may)."""
        self._call("ktmox_watchdog_clear", "clear()")

    def status(self) -> WatchdogStatus:
        """The board's watchdog state."""
        state = _native.WatchdogState()
        device = self._device
        with device._lock:
            code = device._lib.ktmox_watchdog_status(device._live(), self._board, byref(state))
        if code != _native.SUCCESS:
            raise error_for(code, f"board {self._board}: watchdog.status()")
        return WatchdogStatus(
            armed=bool(state.armed),
            owned=bool(state.owned),
            bitten=bool(state.bitten),
            timeout=state.timeout_us / 1e6 if state.armed else None,
            time_left=state.time_left_us / 1e6,
            bites=int(state.bites),
            last_cause=_CAUSES.get(state.last_cause),
            pio_safe=(state.pio_safe[0], state.pio_safe[1], state.pio_safe[2], state.pio_safe[3]),
        )

    def __enter__(self) -> Watchdog:
        return self

    def __exit__(self, exc_type: object, exc: object, traceback: object) -> None:
        # A closed Device has closed its connection, which bit an armed watchdog already.
        if self._device.closed:
            return
        try:
            self.disarm()
        except Exception:
            # The error that ended the block matters more than a failed disarm.
            if exc is None:
                raise

    def __repr__(self) -> str:
        return f"<ktmoxpci.Watchdog of board {self._board}>"


__all__ = ["Watchdog", "WatchdogStatus", "MIN_TIMEOUT", "MAX_TIMEOUT"]

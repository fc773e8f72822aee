"""Exceptions: one class per cause the library names, all under KtMoxError.

Every failure of a call raises; no call returns a value it did not get from the
board. Each exception carries the library's error code (``code``), its text
(``cause``) and what was being done (``operation``), e.g.::

    try:
        board.ad.read(3)
    except ktmoxpci.AdTimeoutError as error:
        print(error.code, error.cause)      # ErrorCode.AD_TIMEOUT  'A/D conversion timed out'

The classes that match a built-in family also derive from it, so generic code can
catch them the usual way: AccessDeniedError is a PermissionError, HostTimeoutError
a TimeoutError, NoHostError and ConnectionLost are ConnectionErrors, and
BadArgumentError a ValueError.
"""

from __future__ import annotations

import enum
import errno
from typing import Any

from . import _native


class ErrorCode(enum.IntEnum):
    """The result values of <ktmox.h> (``KTMOX_E_*``)."""

    SUCCESS = 0
    NO_HOST = -1
    ACCESS_DENIED = -2
    BOARD_ABSENT = -3
    REFUSED = -4
    AD_TIMEOUT = -5
    TIMEOUT = -6
    CONNECTION_LOST = -7
    BAD_ARGUMENT = -8
    NO_MEMORY = -9
    PROTOCOL = -10
    NOT_SUPPORTED = -11
    NOT_RUN = -12
    BITTEN = -13
    WATCHDOG_BUSY = -14


class KtMoxError(Exception):
    """A call failed; the base of every error this package raises.

    Attributes:
        code: the library's error code (an ErrorCode, or the plain int for a code
            this package does not know); None for LibraryNotFound.
        cause: the library's text for the code.
        operation: what failed, e.g. ``"board 0: ad.read(3)"``; None when unknown.
        entry: for a failed operation of a batch, that Operation; else None.
    """

    def __init__(self, message: str, *, code: int | None, cause: str, operation: str | None = None) -> None:
        super().__init__(message)
        self.code: ErrorCode | int | None = None if code is None else _known_code(code)
        self.cause = cause
        self.operation = operation
        self.entry: Any = None


class LibraryNotFound(KtMoxError, OSError):
    """libktmox.so.1 could not be loaded (or is not the library this package was
    written for). Set $KTMOX_LIBRARY to its path when it is not on the loader's path."""

    def __init__(self, message: str) -> None:
        super().__init__(message, code=None, cause=message)


class NoHostError(KtMoxError, ConnectionError):
    """No driver host serves the device path (not running, or another path)."""


class AccessDeniedError(KtMoxError, PermissionError):
    """The device socket's access rights refuse this process (group ktmoxpci?)."""


class BoardAbsentError(KtMoxError, LookupError):
    """No board at that index in the driver's board table."""


class CommandRefused(KtMoxError):
    """The driver refused the command (a code without function, or a board whose
    windows the driver could not use)."""


class AdTimeoutError(CommandRefused):
    """The A/D conversion did not finish; the driver refused the reading."""


class WatchdogBitten(CommandRefused):
    """The board's watchdog bit: commands that drive outputs are refused until a
    client clears it (``board.watchdog.clear()``); reads still work."""


class WatchdogBusy(KtMoxError):
    """Another connection owns the board's watchdog: only the one that armed it
    may feed or disarm it, and nobody else may arm it."""


class HostTimeoutError(KtMoxError, TimeoutError):
    """The host did not answer in time; the connection was dropped (the next call
    connects again)."""


class ConnectionLost(KtMoxError, ConnectionError):
    """The connection broke while the request was under way: it may or may not have
    run, and is never sent again. The next call reconnects."""


class BadArgumentError(KtMoxError, ValueError):
    """The library refused an argument; nothing was sent. (This package checks
    arguments itself first and raises ValueError, so this is rare.)"""


class ProtocolError(KtMoxError):
    """The host sent a reply the library cannot use."""


class NotSupportedError(KtMoxError):
    """The host does not know the request (an older host)."""


class NotRunError(KtMoxError):
    """A batch operation that did not run, because the batch failed before sending."""


class OutOfResourcesError(KtMoxError):
    """The library ran out of memory or descriptors."""


_CLASSES: dict[int, type[KtMoxError]] = {
    ErrorCode.NO_HOST: NoHostError,
    ErrorCode.ACCESS_DENIED: AccessDeniedError,
    ErrorCode.BOARD_ABSENT: BoardAbsentError,
    ErrorCode.REFUSED: CommandRefused,
    ErrorCode.AD_TIMEOUT: AdTimeoutError,
    ErrorCode.TIMEOUT: HostTimeoutError,
    ErrorCode.CONNECTION_LOST: ConnectionLost,
    ErrorCode.BAD_ARGUMENT: BadArgumentError,
    ErrorCode.NO_MEMORY: OutOfResourcesError,
    ErrorCode.PROTOCOL: ProtocolError,
    ErrorCode.NOT_SUPPORTED: NotSupportedError,
    ErrorCode.NOT_RUN: NotRunError,
    ErrorCode.BITTEN: WatchdogBitten,
    ErrorCode.WATCHDOG_BUSY: WatchdogBusy,
}

# The errno that OSError-derived classes carry, so that ``error.errno`` means what it usually does.
_ERRNO: dict[int, int] = {
    ErrorCode.NO_HOST: errno.ECONNREFUSED,
    ErrorCode.ACCESS_DENIED: errno.EACCES,
    ErrorCode.TIMEOUT: errno.ETIMEDOUT,
    ErrorCode.CONNECTION_LOST: errno.EPIPE,
}


def _known_code(code: int) -> ErrorCode | int:
    try:
        return ErrorCode(code)
    except ValueError:
        return code


def error_for(code: int, operation: str | None = None) -> KtMoxError:
    """The exception for a failed call's result ``code`` (a negative KTMOX_E_* value)."""
    cause = _native.error_text(code)
    message = f"{operation}: {cause}" if operation else cause
    error = _CLASSES.get(code, KtMoxError)(message, code=code, cause=cause, operation=operation)
    if isinstance(error, OSError) and code in _ERRNO:
        error.errno = _ERRNO[code]  # strerror stays unset: it would replace the message in str()
    return error


def check(code: int, operation: str | None = None) -> None:
    """Raises the exception for ``code`` unless it is SUCCESS."""
    if code != _native.SUCCESS:
        raise error_for(code, operation)

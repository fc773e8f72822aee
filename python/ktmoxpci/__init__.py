"""ktmoxpci: the KTMOXPCI robot I/O boards from Python.

Pure Python over the native library libktmox.so.1 (through ctypes): every board
the driver host serves, every board function, batches of commands in one request,
and exceptions that say why a call failed.

::

    import ktmoxpci

    with ktmoxpci.open() as dev:            # $KTMOXPCI_DEVICE, else /run/ktmoxpci/KTMOXPCI
        board = dev.board(0)
        board.da.write(3, 1000)             # signed counts -2048..2047
        print(board.ad.read(3))
        with board.batch() as b:            # one request to the host
            counts = [b.enc[ch].read() for ch in range(16)]
        print([c.value for c in counts])

A program that must not leave a machine driven when it dies arms the board's
watchdog (see Watchdog)::

    with board.watchdog.arm(0.01):          # bites 10 ms after the last request
        while running:
            board.servo_frame(da)           # every request on the board feeds it

``$KTMOX_LIBRARY`` names the shared object to load when it is not on the loader's
path. numpy is optional (``read_all(as_array=True)``).
"""

from __future__ import annotations

from ._native import (
    AD_MAX,
    AD_MIN,
    ALL,
    CHANNELS,
    CODE_MAX,
    ENC_MAX,
    INT_CHANNELS,
    LIBRARY_VARIABLE,
    LIST_MAX,
    MAX_BOARDS,
    PIO_BITS,
    PIO_PORTS,
)
from ._operations import Op
from .batch import Batch, BoardBatch, Operation
from .device import DEFAULT_DEVICE, DEVICE_VARIABLE, Board, BoardInfo, Device, ServoFrame, open
from .errors import (
    AccessDeniedError,
    AdTimeoutError,
    BadArgumentError,
    BoardAbsentError,
    CommandRefused,
    ConnectionLost,
    ErrorCode,
    HostTimeoutError,
    KtMoxError,
    LibraryNotFound,
    NoHostError,
    NotRunError,
    NotSupportedError,
    OutOfResourcesError,
    ProtocolError,
    WatchdogBitten,
    WatchdogBusy,
)
from .watchdog import Watchdog, WatchdogStatus

__version__ = "1.0.0"


def library_version() -> str:
    """The version of the loaded libktmox (e.g. ``"1.0.0"``)."""
    from . import _native

    return str(_native.library().ktmox_version().decode())


__all__ = [
    "open",
    "Device",
    "Board",
    "BoardInfo",
    "ServoFrame",
    "Batch",
    "BoardBatch",
    "Operation",
    "Op",
    "library_version",
    "ALL",
    "AD_MIN",
    "AD_MAX",
    "CODE_MAX",
    "ENC_MAX",
    "CHANNELS",
    "PIO_PORTS",
    "PIO_BITS",
    "INT_CHANNELS",
    "MAX_BOARDS",
    "LIST_MAX",
    "DEFAULT_DEVICE",
    "DEVICE_VARIABLE",
    "LIBRARY_VARIABLE",
    "KtMoxError",
    "ErrorCode",
    "NoHostError",
    "AccessDeniedError",
    "BoardAbsentError",
    "CommandRefused",
    "AdTimeoutError",
    "HostTimeoutError",
    "ConnectionLost",
    "BadArgumentError",
    "ProtocolError",
    "NotSupportedError",
    "NotRunError",
    "OutOfResourcesError",
    "LibraryNotFound",
    "WatchdogBitten",
    "WatchdogBusy",
    "Watchdog",
    "WatchdogStatus",
]

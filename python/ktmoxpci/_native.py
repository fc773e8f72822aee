"""ctypes bindings of libktmox.so.1 (<ktmox.h>): constants, records, prototypes.

The library is loaded on first use, not at import, so that ``import ktmoxpci``
works (for --help, for type checks) on a machine without it.
"""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Any
from ctypes import POINTER, c_char_p, c_int, c_int32, c_size_t, c_uint16, c_uint32, c_void_p

LIBRARY_NAME = "libktmox.so.1"
#: Environment variable naming the shared object to load instead of the loader's choice.
LIBRARY_VARIABLE = "KTMOX_LIBRARY"

# ---- Limits and names (as <ktmox.h> defines them) ----
MAX_BOARDS = 4
ALL = -1
LIST_MAX = 256
CHANNELS = 16
PIO_PORTS = 4
PIO_BITS = 64
INT_CHANNELS = 4
AD_MIN = -2048
AD_MAX = 2047
CODE_MAX = 4095
ENC_MAX = 0xFFFFFF
NOT_REPORTED = -1

SUCCESS = 0
E_NOT_RUN = -12

WATCHDOG_MIN_US = 100
WATCHDOG_MAX_US = 10_000_000
WATCHDOG_CAUSE_NONE = 0
WATCHDOG_CAUSE_TIMEOUT = 1
WATCHDOG_CAUSE_DISCONNECT = 2


class BoardRecord(ctypes.Structure):
    """``ktmox_board``."""

    _fields_ = [
        ("index", c_int32),
        ("number", c_int32),
        ("irq", c_int32),
        ("revision", c_int32),
        ("subsystem_id", c_int32),
        ("vendor_id", c_int32),
        ("device_id", c_int32),
        ("subsystem_vendor_id", c_int32),
        ("bus", c_int32),
        ("slot", c_int32),
        ("base_adr", c_uint32),
        ("base_lcr", c_uint32),
        ("usable", c_int32),
    ]


class Entry(ctypes.Structure):
    """``ktmox_entry``: one command of a list."""

    _fields_ = [
        ("board", c_int32),
        ("op", c_int32),
        ("channel", c_int32),
        ("value", c_int32),
        ("error", c_int32),
        ("status", c_uint32),
        ("result", c_uint32),
        ("reserved", c_int32),
    ]


class WatchdogState(ctypes.Structure):
    """``ktmox_watchdog_state``."""

    _fields_ = [
        ("armed", c_int32),
        ("owned", c_int32),
        ("bitten", c_int32),
        ("timeout_us", c_uint32),
        ("time_left_us", c_uint32),
        ("bites", c_uint32),
        ("last_cause", c_int32),
        ("pio_safe", c_uint16 * PIO_PORTS),
    ]


#: The struct module format of one Entry, for packing a whole list in one call.
ENTRY_FORMAT = "iiiiiIIi"
assert ctypes.sizeof(Entry) == 32

_dev = c_void_p  # ktmox_dev*: opaque
_i32 = c_int32
_pi32 = POINTER(c_int32)
_pu32 = POINTER(c_uint32)

# name: (result type, argument types)
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "ktmox_version": (c_char_p, []),
    "ktmox_strerror": (c_char_p, [c_int]),
    "ktmox_open": (c_int, [c_char_p, _i32, POINTER(_dev)]),
    "ktmox_close": (None, [_dev]),
    "ktmox_driver_version": (c_int, [_dev, _pu32]),
    "ktmox_set_timeout_us": (c_int, [_dev, ctypes.c_int64]),
    "ktmox_boards": (c_int, [_dev, _pi32, _pu32]),
    "ktmox_board_info": (c_int, [_dev, _i32, POINTER(BoardRecord)]),
    "ktmox_ad_read": (c_int, [_dev, _i32, _i32, _pi32]),
    "ktmox_ad_read_raw": (c_int, [_dev, _i32, _i32, _pu32]),
    "ktmox_da_write": (c_int, [_dev, _i32, _i32, _i32]),
    "ktmox_da_write_raw": (c_int, [_dev, _i32, _i32, _i32]),
    "ktmox_da_read_back": (c_int, [_dev, _i32, _i32, _pi32]),
    "ktmox_da_read_back_raw": (c_int, [_dev, _i32, _i32, _pu32]),
    "ktmox_enc_start": (c_int, [_dev, _i32, _i32]),
    "ktmox_enc_stop": (c_int, [_dev, _i32, _i32]),
    "ktmox_enc_clear": (c_int, [_dev, _i32, _i32]),
    "ktmox_enc_read": (c_int, [_dev, _i32, _i32, _pu32]),
    "ktmox_enc_load": (c_int, [_dev, _i32, _i32, _i32]),
    "ktmox_enc_mode": (c_int, [_dev, _i32, _i32, _i32]),
    "ktmox_enc_zphase": (c_int, [_dev, _i32, _i32, _i32]),
    "ktmox_enc_zpole": (c_int, [_dev, _i32, _i32]),
    "ktmox_pio_read": (c_int, [_dev, _i32, _i32, _pu32]),
    "ktmox_pio_write": (c_int, [_dev, _i32, _i32, _i32]),
    "ktmox_pio_set": (c_int, [_dev, _i32, _i32]),
    "ktmox_pio_clear": (c_int, [_dev, _i32, _i32]),
    "ktmox_pwm_start": (c_int, [_dev, _i32, _i32]),
    "ktmox_pwm_stop": (c_int, [_dev, _i32, _i32]),
    "ktmox_pwm_clock": (c_int, [_dev, _i32, _i32, _i32]),
    "ktmox_pwm_duty": (c_int, [_dev, _i32, _i32, _i32]),
    "ktmox_int_enable": (c_int, [_dev, _i32, _i32]),
    "ktmox_int_disable": (c_int, [_dev, _i32, _i32]),
    "ktmox_int_edge": (c_int, [_dev, _i32, _i32, _i32]),
    "ktmox_int_polarity": (c_int, [_dev, _i32, _i32, _i32]),
    "ktmox_board_revision": (c_int, [_dev, _i32, _pu32]),
    "ktmox_board_reset": (c_int, [_dev, _i32]),
    "ktmox_command": (c_int, [_dev, _i32, _i32, _i32, c_uint32, _pu32]),
    "ktmox_entry_set": (c_int, [POINTER(Entry), _i32, _i32, _i32, _i32]),
    "ktmox_entry_value": (c_int, [c_void_p, _pi32]),
    "ktmox_list_values": (c_int, [c_void_p, c_size_t, c_void_p, c_void_p]),
    "ktmox_list_run": (c_int, [c_void_p, c_void_p, c_size_t]),
    "ktmox_servo_frame": (c_int, [_dev, _i32, _pi32, _pu32, _pi32]),
    "ktmox_watchdog_arm": (c_int, [_dev, _i32, c_uint32, POINTER(c_uint16)]),
    "ktmox_watchdog_feed": (c_int, [_dev, _i32]),
    "ktmox_watchdog_disarm": (c_int, [_dev, _i32]),
    "ktmox_watchdog_clear": (c_int, [_dev, _i32]),
    "ktmox_watchdog_status": (c_int, [_dev, _i32, POINTER(WatchdogState)]),
}


_library: ctypes.CDLL | None = None
entry_value_fast: Any = None  # set by _load
_loading = threading.Lock()


def library() -> ctypes.CDLL:
    """The loaded library with every prototype set; loads it on the first call.

    ``$KTMOX_LIBRARY`` names the file to load; otherwise the dynamic loader finds
    ``libktmox.so.1`` on its usual path.
    """
    global _library
    if _library is not None:
        return _library
    with _loading:
        if _library is None:
            _library = _load(os.environ.get(LIBRARY_VARIABLE) or LIBRARY_NAME)
    return _library


def _load(name: str) -> ctypes.CDLL:
    from .errors import LibraryNotFound

    try:
        lib = ctypes.CDLL(name)
    except OSError as error:
        raise LibraryNotFound(
            f"cannot load {name}: {error} (install libktmox1, or set {LIBRARY_VARIABLE} to the library's path)"
        ) from None
    for function, (restype, argtypes) in _PROTOTYPES.items():
        try:
            entry = getattr(lib, function)
        except AttributeError:
            raise LibraryNotFound(f"{name} has no {function}: not the library this package was written for") from None
        entry.restype = restype
        entry.argtypes = argtypes
    # A second handle on ktmox_entry_value without argument conversion: batches call it
    # once per value read, always with byref() objects made when the batch was packed.
    global entry_value_fast
    entry_value_fast = lib["ktmox_entry_value"]
    entry_value_fast.restype = c_int
    return lib


def error_text(code: int) -> str:
    """``ktmox_strerror(code)``; a plain text when the library cannot be loaded."""
    from .errors import LibraryNotFound

    try:
        text = library().ktmox_strerror(code)
    except LibraryNotFound:
        return f"error {code}"
    return str(text.decode("utf-8", "replace")) if text else f"error {code}"

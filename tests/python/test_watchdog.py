"""board.watchdog: arming, the status dataclass, the context manager that disarms,
the bitten latch seen as WatchdogBitten, and ownership seen as WatchdogBusy."""

from __future__ import annotations

import ctypes
import re

import pytest
from conftest import REPO, Host, wait_for

import ktmoxpci
from ktmoxpci import ErrorCode, _native


def test_armed_in_a_with_block_and_disarmed_on_exit(board: ktmoxpci.Board) -> None:
    with board.watchdog.arm(0.5, pio_safe=[1, 2, 3, 0xFFFF]) as watchdog:
        status = watchdog.status()
        assert isinstance(status, ktmoxpci.WatchdogStatus)
        assert status.armed and status.owned and not status.bitten
        assert status.timeout == 0.5
        assert 0 < status.time_left <= 0.5
        assert status.pio_safe == (1, 2, 3, 0xFFFF)
        board.ad.read(0)  # feeds it
    status = board.watchdog.status()
    assert not status.armed and status.timeout is None and status.time_left == 0.0
    assert status.bites == 0 and status.last_cause is None


def test_the_block_s_error_is_kept_and_the_watchdog_disarmed(board: ktmoxpci.Board) -> None:
    with pytest.raises(KeyError):
        with board.watchdog.arm(0.5):
            raise KeyError("in the block")
    assert not board.watchdog.status().armed


def test_a_closed_owner_bites_and_outputs_raise_watchdog_bitten_until_cleared(host: Host, board: ktmoxpci.Board) -> None:
    board.da.write(5, 700)
    with ktmoxpci.open(host.device) as owner:
        owner.board(0).watchdog.arm(10.0, pio_safe=[0x0F, 0, 0, 0])
    status = wait_for(lambda: (s := board.watchdog.status()).bitten and s)
    assert status.last_cause == "disconnect" and status.bites == 1 and not status.armed
    assert board.ad.read(5) == 0, "D/A 5 at 0 V, seen on its A/D loopback"
    assert board.pio.read(0) == 0x0F
    with pytest.raises(ktmoxpci.WatchdogBitten) as raised:
        board.da.write(5, 700)
    assert isinstance(raised.value, ktmoxpci.CommandRefused)
    assert raised.value.code == ErrorCode.BITTEN
    for drive in (lambda: board.pwm[1].start(), lambda: board.pio.write(1, 3), lambda: board.watchdog.arm(1.0)):
        with pytest.raises(ktmoxpci.WatchdogBitten):
            drive()
    board.enc[0].read()
    board.pwm[1].stop()
    with board.batch(check=False) as b:
        written, read = b.da.write(5, 700), b.ad.read(5)
    assert isinstance(written.error, ktmoxpci.WatchdogBitten) and read.value == 0
    board.watchdog.clear()
    board.da.write(5, 700)
    assert board.ad.read(5) == 700
    assert board.watchdog.status().bites == 1


def test_another_connection_s_watchdog_is_busy(host: Host, board: ktmoxpci.Board) -> None:
    with ktmoxpci.open(host.device) as owner:
        theirs = owner.board(0).watchdog.arm(5.0)
        for call in (lambda: board.watchdog.arm(1.0), board.watchdog.disarm, board.watchdog.feed):
            with pytest.raises(ktmoxpci.WatchdogBusy) as raised:
                call()
            assert raised.value.code == ErrorCode.WATCHDOG_BUSY
        status = board.watchdog.status()
        assert status.armed and not status.owned
        theirs.disarm()
    assert not board.watchdog.status().bitten


@pytest.mark.parametrize(
    "timeout, pio_safe, error",
    [
        (0.00009, None, ValueError),
        (10.5, None, ValueError),
        (float("nan"), None, ValueError),
        ("1", None, TypeError),
        (True, None, TypeError),
        (1.0, [0, 0, 0], ValueError),
        (1.0, [0, 0, 0, 0x10000], ValueError),
        (1.0, [0, 0, 0, -1], ValueError),
    ],
)
def test_arguments_are_checked_before_sending(board: ktmoxpci.Board, timeout: object, pio_safe: object,
                                              error: type[Exception]) -> None:
    with pytest.raises(error):
        board.watchdog.arm(timeout, pio_safe)  # type: ignore[arg-type]
    assert not board.watchdog.status().armed


def test_the_ends_of_the_time_out_range(board: ktmoxpci.Board) -> None:
    board.watchdog.arm(10.0)
    assert board.watchdog.status().timeout == 10.0
    board.watchdog.arm(0.0001)  # re-armed by its owner
    status = wait_for(lambda: (s := board.watchdog.status()).bitten and s)
    assert status.last_cause == "timeout"
    board.watchdog.clear()
    with pytest.raises(ktmoxpci.CommandRefused):
        board.watchdog.feed()  # not armed


def test_the_state_record_matches_the_header() -> None:
    header = (REPO / "native" / "include" / "ktmox.h").read_text()
    body = re.search(r"typedef struct ktmox_watchdog_state \{(.*?)\} ktmox_watchdog_state;", header, re.S)
    assert body
    fields = re.findall(r"^\s*(u?int(?:16|32)_t) (\w+)", body.group(1), re.M)
    types = {"int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32, "uint16_t": ctypes.c_uint16 * 4}
    assert [(name, types[kind]) for kind, name in fields] == [
        (name, kind if name != "pio_safe" else types["uint16_t"]) for name, kind in _native.WatchdogState._fields_
    ]
    for name in ("MIN_US", "MAX_US"):
        value = re.search(rf"#define KTMOX_WATCHDOG_{name} (\d+)", header)
        assert value and int(value.group(1)) == getattr(_native, f"WATCHDOG_{name}")

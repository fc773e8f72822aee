"""Refused commands and A/D time-outs, and what the exceptions carry. Board 0's first
A/D converter (channels 0..7) never finishes; board 1's windows were refused at
load, so the driver refuses every command to it."""

from __future__ import annotations

import errno

import pytest
from conftest import machine

import ktmoxpci
from ktmoxpci import ErrorCode, errors

# LCR base not a multiple of 16: the driver refuses that board's windows at load.
MACHINE = machine({"ad_polls": [None, 1]}, {}, bases=[(0xD000, 0xD100), (0xD208, 0xD300)])


def test_a_stuck_converter_is_an_ad_timeout(dev: ktmoxpci.Device) -> None:
    board = dev.board(0)
    with pytest.raises(ktmoxpci.AdTimeoutError) as raised:
        board.ad.read(3)
    error = raised.value
    assert isinstance(error, ktmoxpci.CommandRefused) and isinstance(error, ktmoxpci.KtMoxError)
    assert error.code == ErrorCode.AD_TIMEOUT
    assert error.operation == "board 0: ad.read(3)"
    assert error.cause and error.cause in str(error) and str(error).startswith("board 0: ad.read(3): ")
    assert board.ad.read(8) == 0, "the other converter works"
    with pytest.raises(ktmoxpci.AdTimeoutError):
        board.ad.read_all()
    with board.batch(check=False) as b:
        stuck, fine = b.ad.read(7), b.ad.read_raw(9)
    assert isinstance(stuck.error, ktmoxpci.AdTimeoutError) and fine.value == 2048
    with pytest.raises(ktmoxpci.AdTimeoutError):
        board.servo_frame()


def test_a_board_with_refused_windows_refuses_every_command(dev: ktmoxpci.Device) -> None:
    board = dev.board(1)
    assert board.info.usable is False
    for call in (lambda: board.ad.read(3), lambda: board.pio.write(0, 1), lambda: board.enc[0].start()):
        with pytest.raises(ktmoxpci.CommandRefused) as raised:
            call()
        assert type(raised.value) is ktmoxpci.CommandRefused, "not taken for an A/D time-out"
        assert raised.value.code == ErrorCode.REFUSED


def test_a_code_without_function_is_refused(dev: ktmoxpci.Device) -> None:
    with pytest.raises(ktmoxpci.CommandRefused, match=r"board 0: command\(0x63, 0, 0x0\)"):
        dev.board(0).command(0x63)


FAMILIES = [
    (ErrorCode.NO_HOST, ktmoxpci.NoHostError, ConnectionError),
    (ErrorCode.ACCESS_DENIED, ktmoxpci.AccessDeniedError, PermissionError),
    (ErrorCode.BOARD_ABSENT, ktmoxpci.BoardAbsentError, LookupError),
    (ErrorCode.REFUSED, ktmoxpci.CommandRefused, ktmoxpci.KtMoxError),
    (ErrorCode.AD_TIMEOUT, ktmoxpci.AdTimeoutError, ktmoxpci.CommandRefused),
    (ErrorCode.TIMEOUT, ktmoxpci.HostTimeoutError, TimeoutError),
    (ErrorCode.CONNECTION_LOST, ktmoxpci.ConnectionLost, ConnectionError),
    (ErrorCode.BAD_ARGUMENT, ktmoxpci.BadArgumentError, ValueError),
    (ErrorCode.NO_MEMORY, ktmoxpci.OutOfResourcesError, ktmoxpci.KtMoxError),
    (ErrorCode.PROTOCOL, ktmoxpci.ProtocolError, ktmoxpci.KtMoxError),
    (ErrorCode.NOT_SUPPORTED, ktmoxpci.NotSupportedError, ktmoxpci.KtMoxError),
    (ErrorCode.NOT_RUN, ktmoxpci.NotRunError, ktmoxpci.KtMoxError),
]


@pytest.mark.parametrize("code, cls, family", FAMILIES)
def test_each_code_has_its_class_and_the_librarys_text(code: ErrorCode, cls: type, family: type) -> None:
    error = errors.error_for(code, "board 2: pio.read(1)")
    assert type(error) is cls and isinstance(error, family) and isinstance(error, ktmoxpci.KtMoxError)
    assert error.code is code
    assert error.cause and error.cause != "unknown error"
    assert str(error) == f"board 2: pio.read(1): {error.cause}"


def test_every_cause_has_its_own_text() -> None:
    texts = {errors.error_for(code).cause for code, _, _ in FAMILIES}
    assert len(texts) == len(FAMILIES)


def test_os_errors_carry_an_errno() -> None:
    assert errors.error_for(ErrorCode.ACCESS_DENIED).errno == errno.EACCES
    assert errors.error_for(ErrorCode.TIMEOUT).errno == errno.ETIMEDOUT
    unknown = errors.error_for(-99)
    assert type(unknown) is ktmoxpci.KtMoxError and unknown.code == -99

"""Every board function from Python, through the simulated board's wiring: A/D
channel n reads D/A channel n, the PIO inputs read the outputs, and a started
encoder counts while the PWM channel of its number runs. Plus the argument checks."""

from __future__ import annotations

import os
import signal
import sys
import time

import pytest
from conftest import wait_for

import ktmoxpci
from ktmoxpci import ALL


def test_board_table(dev: ktmoxpci.Device) -> None:
    (info,) = dev.boards
    assert (info.index, info.subsystem_id, info.usable) == (0, 0x0101, True)
    assert (info.vendor_id, info.device_id, info.subsystem_vendor_id) == (0x136C, 0xC0C0, 0x544B)
    assert info.bus is None and info.slot is None, "the device does not carry bus and slot"
    assert dev.present_mask == 1
    assert dev.board(0).info == info
    assert dev.driver_version() == 0x00010000
    assert ktmoxpci.library_version()


def test_open_takes_the_environments_path(host, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv(ktmoxpci.DEVICE_VARIABLE, host.device)
    with ktmoxpci.open() as dev:
        assert dev.path == host.device
        assert len(dev.boards) == 1
    assert dev.closed
    with pytest.raises(ValueError, match="closed"):
        dev.board(0)


def test_a_forked_child_uses_its_own_connection(board: ktmoxpci.Board) -> None:
    board.enc[1].load(11)
    child = os.fork()
    if child == 0:
        ok = False
        try:
            ok = board.enc[1].read() == 11
            board.enc[1].load(22)
            board.device.close()  # lets go of the inherited connection only
        finally:
            os._exit(0 if ok else 1)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert board.enc[1].read() == 22, "the parent's connection still works"


def test_a_child_forked_while_another_thread_is_in_a_call_does_not_hang(board: ktmoxpci.Board) -> None:
    # The Device's lock as a thread of the parent holds it inside a call.
    board.device._lock.acquire()
    try:
        child = os.fork()
        if child == 0:
            ok = False
            try:
                signal.alarm(20)  # a hang ends the child: the test fails on its status
                board.enc[2].load(33)
                ok = board.enc[2].read() == 33
            finally:
                os._exit(0 if ok else 1)
    finally:
        board.device._lock.release()
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0


def test_analog_through_the_loopback(board: ktmoxpci.Board) -> None:
    for channel, count in [(0, -2048), (3, 0), (7, 1234), (15, 2047)]:
        board.da.write(channel, count)
        assert board.ad.read(channel) == count
        assert board.ad.read_raw(channel) == count + 2048
        assert board.da.read_back(channel) == count
        assert board.da.read_back_raw(channel) == count + 2048
    board.da.write_raw(5, 4095)
    assert board.ad.read(5) == 2047
    board.da.write(ALL, -100)
    assert board.ad.read_all() == [-100] * 16
    counts = [100 * ch - 800 for ch in range(16)]
    board.da.write_all(counts)
    assert board.ad.read_all() == counts
    assert board.ad.read_all(raw=True) == [c + 2048 for c in counts]
    board.da.write_all([c + 2048 for c in counts][::-1], raw=True)
    assert board.ad.read_all() == counts[::-1]


def test_encoders_load_read_clear(board: ktmoxpci.Board) -> None:
    encoder = board.enc[2]
    encoder.load(4242)
    assert encoder.read() == 4242
    encoder.clear()
    assert encoder.read() == 0
    board.enc.all.load(0xFFFFFF)
    assert board.enc.read_all() == [0xFFFFFF] * 16
    board.enc.all.clear()
    assert board.enc.read_all() == [0] * 16
    # Set-only settings are accepted; the board reports none of them back.
    encoder.mode = 3
    encoder.zphase = True
    board.enc.all.mode = 0
    board.enc.zpole = True
    board.enc.zpole = False
    assert len(board.enc) == 16 and [e.channel for e in board.enc] == list(range(16))


def test_running_pwm_drives_a_started_encoder(board: ktmoxpci.Board) -> None:
    pwm = board.pwm[4]
    pwm.clock = 1
    pwm.duty = 255
    pwm.start()
    board.enc[4].start()
    board.enc[5].start()  # its PWM channel does not run
    assert wait_for(lambda: board.enc[4].read() > 20), "the encoder counts while its PWM runs"
    assert board.enc[5].read() == 0
    board.enc[4].stop()
    stopped = board.enc[4].read()
    time.sleep(0.05)
    assert board.enc[4].read() == stopped
    pwm.stop()
    board.pwm.all.stop()


def test_digital_io_through_the_loopback(board: ktmoxpci.Board) -> None:
    board.pio.write(0, 0xA5A5)
    assert board.pio.read(0) == 0xA5A5
    board.pio.set(16 + 3)
    assert board.pio.read(1) == 1 << 3
    board.pio.clear(16 + 3)
    assert board.pio.read(1) == 0
    board.pio.write(ALL, 0xFFFF)
    assert board.pio.read_all() == [0xFFFF] * 4
    board.pio.clear(ALL)
    assert board.pio.read_all() == [0] * 4
    board.pio.set(63)
    assert board.pio.read(3) == 0x8000


def test_interrupt_inputs_accept_their_settings(board: ktmoxpci.Board) -> None:
    interrupt = board.interrupts[2]
    interrupt.enable()
    interrupt.edge = True
    interrupt.polarity = False
    interrupt.disable()
    board.interrupts.all.enable()
    board.interrupts.all.edge = False
    board.interrupts.all.disable()
    assert len(board.interrupts) == 4


def test_reset_revision_and_raw_commands(board: ktmoxpci.Board) -> None:
    board.da.write(1, 500)
    board.pio.write(2, 0x1234)
    board.enc[1].load(99)
    board.reset()
    assert board.ad.read(1) == 0, "D/A back at mid-scale"
    assert board.pio.read(2) == 0
    assert board.enc[1].read() == 0
    assert board.revision() == board.info.revision
    assert board.command(0x0F) == board.info.revision
    board.da.write(6, -1000)
    assert board.command(0x10, 6) == 1048, "the result word of a conversion is the code"


def test_servo_frame(board: ktmoxpci.Board) -> None:
    board.enc[2].load(4242)
    da = [100 * ch - 750 for ch in range(16)]
    frame = board.servo_frame(da)
    assert frame.encoders[2] == 4242
    frame = board.servo_frame()
    assert frame.ad == da, "the previous frame's outputs"
    encoders, ad = board.servo_frame(da[::-1])
    assert ad == da and len(encoders) == 16


def test_read_all_as_array(board: ktmoxpci.Board) -> None:
    numpy = pytest.importorskip("numpy")
    board.da.write_all(list(range(16)))
    values = board.ad.read_all(as_array=True)
    assert isinstance(values, numpy.ndarray) and values.dtype == numpy.int32
    assert values.tolist() == list(range(16))
    board.da.write_all(numpy.arange(16, dtype=numpy.int64) * -3)
    frame = board.servo_frame(numpy.zeros(16, dtype=numpy.int16), as_array=True)
    assert frame.ad.tolist() == [-3 * ch for ch in range(16)]
    assert isinstance(board.enc.read_all(as_array=True), numpy.ndarray)


def test_as_array_without_numpy_says_so(board: ktmoxpci.Board, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "numpy", None)  # import numpy now fails
    assert board.ad.read_all() == [0] * 16, "nothing else needs numpy"
    with pytest.raises(ImportError, match="python3-numpy"):
        board.ad.read_all(as_array=True)


BAD_CALLS = [
    # (call, error) - every one fails before anything is sent
    (lambda b: b.ad.read(16), ValueError),
    (lambda b: b.ad.read(ALL), ValueError),
    (lambda b: b.ad.read(2**40), ValueError),
    (lambda b: b.ad.read_raw(-2), ValueError),
    (lambda b: b.da.write(0, 2048), ValueError),
    (lambda b: b.da.write(0, -2049), ValueError),
    (lambda b: b.da.write(16, 0), ValueError),
    (lambda b: b.da.write_raw(0, 4096), ValueError),
    (lambda b: b.da.write_all([0] * 15), ValueError),
    (lambda b: b.da.read_back(ALL), ValueError),
    (lambda b: b.enc[16], ValueError),
    (lambda b: b.enc.all.read(), ValueError),
    (lambda b: b.enc[0].load(0x1000000), ValueError),
    (lambda b: b.enc[0].load(-1), ValueError),
    (lambda b: b.enc[0].set_mode(4), ValueError),
    (lambda b: b.pio.read(4), ValueError),
    (lambda b: b.pio.write(0, 0x10000), ValueError),
    (lambda b: b.pio.set(64), ValueError),
    (lambda b: b.pio.clear(-2), ValueError),
    (lambda b: b.pwm[0].set_duty(256), ValueError),
    (lambda b: b.pwm[0].set_clock(-1), ValueError),
    (lambda b: b.pwm[16], ValueError),
    (lambda b: b.interrupts[4], ValueError),
    (lambda b: b.command(0x100), ValueError),
    (lambda b: b.command(0x10, 256), ValueError),
    (lambda b: b.command(0x00, 0, 2**32), ValueError),
    (lambda b: b.servo_frame([0] * 15), ValueError),
    (lambda b: b.servo_frame([3000] * 16), ValueError),
    (lambda b: b.ad.read(1.5), TypeError),
    (lambda b: b.ad.read("3"), TypeError),
    (lambda b: b.da.write(0, 1.0), TypeError),
    (lambda b: b.device.board(4), ValueError),
    (lambda b: b.device.board(-1), ValueError),
]


@pytest.mark.parametrize("call, error", BAD_CALLS)
def test_bad_arguments_raise_before_sending(board: ktmoxpci.Board, call, error) -> None:
    with pytest.raises(error):
        call(board)


def test_set_only_settings_cannot_be_read(board: ktmoxpci.Board) -> None:
    with pytest.raises(AttributeError):
        board.enc[0].mode  # noqa: B018
    with pytest.raises(AttributeError):
        board.pwm[0].duty  # noqa: B018


@pytest.mark.parametrize("kwargs", [{"timeout": 0}, {"timeout": -1.0}, {"timeout": float("nan")}, {"path": ""},
                                    {"path": "/tmp/" + "x" * 200}])
def test_bad_open_arguments(kwargs) -> None:
    with pytest.raises(ValueError):
        ktmoxpci.open(**kwargs)


def test_a_path_cut_short_by_a_nul_byte_is_refused(host) -> None:
    # What precedes the NUL names a live host: the path must not be opened as that.
    with pytest.raises(ValueError, match="NUL"):
        ktmoxpci.open(host.device + "\0elsewhere")

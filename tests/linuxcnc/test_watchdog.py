"""hal_ktmoxpci and the board's watchdog: armed while the functions run; the thread
stopping, the module unloading or rtapi_app being killed bites it and the outputs
go safe; has-bit shows the bite and a FALSE written to it clears it. And the
boards= parameter: two boards side by side, a board the host lacks.

Run through run_tests.py, which skips (status 77) where LinuxCNC cannot run."""

from __future__ import annotations

import os
import signal
import sys
import time
from pathlib import Path
from typing import Iterator

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import halsandbox  # noqa: E402
from halsandbox import wait_for  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))
import ktmoxpci  # noqa: E402

MODULE = os.environ["HAL_KTMOXPCI_MODULE"]
HOST = os.environ["KTMOXPCID"]
B = "ktmoxpci.0"
#: Long enough that a loaded machine's stalls do not bite, short enough to wait for.
TIMEOUT_NS = 300_000_000

SESSION = """
loadrt hal_ktmoxpci device={device}
loadrt threads name1=servo period1=1000000
addf {B}.read servo
addf {B}.write servo
# A late reply on the socket costs the connection, which bites: long enough
# for a loaded machine.
setp {B}.timeout-ns 200000000
{extra}
start
"""
DRIVE = f"""
setp {B}.dac.03.value 2.5
setp {B}.dac.03.enable TRUE
setp {B}.dout.07.out TRUE
setp {B}.pwm.02.value 1.0
setp {B}.pwm.02.enable TRUE
"""


@pytest.fixture
def box() -> Iterator[halsandbox.Sandbox]:
    sandbox = halsandbox.Sandbox(MODULE, HOST)
    try:
        sandbox.start_host()
        yield sandbox
    finally:
        sandbox.close()


def start(box: halsandbox.Sandbox, extra: str) -> None:
    box.hal("-f", str(box.file("session.hal", SESSION.format(device=box.device, B=B, extra=extra))))


def driven(board: ktmoxpci.Board) -> bool:
    return board.da.read_back(3) == 512 and board.pio.read(0) & 0x80 != 0


def safe(board: ktmoxpci.Board) -> bool:
    """D/A at 0 V, PIO outputs 0, and encoder 2 no longer counted by PWM 2."""
    if board.da.read_back(3) != 0 or board.pio.read(0) != 0:
        return False
    before = board.enc[2].read()
    time.sleep(0.05)
    return board.enc[2].read() == before


def test_default_timeout_is_5ms(box: halsandbox.Sandbox) -> None:
    start(box, "")
    assert box.geti(f"{B}.watchdog.timeout-ns") == 5_000_000


@pytest.mark.parametrize("how", ["stop the thread", "unload", "kill rtapi_app"])
def test_ending_the_component_bites_and_the_outputs_go_safe(box: halsandbox.Sandbox, how: str) -> None:
    start(box, f"setp {B}.watchdog.timeout-ns {TIMEOUT_NS}\n{DRIVE}")
    with ktmoxpci.open(box.device, timeout=10) as dev:
        board = dev.board(0)
        assert wait_for(lambda: driven(board), timeout=10)
        assert not box.getb(f"{B}.watchdog.has-bit")
        if how == "stop the thread":
            box.hal("stop")
        elif how == "unload":
            box.hal("unload", "all")
        else:
            pids = halsandbox.rtapi_app_pids(box.uid)
            assert len(pids) == 1, pids
            os.kill(pids[0], signal.SIGKILL)
        assert wait_for(lambda: safe(board), timeout=10), how
        if how == "stop the thread":
            # Started again, it shows the bite and drives nothing until it is cleared.
            box.hal("start")
            assert wait_for(lambda: box.getb(f"{B}.watchdog.has-bit"), timeout=10)
            time.sleep(0.2)
            assert safe(board)
            errors = box.geti(f"{B}.error-count")
            box.setp(f"{B}.watchdog.has-bit", False)
            assert wait_for(lambda: driven(board), timeout=10)
            assert not box.getb(f"{B}.watchdog.has-bit")
            assert box.geti(f"{B}.error-count") == errors


def test_a_running_component_is_never_bitten(box: halsandbox.Sandbox) -> None:
    start(box, f"setp {B}.watchdog.timeout-ns {TIMEOUT_NS}\n{DRIVE}")
    with ktmoxpci.open(box.device, timeout=10) as dev:
        board = dev.board(0)
        assert wait_for(lambda: driven(board), timeout=10)
        time.sleep(2)
        assert driven(board)
        assert not box.getb(f"{B}.watchdog.has-bit")
        assert box.geti(f"{B}.error-count") == 0


# A second board answers under its own names; a board the host does not have
# refuses the load, naming it.
TWO_BOARDS = {"slots": [{"bus": 0, "slot": 4 + i, "io_bases": [hex(0xD000 + 0x200 * i), hex(0xD100 + 0x200 * i)],
                         "board": {}} for i in range(2)]}


def test_two_boards_each_under_its_own_names() -> None:
    box = halsandbox.Sandbox(MODULE, HOST)
    try:
        box.start_host(machine=TWO_BOARDS)
        box.hal("-f", str(box.file("two.hal", f"""
loadrt hal_ktmoxpci boards=0,1 device={box.device}
loadrt threads name1=servo period1=1000000
addf ktmoxpci.0.read servo
addf ktmoxpci.1.read servo
addf ktmoxpci.0.write servo
addf ktmoxpci.1.write servo
setp ktmoxpci.0.timeout-ns 200000000
setp ktmoxpci.1.timeout-ns 200000000
setp ktmoxpci.0.watchdog.timeout-ns {TIMEOUT_NS}
setp ktmoxpci.1.watchdog.timeout-ns {TIMEOUT_NS}
setp ktmoxpci.0.dac.03.value 1.0
setp ktmoxpci.0.dac.03.enable TRUE
setp ktmoxpci.1.dac.03.value -2.0
setp ktmoxpci.1.dac.03.enable TRUE
start
""")))
        with ktmoxpci.open(box.device, timeout=10) as dev:
            assert wait_for(lambda: dev.board(0).da.read_back(3) == 205 and dev.board(1).da.read_back(3) == -410,
                            timeout=10)
        assert wait_for(lambda: abs(box.getf("ktmoxpci.1.adc.03.value") + 2.0) < 0.01, timeout=10)
    finally:
        box.close()


def test_a_board_the_host_lacks_refuses_the_load(box: halsandbox.Sandbox) -> None:
    done = box.hal("loadrt", "hal_ktmoxpci", "boards=0,1", f"device={box.device}", check=False)
    assert done.returncode != 0
    assert "no board 1" in done.stdout + done.stderr
    assert "ktmoxpci.0" not in box.hal("show", "pin", check=False).stdout


def test_a_host_restart_drives_the_outputs_again(box: halsandbox.Sandbox) -> None:
    # The new host resets the board; the component finds its watchdog no longer
    # its own, arms it again and sends every output, not only what changes next.
    start(box, f"setp {B}.watchdog.timeout-ns {TIMEOUT_NS}\n{DRIVE}")
    with ktmoxpci.open(box.device, timeout=10) as dev:
        assert wait_for(lambda: driven(dev.board(0)), timeout=10)
    box.stop_host()
    box.start_host()
    with ktmoxpci.open(box.device, timeout=10) as dev:
        board = dev.board(0)
        assert wait_for(lambda: driven(board), timeout=10)
        assert wait_for(lambda: board.watchdog.status().armed, timeout=10)
        assert not box.getb(f"{B}.watchdog.has-bit")

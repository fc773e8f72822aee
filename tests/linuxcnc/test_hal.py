"""hal_ktmoxpci in Debian's LinuxCNC (halcmd, rtapi_app) against ktmoxpcid --simulate:
its pins and parameters, the D/A -> A/D and PIO loopbacks, an encoder across the
counter's wrap, PWM frequencies, and a host that stops for 20 ms.

Run through run_tests.py, which skips (status 77) where LinuxCNC cannot run."""

from __future__ import annotations

import math
import os
import signal
import sys
import time
from pathlib import Path
from typing import Any, Iterator

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import halsandbox  # noqa: E402
from halsandbox import wait_for  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))
import ktmoxpci  # noqa: E402

MODULE = os.environ["HAL_KTMOXPCI_MODULE"]
HOST = os.environ["KTMOXPCID"]
PERIOD_NS = 1_000_000
ONE_CODE_V = 10.0 / 2048
FULL_SCALE_V = 10.0 * 2047 / 2048
WRAP = 1 << 24
SLOW_TIMEOUT_NS = 200_000_000
#: encoder 5 starts this close below the 24-bit wrap
PRESET = WRAP - 256
B = "ktmoxpci.0"

SESSION = """
loadrt hal_ktmoxpci boards=0 device={device}
loadrt threads name1=servo period1={period}
loadrt integ names=ticks
addf {B}.read servo
addf {B}.write servo
addf ticks servo
setp ticks.in 1000
# Longer than any stall of a loaded machine: these tests are not about the
# watchdog, nor (but the one that stops the host) about late replies.
setp {B}.watchdog.timeout-ns 2000000000
setp {B}.timeout-ns {timeout}
start
"""


@pytest.fixture(scope="module")
def hal() -> Iterator[halsandbox.Sandbox]:
    box = halsandbox.Sandbox(MODULE, HOST)
    try:
        box.start_host()
        # Before the component loads, so that its count starts there.
        with ktmoxpci.open(box.device, timeout=10) as dev:
            dev.board(0).enc[5].load(PRESET)
        box.hal("-f", str(box.file("session.hal", SESSION.format(device=box.device, B=B, period=PERIOD_NS, timeout=SLOW_TIMEOUT_NS))))
        yield box
    finally:
        box.close()


def show(hal: halsandbox.Sandbox, kind: str) -> dict[str, tuple[str, str]]:
    """name -> (type, direction) of every pin or parameter of board 0."""
    table = {}
    for line in hal.hal("show", kind, f"{B}.").stdout.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[1] in ("bit", "float", "s32", "u32") and fields[4].startswith(B):
            table[fields[4]] = (fields[1], fields[2])
    return table


def expected_pins() -> dict[str, tuple[str, str]]:
    pins = {}
    for n in range(16):
        e, a, d, w = f"{B}.encoder.{n:02d}", f"{B}.adc.{n:02d}", f"{B}.dac.{n:02d}", f"{B}.pwm.{n:02d}"
        pins.update({f"{e}.count": ("s32", "OUT"), f"{e}.position": ("float", "OUT"),
                     f"{e}.velocity": ("float", "OUT"), f"{e}.reset": ("bit", "IN"),
                     f"{a}.value": ("float", "OUT"),
                     f"{d}.value": ("float", "IN"), f"{d}.enable": ("bit", "IN"),
                     f"{w}.value": ("float", "IN"), f"{w}.enable": ("bit", "IN")})
    for n in range(64):
        pins.update({f"{B}.din.{n:02d}.in": ("bit", "OUT"), f"{B}.din.{n:02d}.in-not": ("bit", "OUT"),
                     f"{B}.dout.{n:02d}.out": ("bit", "IN")})
    pins.update({f"{B}.watchdog.has-bit": ("bit", "I/O"), f"{B}.error-count": ("s32", "OUT"),
                 f"{B}.last-error": ("s32", "OUT"),
                 f"{B}.read.time": ("s32", "OUT"), f"{B}.write.time": ("s32", "OUT")})
    return pins


def expected_params() -> dict[str, tuple[str, str]]:
    params = {}
    for n in range(16):
        params[f"{B}.encoder.{n:02d}.scale"] = ("float", "RW")
        params.update({f"{B}.adc.{n:02d}.{p}": ("float", "RW") for p in ("scale", "offset")})
        params.update({f"{B}.dac.{n:02d}.{p}": ("float", "RW") for p in ("scale", "offset", "high-limit", "low-limit")})
        params.update({f"{B}.pwm.{n:02d}.{p}": ("float", "RW") for p in ("scale", "frequency")})
    for n in range(64):
        params[f"{B}.dout.{n:02d}.invert"] = ("bit", "RW")
    params.update({f"{B}.watchdog.timeout-ns": ("u32", "RW"), f"{B}.timeout-ns": ("u32", "RW"),
                   f"{B}.read.tmax": ("s32", "RW"), f"{B}.write.tmax": ("s32", "RW"),
                   f"{B}.read.tmax-increased": ("bit", "RO"), f"{B}.write.tmax-increased": ("bit", "RO")})
    return params


def test_every_pin_and_parameter_has_its_type_and_direction(hal: halsandbox.Sandbox) -> None:
    assert show(hal, "pin") == expected_pins()
    assert show(hal, "param") == expected_params()
    functions = hal.hal("show", "funct", B).stdout
    assert f"{B}.read" in functions and f"{B}.write" in functions


def test_parameter_defaults(hal: halsandbox.Sandbox) -> None:
    assert hal.getf(f"{B}.encoder.00.scale") == 1
    assert (hal.getf(f"{B}.adc.00.scale"), hal.getf(f"{B}.adc.00.offset")) == (1, 0)
    assert [hal.getf(f"{B}.dac.00.{p}") for p in ("scale", "offset", "high-limit", "low-limit")] == [1, 0, 10, -10]
    assert hal.getf(f"{B}.pwm.00.frequency") == 156.25
    # 0 (as at load) is filled in at the next period: 80 % of the thread's period.
    hal.setp(f"{B}.timeout-ns", 0)
    try:
        assert wait_for(lambda: hal.geti(f"{B}.timeout-ns") == PERIOD_NS * 8 // 10, timeout=10)
    finally:
        hal.setp(f"{B}.timeout-ns", SLOW_TIMEOUT_NS)


def adc_settles(hal: halsandbox.Sandbox, channel: int, volts: float) -> float:
    name = f"{B}.adc.{channel:02d}.value"
    last = [math.nan]

    def near() -> bool:
        last[0] = hal.getf(name)
        return abs(last[0] - volts) <= ONE_CODE_V + 1e-9

    wait_for(near, timeout=10)
    return last[0]


# (value, enable, scale, offset, low-limit, high-limit) -> volts read back on the A/D
DAC_CASES = [
    ((2.5, True, 1, 0, -10, 10), 2.5),
    ((2.5, False, 1, 0, -10, 10), 0.0),
    ((50, True, 1, 0, -10, 10), FULL_SCALE_V),
    ((-50, True, 1, 0, -10, 10), -10.0),
    ((5, True, 1, 0, -10, 3), 3.0),
    ((-5, True, 1, 0, -4, 10), -4.0),
    ((1.5, True, 2, 0.25, -10, 10), 3.5),
]


@pytest.mark.parametrize(("setting", "volts"), DAC_CASES)
def test_dac_reads_back_on_the_adc(hal: halsandbox.Sandbox, setting: tuple, volts: float) -> None:
    value, enable, scale, offset, low, high = setting
    d = f"{B}.dac.03"
    for name, v in (("scale", scale), ("offset", offset), ("low-limit", low), ("high-limit", high)):
        hal.setp(f"{d}.{name}", v)
    hal.setp(f"{d}.value", value)
    hal.setp(f"{d}.enable", enable)
    try:
        assert adc_settles(hal, 3, volts) == pytest.approx(volts, abs=ONE_CODE_V + 1e-9)
    finally:
        for name, v in (("scale", 1), ("offset", 0), ("low-limit", -10), ("high-limit", 10)):
            hal.setp(f"{d}.{name}", v)


def test_adc_scale_and_offset(hal: halsandbox.Sandbox) -> None:
    hal.setp(f"{B}.dac.04.value", 2.0)
    hal.setp(f"{B}.dac.04.enable", True)
    adc_settles(hal, 4, 2.0)
    hal.setp(f"{B}.adc.04.scale", 3)
    hal.setp(f"{B}.adc.04.offset", -1)
    assert adc_settles(hal, 4, 5.0) == pytest.approx(5.0, abs=3 * ONE_CODE_V)


@pytest.mark.parametrize(("out", "invert", "seen"), [(True, False, True), (True, True, False),
                                                      (False, True, True), (False, False, False)])
def test_dout_with_invert_reads_back_on_din(hal: halsandbox.Sandbox, out: bool, invert: bool, seen: bool) -> None:
    hal.setp(f"{B}.dout.41.invert", invert)
    hal.setp(f"{B}.dout.41.out", out)
    assert wait_for(lambda: hal.getb(f"{B}.din.41.in") == seen, timeout=10)
    assert hal.getb(f"{B}.din.41.in-not") == (not seen)
    # Its neighbours stay as they were.
    assert not hal.getb(f"{B}.din.40.in") and not hal.getb(f"{B}.din.42.in")


@pytest.mark.parametrize(("asked", "made"), [(1000, 1000), (970, 40000 / 41), (100000, 40000), (10, 156.25)])
def test_pwm_frequency_is_the_nearest_the_board_makes(hal: halsandbox.Sandbox, asked: float, made: float) -> None:
    hal.setp(f"{B}.pwm.07.frequency", asked)
    assert wait_for(lambda: abs(hal.getf(f"{B}.pwm.07.frequency") - made) < 1e-3, timeout=10)


def test_encoder_counts_on_through_the_24_bit_wrap(hal: halsandbox.Sandbox) -> None:
    count = f"{B}.encoder.05.count"
    assert hal.geti(count) == PRESET
    # The simulated encoder counts while the PWM channel of its number runs.
    hal.setp(f"{B}.pwm.05.value", 1.0)
    hal.setp(f"{B}.pwm.05.enable", True)
    try:
        samples = [hal.geti(count)]
        end = time.monotonic() + 30
        while samples[-1] < WRAP + 100 and time.monotonic() < end:
            time.sleep(0.02)
            samples.append(hal.geti(count))
    finally:
        hal.setp(f"{B}.pwm.05.enable", False)
    assert samples[-1] >= WRAP + 100, samples[-5:]
    steps = [b - a for a, b in zip(samples, samples[1:])]
    assert min(steps) >= 0, samples
    assert max(steps) < 5000, samples  # no jump: the simulated rate is under 1000 counts/s
    hal.setp(f"{B}.encoder.05.scale", 4)
    assert wait_for(lambda: hal.getf(f"{B}.encoder.05.position") == pytest.approx(hal.geti(count) / 4), timeout=10)
    hal.setp(f"{B}.encoder.05.scale", 1)


def test_encoder_velocity_and_reset(hal: halsandbox.Sandbox) -> None:
    e = f"{B}.encoder.06"
    hal.setp(f"{B}.pwm.06.value", 1.0)
    hal.setp(f"{B}.pwm.06.enable", True)
    try:
        # The simulated encoder runs at 2000 counts/s times the duty byte / 255.
        rate = 2000 * 100 / 255
        assert wait_for(lambda: abs(hal.getf(f"{e}.velocity") - rate) < 0.2 * rate, timeout=10)
        hal.setp(f"{e}.reset", True)
        assert wait_for(lambda: hal.geti(f"{e}.count") == 0 and hal.getf(f"{e}.position") == 0, timeout=10)
        hal.setp(f"{e}.reset", False)
        assert wait_for(lambda: hal.geti(f"{e}.count") > 0, timeout=10)
    finally:
        hal.setp(f"{B}.pwm.06.enable", False)


def test_host_stopped_for_20ms_costs_only_the_periods_it_overlaps(hal: halsandbox.Sandbox) -> None:
    assert hal.host is not None
    hal.setp(f"{B}.timeout-ns", 0)  # the default: 80 % of the period
    try:
        assert wait_for(lambda: hal.geti(f"{B}.timeout-ns") == PERIOD_NS * 8 // 10, timeout=10)
        # What a loaded machine costs anyway in as long a window, without a stop.
        errors = hal.geti(f"{B}.error-count")
        time.sleep(0.5)
        baseline = hal.geti(f"{B}.error-count") - errors
        errors += baseline
        ticks = hal.getf("ticks.out")
        start = time.monotonic()
        os.kill(hal.host.pid, signal.SIGSTOP)
        time.sleep(0.02)
        os.kill(hal.host.pid, signal.SIGCONT)
        stopped = time.monotonic() - start
        time.sleep(0.5)
        overlapped = math.ceil(stopped * 1e9 / PERIOD_NS) + 1
        cost = hal.geti(f"{B}.error-count") - errors
        assert cost <= overlapped + baseline, f"{cost} errors for a stop of {stopped * 1e3:.1f} ms"
        # The thread went on: ticks counts 1 per period.
        assert wait_for(lambda: hal.getf("ticks.out") > ticks + 400, timeout=20)
    finally:
        hal.setp(f"{B}.timeout-ns", SLOW_TIMEOUT_NS)
    # On the socket a late reply costs the connection, and the watchdog bites
    # when its owner's connection closes: cleared, the board is served again.
    hal.setp(f"{B}.watchdog.has-bit", False)
    hal.setp(f"{B}.dac.05.value", 1.25)
    hal.setp(f"{B}.dac.05.enable", True)
    assert adc_settles(hal, 5, 1.25) == pytest.approx(1.25, abs=ONE_CODE_V + 1e-9)

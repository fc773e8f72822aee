"""The LinuxCNC examples of examples/linuxcnc: the simulated three-axis servo loop
run by halrun as the README says, and the one-board machine's HAL file loaded
with motion as linuxcnc loads it (every pin it names exists).

Run through run_tests.py, which skips (status 77) where LinuxCNC cannot run."""

from __future__ import annotations

import os
import re
import sys
from pathlib import Path
from typing import Iterator

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import halsandbox  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples" / "linuxcnc"
MODULE = os.environ["HAL_KTMOXPCI_MODULE"]
HOST = os.environ["KTMOXPCID"]


@pytest.fixture
def box() -> Iterator[halsandbox.Sandbox]:
    sandbox = halsandbox.Sandbox(MODULE, HOST)
    try:
        sandbox.start_host()
        sandbox.file("servo-sim.hal", (EXAMPLES / "servo-sim.hal").read_text())
        ini = (EXAMPLES / "ktmoxpci-mill.ini").read_text()
        sandbox.file("ktmoxpci-mill.ini", re.sub(r"(?m)^DEVICE = .*$", f"DEVICE = {sandbox.device}", ini))
        # iocontrol needs LinuxCNC's NML server (a TCP service): its estop line is left out.
        hal = (EXAMPLES / "ktmoxpci-mill.hal").read_text()
        sandbox.file("ktmoxpci-mill.hal", "".join(line for line in hal.splitlines(keepends=True)
                                                  if "iocontrol." not in line))
        yield sandbox
    finally:
        sandbox.close()


def pin_values(text: str) -> dict[str, str]:
    values = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[1] in ("bit", "float", "s32", "u32"):
            values[fields[4]] = fields[3]
    return values


def test_servo_sim_follows_its_commands(box: halsandbox.Sandbox) -> None:
    commands = "loadusr -w sleep 4\nshow pin pid\nshow pin ktmoxpci.0.encoder\nshow pin ktmoxpci.0.watchdog\n"
    done = box.hal("-I", str(box.root / "servo-sim.hal"), program="halrun", stdin=commands, timeout=120)
    pins = pin_values(done.stdout)
    assert pins, done.stdout + done.stderr
    assert pins["ktmoxpci.0.watchdog.has-bit"] == "FALSE"
    for axis in range(3):
        # The loop follows: the error is small next to the command's amplitude.
        assert abs(float(pins[f"pid.{axis}.error"])) < 0.2, pins
        assert float(pins[f"pid.{axis}.feedback"]) != 0, pins
        assert int(pins[f"ktmoxpci.0.encoder.{axis:02d}.count"]) > 0, pins


def test_machine_hal_file_loads_with_motion(box: halsandbox.Sandbox) -> None:
    ini = str(box.root / "ktmoxpci-mill.ini")
    # As the linuxcnc script does before the HAL files.
    box.hal("loadrt", "tpmod")
    box.hal("loadrt", "homemod")
    box.hal("-i", ini, "-f", str(box.root / "ktmoxpci-mill.hal"))
    signals = box.hal("show", "sig").stdout
    for joint, name in enumerate("xyz"):
        assert f"ktmoxpci.0.encoder.{joint:02d}.position" in signals
        assert f"ktmoxpci.0.dac.{joint:02d}.value" in signals
    assert box.getf("ktmoxpci.0.encoder.00.scale") == 1000
    assert box.getf("ktmoxpci.0.dac.00.low-limit") == -25
    assert box.geti("ktmoxpci.0.watchdog.timeout-ns") == 5_000_000

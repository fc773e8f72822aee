"""Fixtures of the ktmoxpci tests: a ktmoxpcid from the build tree on a private
socket, one per test module, and the package and library of the source tree.

CTest passes the build's files in KTMOXPCID and KTMOX_LIBRARY; run by hand, the
tests take them from build/release (or $KTMOX_BUILD_DIR). A module may set
``MACHINE`` (a machine-file dict, see ``machine()``) for its host; by default the
host simulates one board.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Iterator

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KTMOX_BUILD_DIR") or REPO / "build" / "release")
HOST_BINARY = os.environ.get("KTMOXPCID") or str(BUILD / "host" / "ktmoxpcid")
os.environ.setdefault("KTMOX_LIBRARY", str(BUILD / "native" / "libktmox.so.1"))
PYTHON_DIR = REPO / "python"
sys.path.insert(0, str(PYTHON_DIR))

import ktmoxpci  # noqa: E402

#: Generous: a loaded machine must never make a test fail.
START_TIMEOUT_S = 20.0
STOP_TIMEOUT_S = 20.0


def machine(*boards: dict[str, Any], bases: list[tuple[int, int]] | None = None) -> dict[str, Any]:
    """A machine file with one working slot per ``boards`` entry (its "board" object),
    windows at distinct bases unless ``bases`` gives them."""
    slots = []
    for i, board in enumerate(boards):
        adr, lcr = bases[i] if bases else (0xD000 + 0x200 * i, 0xD100 + 0x200 * i)
        slots.append({"bus": 0, "slot": 4 + i, "io_bases": [hex(adr), hex(lcr)], "board": board})
    return {"slots": slots}


def private_directory() -> Path:
    """A directory of its own under /tmp, open to every user so that only the socket
    file's own mode decides who may connect."""
    path = Path(tempfile.mkdtemp(prefix="ktmoxpci-py-", dir="/tmp"))
    path.chmod(0o755)
    return path


def answers(path: str) -> bool:
    """True when something accepts connections at the socket path."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as client:
        try:
            client.connect(path)
        except OSError:
            return False
    return True


class Host:
    """One ktmoxpcid process on ``directory/KTMOXPCI``, stopped by its PID."""

    def __init__(self, directory: Path) -> None:
        self.directory = directory
        self.device = str(directory / "KTMOXPCI")
        self.log = directory / "host.log"
        self.process: subprocess.Popen[bytes] | None = None
        self._machines = 0

    def start(self, machine: dict[str, Any] | None = None) -> None:
        """Starts the host (default: one simulated board) and waits until it serves."""
        assert self.process is None, "host already running"
        if machine is None:
            args = ["--simulate"]
        else:
            self._machines += 1
            file = self.directory / f"machine-{self._machines}.json"
            file.write_text(json.dumps(machine))
            args = ["--machine", str(file)]
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                [HOST_BINARY, *args, "--device", self.device], stdout=log, stderr=subprocess.STDOUT
            )
        end = time.monotonic() + START_TIMEOUT_S
        while not answers(self.device):
            if self.process.poll() is not None or time.monotonic() > end:
                self.stop()
                pytest.fail(f"ktmoxpcid did not start serving {self.device}:\n{self.log.read_text()}")
            time.sleep(0.005)

    def stop(self, sig: int = signal.SIGTERM) -> int | None:
        """Stops the host with ``sig`` (SIGKILL if it does not end in time); its exit status."""
        process, self.process = self.process, None
        if process is None:
            return None
        if process.poll() is None:
            os.kill(process.pid, signal.SIGCONT)  # a paused host cannot act on SIGTERM
            os.kill(process.pid, sig)
            try:
                return process.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
        return process.wait()

    def pause(self) -> None:
        """Stops the host process in its tracks (SIGSTOP): it accepts, never answers.
        Returns once every thread of it has stopped, so no request sent afterwards is served."""
        assert self.process is not None
        os.kill(self.process.pid, signal.SIGSTOP)
        tasks = Path(f"/proc/{self.process.pid}/task")

        def stopped() -> bool:
            states = []
            for task in tasks.iterdir():
                try:
                    # The state follows the command name in parentheses, which may hold spaces.
                    states.append((task / "stat").read_text().rsplit(")", 1)[1].split()[0])
                except (FileNotFoundError, IndexError):
                    continue  # a thread that just ended
            return bool(states) and all(state in ("T", "t") for state in states)

        if not wait_for(stopped, timeout=START_TIMEOUT_S, interval=0.001):
            pytest.fail("the host did not stop on SIGSTOP")

    def resume(self) -> None:
        assert self.process is not None
        os.kill(self.process.pid, signal.SIGCONT)


@pytest.fixture(scope="module")
def host(request: pytest.FixtureRequest) -> Iterator[Host]:
    """The module's host, on the module's ``MACHINE`` if it sets one."""
    directory = private_directory()
    running = Host(directory)
    try:
        running.start(getattr(request.module, "MACHINE", None))
        yield running
    finally:
        running.stop()
        shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture
def dev(host: Host) -> Iterator[ktmoxpci.Device]:
    """A Device on the module's host."""
    with ktmoxpci.open(host.device, timeout=10) as device:
        yield device


@pytest.fixture
def board(dev: ktmoxpci.Device) -> ktmoxpci.Board:
    """Board 0, freshly reset."""
    b = dev.board(0)
    b.reset()
    return b


def wait_for(condition: Any, timeout: float = 20.0, interval: float = 0.02) -> Any:
    """Polls ``condition()`` until it gives a true value (returned) or time runs out (None)."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(interval)


def python_environment(**extra: str) -> dict[str, str]:
    """The environment for a child Python that imports the package of this tree."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(PYTHON_DIR), env.get("PYTHONPATH", "")]).rstrip(os.pathsep)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env.update(extra)
    return env


@pytest.fixture
def reachable_copies() -> Iterator[tuple[Path, dict[str, str]]]:
    """For a child run as another user: copies of the package and the library in a
    directory every user may enter (the checkout may be in a home directory closed to
    others), and the environment that imports them. Yields (directory, environment)."""
    directory = private_directory()
    try:
        shutil.copytree(PYTHON_DIR / "ktmoxpci", directory / "ktmoxpci")
        library = directory / Path(os.environ["KTMOX_LIBRARY"]).name
        shutil.copyfile(os.environ["KTMOX_LIBRARY"], library)
        for path in directory.rglob("*"):
            path.chmod(0o755 if path.is_dir() else 0o644)
        env = python_environment(PYTHONPATH=str(directory), KTMOX_LIBRARY=str(library))
        yield directory, env
    finally:
        shutil.rmtree(directory, ignore_errors=True)

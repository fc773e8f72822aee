"""Opening the device when it cannot be used: no host, access denied, no library."""

from __future__ import annotations

import errno
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import private_directory, python_environment

import ktmoxpci

NOBODY = 65534  # nobody/nogroup: neither the socket's owner nor in its group (mode 0660)


@pytest.fixture
def empty_directory():
    path = private_directory()
    yield path
    shutil.rmtree(path, ignore_errors=True)


def test_no_host_at_the_path(empty_directory: Path) -> None:
    device = str(empty_directory / "KTMOXPCI")
    with pytest.raises(ktmoxpci.NoHostError) as raised:
        ktmoxpci.open(device, timeout=5)
    error = raised.value
    assert isinstance(error, ConnectionError) and error.errno == errno.ECONNREFUSED
    assert error.code == ktmoxpci.ErrorCode.NO_HOST and str(error).startswith(f"open {device}: ")
    (empty_directory / "KTMOXPCI").write_text("")  # a file, but nothing listening
    with pytest.raises(ktmoxpci.NoHostError):
        ktmoxpci.open(device, timeout=5)


def test_no_host_at_the_environments_path(empty_directory: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    device = str(empty_directory / "elsewhere")
    monkeypatch.setenv(ktmoxpci.DEVICE_VARIABLE, device)
    with pytest.raises(ktmoxpci.NoHostError, match=f"open {device}: "):
        ktmoxpci.open()


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run a client under another uid")
def test_access_denied_for_another_user(host, reachable_copies) -> None:
    directory, env = reachable_copies
    probe = (
        "import sys, ktmoxpci\n"
        "try:\n"
        "    ktmoxpci.open(sys.argv[1], timeout=5)\n"
        "except ktmoxpci.AccessDeniedError as error:\n"
        "    sys.exit(0 if isinstance(error, PermissionError) and error.code == ktmoxpci.ErrorCode.ACCESS_DENIED else 3)\n"
        "sys.exit(4)\n"
    )
    child = subprocess.run(
        [sys.executable, "-c", probe, host.device],
        env=env,
        cwd=directory,
        user=NOBODY,
        group=NOBODY,
        extra_groups=[],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert child.returncode == 0, child.stderr
    with ktmoxpci.open(host.device, timeout=5) as dev:  # the owner still may
        assert dev.boards


def test_a_missing_library_is_a_clear_error() -> None:
    probe = (
        "import ktmoxpci\n"
        "try:\n"
        "    ktmoxpci.open('/nowhere/KTMOXPCI')\n"
        "except ktmoxpci.LibraryNotFound as error:\n"
        "    print(error)\n"
    )
    child = subprocess.run(
        [sys.executable, "-c", probe],
        env=python_environment(KTMOX_LIBRARY="/nowhere/libktmox.so.1"),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert child.returncode == 0, child.stderr
    assert "cannot load /nowhere/libktmox.so.1" in child.stdout and "KTMOX_LIBRARY" in child.stdout

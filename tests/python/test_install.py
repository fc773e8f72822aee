"""`cmake --install` puts the package into the interpreter's site directory for the
prefix, where it runs as installed: found on that path, loading libktmox.so.1 the
usual way (the loader's search path, no $KTMOX_LIBRARY)."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import BUILD, PYTHON_DIR

CMAKE = os.environ.get("CMAKE_COMMAND") or shutil.which("cmake")


def site_packages(prefix: str) -> str:
    """What the build chooses for an install prefix (relative to it)."""
    return subprocess.run([sys.executable, str(PYTHON_DIR / "site_packages_dir.py"), prefix],
                          capture_output=True, text=True, check=True).stdout.strip()


@pytest.mark.parametrize("prefix", ["/usr", "/usr/local"])
def test_the_system_prefixes_install_onto_the_interpreters_path(prefix: str) -> None:
    if sys.executable != "/usr/bin/python3":
        pytest.skip("holds for the system interpreter")
    assert os.path.join(prefix, site_packages(prefix)) in sys.path


def test_another_prefix_gets_the_plain_layout() -> None:
    major, minor = sys.version_info[:2]
    assert site_packages("/opt/ktmox") == f"lib/python{major}.{minor}/site-packages"


@pytest.mark.skipif(CMAKE is None, reason="cmake not found")
def test_installed_package_runs_from_the_site_directory(host, tmp_path: Path) -> None:
    prefix = tmp_path / "prefix"
    installed = subprocess.run([CMAKE, "--install", str(BUILD), "--prefix", str(prefix)],
                               capture_output=True, text=True, timeout=300)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    # Where the build put it: chosen at configure time for the configured prefix.
    site = os.environ.get("KTMOX_PYTHON_INSTALL_DIR") or site_packages("/usr/local")
    package = prefix / site / "ktmoxpci"
    assert sorted(p.name for p in package.iterdir()) == sorted(
        p.name for p in (PYTHON_DIR / "ktmoxpci").iterdir() if p.name != "__pycache__")
    examples = prefix / "share" / "doc" / "ktmoxpci" / "examples" / "python"
    assert all(os.access(examples / name, os.X_OK) for name in ("servo_loop.py", "step_response.py", "pio_walk.py"))

    library = next(prefix.rglob("libktmox.so.1"))
    env = {k: v for k, v in os.environ.items() if k not in ("KTMOX_LIBRARY", "PYTHONPATH")}
    env.update(PYTHONPATH=str(prefix / site), LD_LIBRARY_PATH=str(library.parent), PYTHONDONTWRITEBYTECODE="1")
    probe = "import sys, ktmoxpci; print(ktmoxpci.__file__); print(len(ktmoxpci.open(sys.argv[1]).boards))"
    ran = subprocess.run([sys.executable, "-c", probe, host.device], env=env, capture_output=True, text=True,
                         timeout=60)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.split() == [str(package / "__init__.py"), "1"]

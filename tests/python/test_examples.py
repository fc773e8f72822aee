"""The examples of python/examples run against the simulated board."""

from __future__ import annotations

import csv
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import PYTHON_DIR, private_directory, python_environment

EXAMPLES = PYTHON_DIR / "examples"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def run_example(name: str, *args: str, **env: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, str(EXAMPLES / name), *args],
        env=python_environment(MPLBACKEND="Agg", **env),
        capture_output=True,
        text=True,
        timeout=300,
    )


@pytest.mark.parametrize("name", ["servo_loop.py", "step_response.py", "pio_walk.py"])
def test_help_version_and_bad_usage(name: str) -> None:
    shown = run_example(name, "--help")
    assert shown.returncode == 0 and "--device" in shown.stdout and "usage:" in shown.stdout
    assert run_example(name, "--version").returncode == 0
    bad = run_example(name, "--board", "7")
    assert bad.returncode == 2 and "--board must be 0..3" in bad.stderr


def test_servo_loop_reports_its_timing(host) -> None:
    done = run_example("servo_loop.py", "--device", host.device, "--cycles", "300")
    assert done.returncode == 0, done.stderr
    assert "300 cycles at 1000 Hz" in done.stdout
    for line in ("frame", "start lateness", "overruns"):
        assert line in done.stdout


def test_step_response_writes_its_csv_and_plot(host, tmp_path: Path) -> None:
    table, picture = tmp_path / "step.csv", tmp_path / "step.png"
    done = run_example("step_response.py", "--device", host.device, "--channel", "3", "--step", "1500",
                       "--samples", "50", "--interval", "0.5", "--csv", str(table), "--png", str(picture))
    assert done.returncode == 0, done.stderr
    rows = list(csv.DictReader(table.open()))
    assert len(rows) == 50 and rows[0]["ad_count"] == "0"
    assert rows[-1]["da_count"] == rows[-1]["ad_count"] == "1500", "the loopback input follows the step"
    assert picture.read_bytes().startswith(PNG_SIGNATURE)


def test_step_response_without_matplotlib_keeps_its_csv_and_says_why(host, tmp_path: Path) -> None:
    # matplotlib is only suggested by the package: a machine without it gets the CSV and a hint.
    (tmp_path / "matplotlib.py").write_text("raise ImportError(\"No module named 'matplotlib'\")\n")
    table = tmp_path / "step.csv"
    done = run_example("step_response.py", "--device", host.device, "--samples", "10", "--csv", str(table),
                       "--png", str(tmp_path / "step.png"),
                       PYTHONPATH=os.pathsep.join([str(tmp_path), str(PYTHON_DIR)]))
    assert done.returncode == 1 and "Traceback" not in done.stderr
    assert "python3-matplotlib" in done.stderr and "--no-plot" in done.stderr
    assert len(list(csv.DictReader(table.open()))) == 10


def test_pio_walk_passes_on_the_loopback(host) -> None:
    done = run_example("pio_walk.py", "--device", host.device, "--passes", "2")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "256 steps" in done.stdout and "0 failed" in done.stdout


def test_an_example_without_host_says_why() -> None:
    directory = private_directory()
    try:
        device = str(directory / "KTMOXPCI")
        done = run_example("pio_walk.py", "--device", device)
    finally:
        shutil.rmtree(directory)
    assert done.returncode == 1 and done.stderr.startswith(f"pio_walk: open {device}: ")


def test_the_readme_example_runs(host) -> None:
    readme = (PYTHON_DIR.parent / "README.md").read_text()
    section = readme.split("\n## Python\n", 1)[1]
    code = section.split("```python\n", 1)[1].split("```", 1)[0]
    done = subprocess.run([sys.executable, "-c", code], env=python_environment(KTMOXPCI_DEVICE=host.device),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == "1000"

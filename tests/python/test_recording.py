"""Sampling tasks from Python: Board.record and Board.stream against a simulated
host, and the same recording as ``ktmoxpci record`` writes it as CSV."""

from __future__ import annotations

import csv
import os
import subprocess
import sys

import pytest
from conftest import BUILD, python_environment

import ktmoxpci
from ktmoxpci.recording import RecordingGap, parse_signals, signal_names

TOOL = str(BUILD / "tools" / "ktmoxpci" / "ktmoxpci")


@pytest.fixture
def no_numpy(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "numpy", None)  # import numpy now fails


def test_signals_are_named_as_the_tool_names_them() -> None:
    assert parse_signals("ad0-2,enc0") == [("ad", 0), ("ad", 1), ("ad", 2), ("enc", 0)]
    assert parse_signals(["pio3", "da1-2"]) == [("pio", 3), ("da", 1), ("da", 2)]
    assert signal_names("ad0,pio1") == ["time_s", "ad0", "pio1"]
    for bad, match in [("ad16", "0..15"), ("ad3-1", "ascending"), ("ad0,ad0", "twice"), ("volts0", "not a signal"),
                       ("pio4", "0..3"), ("", "not a signal")]:
        with pytest.raises(ValueError, match=match):
            parse_signals(bad)


def test_record_gives_rows_of_time_and_values_without_numpy(board: ktmoxpci.Board, no_numpy: None) -> None:
    board.da.write(0, 123)
    board.pio.write(2, 0x0F0F)
    rows = board.record("ad0-1,da0,pio2", 500, count=50)
    assert isinstance(rows, list) and len(rows) == 50
    assert rows[0][0] == 0.0
    assert all(later[0] > earlier[0] for earlier, later in zip(rows, rows[1:]))
    assert 0.09 < rows[-1][0] < 5.0, "50 samples 2 ms apart"
    assert all(row[1:] == [123, 0, 123, 0x0F0F] for row in rows)
    with pytest.raises(ValueError, match="one of seconds and count"):
        board.record("ad0", 100)
    with pytest.raises(ValueError, match="0.1 Hz to 10 kHz"):
        board.record("ad0", 20000, count=5)


def test_record_gives_a_numpy_array_when_numpy_is_there(board: ktmoxpci.Board) -> None:
    numpy = pytest.importorskip("numpy")
    board.da.write(1, -50)
    values = board.record("ad1,da1", 1000, 0.05)
    assert isinstance(values, numpy.ndarray) and values.dtype == numpy.float64
    assert values.shape == (50, 3)
    assert (values[:, 1:] == -50).all()


def test_the_tools_csv_and_the_python_rows_hold_the_same_samples(host, board: ktmoxpci.Board, tmp_path,
                                                                   no_numpy: None) -> None:
    board.da.write_all([10 * n - 80 for n in range(16)])
    board.pio.write(0, 0xBEEF)
    signals, rate, count = "ad0-7,da3,pio0,enc2", 200, 40
    path = tmp_path / "run.csv"
    done = subprocess.run([TOOL, "record", signals, "--rate", str(rate), "--count", str(count), "--csv", str(path)],
                          env=python_environment(KTMOXPCI_DEVICE=host.device), capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
    with open(path, newline="") as file:
        table = list(csv.reader(file))
    assert table[0] == signal_names(signals)
    from_tool = [[float(row[0])] + [int(v) for v in row[1:]] for row in table[1:]]
    from_python = board.record(signals, rate, count=count)
    assert len(from_tool) == len(from_python) == count
    for tool_row, python_row in zip(from_tool, from_python):
        assert tool_row[1:] == python_row[1:]
        assert tool_row[0] == pytest.approx(python_row[0], abs=0.05), "both on the host's 5 ms grid"


def test_stream_yields_blocks_until_closed_and_stops_its_task(dev: ktmoxpci.Device, no_numpy: None) -> None:
    board = dev.board(0)
    blocks = board.stream("ad0-15", 1000)
    numbers: list[int] = []
    times: list[float] = []
    for block in blocks:
        assert len(block.values) == len(block.times) == len(block.numbers) >= 1
        assert all(len(row) == 16 for row in block.values)
        numbers += block.numbers
        times += block.times
        if len(numbers) >= 200:
            break
    blocks.close()
    assert numbers == list(range(numbers[0], numbers[0] + len(numbers))), "no sample lost"
    assert all(b > a for a, b in zip(times, times[1:]))
    assert not dev._tasks, "the task stopped with its generator"
    # A stream still open when its Device closes is stopped first.
    open_stream = board.stream("ad0", 100)
    next(open_stream)
    dev.close()
    with pytest.raises(StopIteration):
        next(open_stream)


def test_a_recording_that_loses_samples_says_so(board: ktmoxpci.Board, monkeypatch: pytest.MonkeyPatch,
                                                no_numpy: None) -> None:
    import ktmoxpci.recording as recording

    real_read = recording._Task.read

    def dropping(task: recording._Task):  # the second block's first sample goes missing
        block = real_read(task)
        if block is not None and block[1][0] > 0:
            stamps, numbers, rows = block
            return stamps[1:], numbers[1:], rows[1:]
        return block

    monkeypatch.setattr(recording._Task, "read", dropping)
    with pytest.raises(RecordingGap, match="1 samples lost"):
        board.record("ad0", 1000, count=100)

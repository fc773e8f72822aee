#!/usr/bin/python3
"""The servo frame from Python, against a ktmoxpcid --simulate on a private socket.

The frame is 48 commands on board 0: 16 encoder reads, 16 A/D reads, 16 D/A writes
with new values every cycle. The forms take turns in blocks of 100 cycles, paced at
1 kHz (absolute deadlines) as the native library's benchmark runs its C list: a
form's block runs as its control loop would, and the machine's drift hits all
forms alike. Each reports its work time per cycle (p50, p99, max, overruns of the
1 ms period) in microseconds:

  c_servo_frame    ktmox_servo_frame() called with ready arrays: the C frame itself,
                   the baseline (one ctypes call, no Python work per command)
  servo_frame      board.servo_frame(da): the package's call for the frame
  batch_reused     a batch built once; per cycle 16 new arguments (Batch.set_arguments),
                   run(), 32 values read (Batch.values)
  batch_per_cycle  `with board.batch() as b:` recording the 48 commands every cycle
  single_calls     the 48 commands as 48 calls, 48 round trips

--unpaced runs the cycles back to back instead (warm caches).

Placement (an unpinned figure measures the scheduler): run it under `taskset -c N`
for client and host on CPU N; --host-cpu M (or KTMOXPCI_BENCH_HOST_CPU=M) moves the
host to CPU M. bench/python/run-placements.sh runs both placements several times,
next to the C benchmark.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable

REPO = Path(__file__).resolve().parents[2]
PERIOD_NS = 1_000_000
BLOCK = 100  # cycles of one form before the next form's turn
CHANNELS = 16


def parse_arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    build = Path(os.environ.get("KTMOX_BUILD_DIR") or REPO / "build" / "release")
    parser.add_argument("--host", default=os.environ.get("KTMOXPCID") or str(build / "host" / "ktmoxpcid"),
                        help="the ktmoxpcid to start (default: the build tree's)")
    parser.add_argument("--library", default=os.environ.get("KTMOX_LIBRARY") or str(build / "native" / "libktmox.so.1"),
                        help="the libktmox.so.1 to load (default: the build tree's)")
    parser.add_argument("--cycles", type=int, default=int(os.environ.get("KTMOXPCI_BENCH_CYCLES") or 200),
                        help="paced cycles per form (default $KTMOXPCI_BENCH_CYCLES, else 200)")
    parser.add_argument("--host-cpu", type=int, default=_env_int("KTMOXPCI_BENCH_HOST_CPU"),
                        help="pin the host to this CPU (default: the benchmark's own CPUs)")
    parser.add_argument("--only", action="append", help="run only this form (repeatable)")
    parser.add_argument("--unpaced", action="store_true", help="cycles back to back, no 1 ms period")
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    parser.add_argument("--version", action="version", version="%(prog)s 1.0")
    args = parser.parse_args()
    if args.cycles < 10:
        parser.error("--cycles must be at least 10")
    return args


def _env_int(name: str) -> int | None:
    text = os.environ.get(name)
    return int(text) if text else None


class PrivateHost:
    """ktmoxpcid --simulate in its own temporary directory, stopped by its PID."""

    def __init__(self, binary: str, cpu: int | None) -> None:
        self.directory = tempfile.mkdtemp(prefix="ktmoxpci-pybench-")
        self.device = os.path.join(self.directory, "KTMOXPCI")
        pin = (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None
        self.process = subprocess.Popen([binary, "--simulate", "--device", self.device],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=pin)
        end = time.monotonic() + 20
        while not self._answers():
            if self.process.poll() is not None or time.monotonic() > end:
                self.close()
                sys.exit(f"bench_servo_frame: {binary} did not start serving")
            time.sleep(0.005)

    def _answers(self) -> bool:
        with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as client:
            try:
                client.connect(self.device)
            except OSError:
                return False
        return True

    def close(self) -> None:
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


# New D/A counts every cycle, as the C benchmark writes them; made before the timing
# starts, so that the figures hold the package's work and not the example's arithmetic.
_OUTPUTS = [[(cycle + ch * 64) % 4096 - 2048 for ch in range(CHANNELS)] for cycle in range(4096)]


def outputs(cycle: int) -> list[int]:
    return _OUTPUTS[cycle % 4096]


def forms(board) -> dict[str, Callable[[int], None]]:  # noqa: ANN001 - a ktmoxpci.Board
    import ctypes

    device = board.device
    servo = device._lib.ktmox_servo_frame
    handle = device._handle
    da_array = (ctypes.c_int32 * CHANNELS)(*outputs(0))
    enc_array = (ctypes.c_uint32 * CHANNELS)()
    ad_array = (ctypes.c_int32 * CHANNELS)()

    def c_servo_frame(cycle: int) -> None:
        if servo(handle, 0, da_array, enc_array, ad_array) != 0:
            raise RuntimeError("ktmox_servo_frame failed")

    def servo_frame(cycle: int) -> None:
        board.servo_frame(outputs(cycle))

    frame = board.batch()
    counts = [frame.enc[ch].read() for ch in range(CHANNELS)]
    inputs = [frame.ad.read(ch) for ch in range(CHANNELS)]
    writes = [frame.da.write(ch, 0) for ch in range(CHANNELS)]

    def batch_reused(cycle: int) -> None:
        frame.set_arguments(writes, outputs(cycle))
        frame.run()
        frame.values(counts)
        frame.values(inputs)

    def batch_per_cycle(cycle: int) -> None:
        with board.batch() as b:
            e = [b.enc[ch].read() for ch in range(CHANNELS)]
            a = [b.ad.read(ch) for ch in range(CHANNELS)]
            for ch, value in enumerate(outputs(cycle)):
                b.da.write(ch, value)
        [op.value for op in e]
        [op.value for op in a]

    def single_calls(cycle: int) -> None:
        [board.enc[ch].read() for ch in range(CHANNELS)]
        [board.ad.read(ch) for ch in range(CHANNELS)]
        for ch, value in enumerate(outputs(cycle)):
            board.da.write(ch, value)

    return {f.__name__: f for f in (c_servo_frame, servo_frame, batch_reused, batch_per_cycle, single_calls)}


def run_turns(selected: dict[str, Callable[[int], None]], cycles: int, paced: bool) -> dict[str, dict[str, float]]:
    """Runs the forms in turn, BLOCK cycles at a time and ``cycles`` cycles each (a
    multiple of BLOCK), one per 1 ms period unless unpaced; each form's work time
    percentiles in microseconds."""
    cycles = max(BLOCK, cycles // BLOCK * BLOCK)
    names = list(selected)
    us: dict[str, list[float]] = {name: [] for name in names}
    overruns = dict.fromkeys(names, 0)
    clock = time.monotonic_ns
    deadline = clock()
    for cycle in range(cycles * len(names)):
        name = names[cycle // BLOCK % len(names)]
        if paced:
            deadline += PERIOD_NS
            pause = deadline - clock()
            if pause > 0:
                time.sleep(pause / 1e9)
        t0 = clock()
        selected[name](cycle)
        spent = (clock() - t0) / 1000
        us[name].append(spent)
        if spent > PERIOD_NS / 1000:
            overruns[name] += 1
    results = {}
    for name in names:
        values = sorted(us[name])

        def at(q: float) -> float:
            return values[min(len(values) - 1, int(q * len(values)))]  # noqa: B023

        results[name] = {"p50_us": at(0.50), "p99_us": at(0.99), "max_us": values[-1],
                         "mean_us": statistics.fmean(values), "overruns": overruns[name], "cycles": cycles}
    return results


def main() -> int:
    args = parse_arguments()
    os.environ["KTMOX_LIBRARY"] = args.library
    sys.path.insert(0, str(REPO / "python"))
    import ktmoxpci

    host = PrivateHost(args.host, args.host_cpu)
    try:
        with ktmoxpci.open(host.device, timeout=5) as dev:
            board = dev.board(0)
            selected = forms(board)
            names = args.only or list(selected)
            unknown = [n for n in names if n not in selected]
            if unknown:
                print(f"bench_servo_frame: no form {', '.join(unknown)} (forms: {', '.join(selected)})",
                      file=sys.stderr)
                return 2
            chosen = {name: selected[name] for name in names}
            run_turns(chosen, BLOCK, paced=False)  # warm up: first calls, caches, the host's threads
            results = run_turns(chosen, args.cycles, paced=not args.unpaced)
    finally:
        host.close()

    if args.json:
        print(json.dumps(results, indent=2))
    else:
        pacing = "back to back" if args.unpaced else "at 1 kHz"
        print(f"servo frame from Python, {args.cycles} cycles per form {pacing} (work per cycle, us)")
        base = results.get("c_servo_frame", {}).get("p50_us")
        for name, r in results.items():
            ratio = f"  {r['p50_us'] / base:5.2f}x the C frame" if base else ""
            print(f"  {name:16s} p50 {r['p50_us']:8.1f}  p99 {r['p99_us']:8.1f}  max {r['max_us']:9.1f}"
                  f"  overruns {r['overruns']:4d}{ratio}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

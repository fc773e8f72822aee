#!/usr/bin/python3
"""A 1 kHz servo loop on one board, with timing statistics.

Each cycle is one servo frame, one request to the host: it reads the 16 encoders
and the 16 A/D inputs and writes the 16 D/A outputs. An integral controller steers
each input toward a slow sine (on the simulated board input n reads output n, so
the loop settles within a few cycles). At the end the program prints how long the
frames took and how late the cycles started.

    servo_loop.py --device /tmp/k/KTMOXPCI --cycles 5000
"""

from __future__ import annotations

import argparse
import math
import statistics
import sys
import time

import ktmoxpci


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--device", help="device path (default: $KTMOXPCI_DEVICE, else /run/ktmoxpci/KTMOXPCI)")
    parser.add_argument("--board", type=int, default=0, help="board index (default 0)")
    parser.add_argument("--rate", type=float, default=1000.0, help="cycles per second (default 1000)")
    parser.add_argument("--cycles", type=int, default=2000, help="number of cycles (default 2000)")
    parser.add_argument("--amplitude", type=int, default=1000, help="setpoint amplitude in counts (default 1000)")
    parser.add_argument("--version", action="version", version=f"%(prog)s {ktmoxpci.__version__}")
    args = parser.parse_args(argv)
    if not 0 <= args.board < ktmoxpci.MAX_BOARDS:
        parser.error(f"--board must be 0..{ktmoxpci.MAX_BOARDS - 1}")
    if not 0 < args.rate <= 100_000:
        parser.error("--rate must be above 0 and at most 100000")
    if args.cycles < 1:
        parser.error("--cycles must be at least 1")
    if not 0 <= args.amplitude <= ktmoxpci.AD_MAX:
        parser.error(f"--amplitude must be 0..{ktmoxpci.AD_MAX}")
    return args


def percentile(sorted_values: list[float], fraction: float) -> float:
    return sorted_values[min(len(sorted_values) - 1, int(fraction * len(sorted_values)))]


def summary(name: str, values_us: list[float]) -> str:
    ordered = sorted(values_us)
    return (f"{name:<15} min {ordered[0]:8.1f}  median {statistics.median(ordered):8.1f}  "
            f"p99 {percentile(ordered, 0.99):8.1f}  max {ordered[-1]:8.1f} us")


def clamp(value: float) -> int:
    return max(ktmoxpci.AD_MIN, min(ktmoxpci.AD_MAX, round(value)))


def run(args: argparse.Namespace) -> int:
    period = 1.0 / args.rate
    gain = 0.5  # integral gain per cycle: halves the error each cycle on a loopback
    with ktmoxpci.open(args.device) as dev:
        board = dev.board(args.board)
        da = [0] * ktmoxpci.CHANNELS
        frame_us: list[float] = []
        late_us: list[float] = []
        overruns = 0
        error = 0.0
        start = time.perf_counter()
        for cycle in range(args.cycles):
            deadline = start + cycle * period
            now = time.perf_counter()
            if now < deadline:
                time.sleep(deadline - now)
                now = time.perf_counter()
            late_us.append((now - deadline) * 1e6)
            if now - deadline > period:
                overruns += 1
            frame = board.servo_frame(da)
            frame_us.append((time.perf_counter() - now) * 1e6)
            # The frame read the inputs before writing da: they follow the previous outputs.
            setpoint = args.amplitude * math.sin(2 * math.pi * cycle / args.rate)  # 1 Hz at the nominal rate
            error = max(abs(setpoint - ad) for ad in frame.ad) if cycle > 10 else 0.0
            da = [clamp(out + gain * (setpoint - ad)) for out, ad in zip(da, frame.ad)]
        elapsed = time.perf_counter() - start
        board.da.write(ktmoxpci.ALL, 0)

    print(f"{args.cycles} cycles at {args.rate:g} Hz on board {args.board} in {elapsed:.3f} s "
          f"({args.cycles / elapsed:.0f} cycles/s)")
    print(summary("frame", frame_us))
    print(summary("start lateness", late_us))
    print(f"overruns        {overruns} (cycles that started more than one period late)")
    print(f"tracking error  {error:.0f} counts in the last cycle")
    return 0


def main(argv: list[str] | None = None) -> int:
    args = parse_arguments(argv)
    try:
        return run(args)
    except ktmoxpci.KtMoxError as error:
        print(f"servo_loop: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())

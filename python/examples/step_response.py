#!/usr/bin/python3
"""Step response: drive a D/A output from 0 to a step and sample an A/D input.

The program samples the input at a fixed interval, puts the step on the output a
tenth of the way in, writes every sample to a CSV file (time, output and input as
counts, input in volts) and plots the input and the output over time into a PNG
(matplotlib, no display needed). Wire the output to the input (the simulated board
reads D/A channel n on A/D channel n).

    step_response.py --device /tmp/k/KTMOXPCI --channel 3 --step 1500 --png step.png
"""

from __future__ import annotations

import argparse
import csv
import sys
import time
from pathlib import Path

import ktmoxpci

VOLTS_PER_COUNT = 10.0 / 2048  # +-10 V full scale


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--device", help="device path (default: $KTMOXPCI_DEVICE, else /run/ktmoxpci/KTMOXPCI)")
    parser.add_argument("--board", type=int, default=0, help="board index (default 0)")
    parser.add_argument("--channel", type=int, default=0, help="D/A output and A/D input 0..15 (default 0)")
    parser.add_argument("--input", type=int, help="A/D input 0..15, when it is not --channel")
    parser.add_argument("--step", type=int, default=1000, help="step height in counts (default 1000)")
    parser.add_argument("--samples", type=int, default=200, help="number of samples (default 200)")
    parser.add_argument("--interval", type=float, default=1.0, help="sample interval in ms (default 1)")
    parser.add_argument("--csv", type=Path, default=Path("step_response.csv"), help="CSV file to write")
    parser.add_argument("--png", type=Path, default=Path("step_response.png"), help="plot to write")
    parser.add_argument("--no-plot", action="store_true", help="write the CSV file only")
    parser.add_argument("--version", action="version", version=f"%(prog)s {ktmoxpci.__version__}")
    args = parser.parse_args(argv)
    if not 0 <= args.board < ktmoxpci.MAX_BOARDS:
        parser.error(f"--board must be 0..{ktmoxpci.MAX_BOARDS - 1}")
    if args.input is None:
        args.input = args.channel
    for name in ("channel", "input"):
        if not 0 <= getattr(args, name) < ktmoxpci.CHANNELS:
            parser.error(f"--{name} must be 0..{ktmoxpci.CHANNELS - 1}")
    if not ktmoxpci.AD_MIN <= args.step <= ktmoxpci.AD_MAX:
        parser.error(f"--step must be {ktmoxpci.AD_MIN}..{ktmoxpci.AD_MAX}")
    if args.samples < 10:
        parser.error("--samples must be at least 10")
    if not 0 <= args.interval <= 10_000:
        parser.error("--interval must be 0..10000 ms")
    return args


def capture(board: ktmoxpci.Board, args: argparse.Namespace) -> list[tuple[float, int, int]]:
    """(seconds since the start, output count, input count) per sample."""
    board.da.write(args.channel, 0)
    step_at = args.samples // 10
    samples = []
    output = 0
    start = time.perf_counter()
    for i in range(args.samples):
        deadline = start + i * args.interval / 1000
        pause = deadline - time.perf_counter()
        if pause > 0:
            time.sleep(pause)
        if i == step_at:
            output = args.step
            board.da.write(args.channel, output)
        value = board.ad.read(args.input)
        samples.append((time.perf_counter() - start, output, value))
    board.da.write(args.channel, 0)
    return samples


def write_csv(path: Path, samples: list[tuple[float, int, int]]) -> None:
    with path.open("w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(["time_s", "da_count", "ad_count", "ad_volts"])
        for t, output, value in samples:
            writer.writerow([f"{t:.6f}", output, value, f"{value * VOLTS_PER_COUNT:.4f}"])


def plot(path: Path, samples: list[tuple[float, int, int]], args: argparse.Namespace) -> None:
    import matplotlib

    matplotlib.use("Agg")  # files only, no display
    import matplotlib.pyplot as plt

    times_ms = [t * 1000 for t, _, _ in samples]
    figure, axes = plt.subplots(figsize=(8, 4.5))
    axes.step(times_ms, [o * VOLTS_PER_COUNT for _, o, _ in samples], where="post",
              label=f"D/A {args.channel} (output)")
    axes.plot(times_ms, [v * VOLTS_PER_COUNT for _, _, v in samples], ".", markersize=3,
              label=f"A/D {args.input} (input)")
    axes.set_xlabel("time [ms]")
    axes.set_ylabel("voltage [V]")
    axes.set_title(f"Step response, board {args.board}: {args.step} counts")
    axes.grid(True, alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main(argv: list[str] | None = None) -> int:
    args = parse_arguments(argv)
    try:
        with ktmoxpci.open(args.device) as dev:
            samples = capture(dev.board(args.board), args)
    except ktmoxpci.KtMoxError as error:
        print(f"step_response: {error}", file=sys.stderr)
        return 1
    try:
        write_csv(args.csv, samples)
        if not args.no_plot:
            plot(args.png, samples, args)
    except OSError as error:
        print(f"step_response: {error}", file=sys.stderr)
        return 1
    except ImportError:
        print(f"step_response: wrote {args.csv}; the plot needs matplotlib (Debian: python3-matplotlib), "
              "or run with --no-plot", file=sys.stderr)
        return 1
    settled = samples[-1][2]
    print(f"{len(samples)} samples in {samples[-1][0] * 1000:.1f} ms; input settled at {settled} counts "
          f"({settled * VOLTS_PER_COUNT:.3f} V); wrote {args.csv}" + ("" if args.no_plot else f" and {args.png}"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""PIO walking-bit test: each of the 64 outputs alone, read back on the inputs.

For every output bit the program sets that bit alone (walking one), then clears it
alone with all others set (walking zero), and reads the four input ports after
each step; one batch, one request, per step. Any input word other than the one
expected is reported. Needs the outputs wired to the inputs (the simulated board
reads its outputs on its inputs). Exit status 0 when every step read back right,
1 otherwise.

    pio_walk.py --device /tmp/k/KTMOXPCI --passes 3
"""

from __future__ import annotations

import argparse
import sys

import ktmoxpci
from ktmoxpci import ALL

BITS_PER_PORT = 16
FULL = 0xFFFF


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--device", help="device path (default: $KTMOXPCI_DEVICE, else /run/ktmoxpci/KTMOXPCI)")
    parser.add_argument("--board", type=int, default=0, help="board index (default 0)")
    parser.add_argument("--passes", type=int, default=1, help="how often to walk all 64 bits (default 1)")
    parser.add_argument("--version", action="version", version=f"%(prog)s {ktmoxpci.__version__}")
    args = parser.parse_args(argv)
    if not 0 <= args.board < ktmoxpci.MAX_BOARDS:
        parser.error(f"--board must be 0..{ktmoxpci.MAX_BOARDS - 1}")
    if args.passes < 1:
        parser.error("--passes must be at least 1")
    return args


def expected_words(bit: int, ones: bool) -> list[int]:
    """The input words when only ``bit`` is set (ones) or only ``bit`` is clear."""
    words = [0 if ones else FULL] * ktmoxpci.PIO_PORTS
    words[bit // BITS_PER_PORT] ^= 1 << (bit % BITS_PER_PORT)
    return words


def step(board: ktmoxpci.Board, bit: int, ones: bool) -> list[int]:
    with board.batch() as b:
        b.pio.write(ALL, 0 if ones else FULL)
        if ones:
            b.pio.set(bit)
        else:
            b.pio.clear(bit)
        reads = b.pio.read_all()
    return [r.value for r in reads]


def walk(board: ktmoxpci.Board, passes: int) -> int:
    failures = 0
    for n in range(passes):
        for ones in (True, False):
            for bit in range(ktmoxpci.PIO_BITS):
                got = step(board, bit, ones)
                want = expected_words(bit, ones)
                if got != want:
                    failures += 1
                    pattern = "one" if ones else "zero"
                    print(f"pass {n + 1}, walking {pattern}, bit {bit}: read "
                          + " ".join(f"{w:04X}" for w in got) + ", expected "
                          + " ".join(f"{w:04X}" for w in want))
    board.pio.write(ALL, 0)
    return failures


def main(argv: list[str] | None = None) -> int:
    args = parse_arguments(argv)
    try:
        with ktmoxpci.open(args.device) as dev:
            failures = walk(dev.board(args.board), args.passes)
    except ktmoxpci.KtMoxError as error:
        print(f"pio_walk: {error}", file=sys.stderr)
        return 1
    steps = args.passes * 2 * ktmoxpci.PIO_BITS
    print(f"{steps} steps ({args.passes} x walking one and walking zero over {ktmoxpci.PIO_BITS} bits): "
          f"{failures} failed")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

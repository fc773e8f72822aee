"""Measures hal_ktmoxpci in a 1 ms servo thread against ktmoxpcid --simulate: the
time of ktmoxpci.0.read + ktmoxpci.0.write in every period (HAL's .time pins,
recorded by sampler/halsampler), as percentiles, and the functions' tmax.

    sudo python3 bench/linuxcnc/hal_thread_time.py [--seconds 60] [--no-slot]

Runs as tests/linuxcnc runs LinuxCNC (a private mount namespace, a user that is
not root). --no-slot: the library stays on the socket (KTMOXPCI_SLOT=0); since
the library reads no environment in a setuid program, both runs then use a copy
of rtapi_app without its setuid bit (it runs the same POSIX threads on a kernel
without PREEMPT_RT). --plain runs the slot with that copy too, for comparison.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "linuxcnc"))
import halsandbox  # noqa: E402

TSC_PROBE = r"""
#include <stdio.h>
#include <time.h>
#include <x86intrin.h>
int main(void) {
    struct timespec a, b, pause = {0, 300000000};
    clock_gettime(CLOCK_MONOTONIC, &a);
    unsigned long long t0 = __rdtsc();
    nanosleep(&pause, 0);
    unsigned long long t1 = __rdtsc();
    clock_gettime(CLOCK_MONOTONIC, &b);
    printf("%f\n", (double)(t1 - t0) / ((b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec)));
    return 0;
}
"""


def tsc_per_ns() -> float:
    """HAL's .time counts the CPU's time-stamp counter (rtapi_get_clocks)."""
    with tempfile.TemporaryDirectory() as d:
        (Path(d) / "tsc.c").write_text(TSC_PROBE)
        subprocess.run(["cc", "-O2", "-o", f"{d}/tsc", f"{d}/tsc.c"], check=True)
        return float(subprocess.run([f"{d}/tsc"], capture_output=True, text=True, check=True).stdout)


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--no-slot", action="store_true", help="the socket only (KTMOXPCI_SLOT=0)")
    parser.add_argument("--plain", action="store_true", help="rtapi_app without its setuid bit")
    parser.add_argument("--build", default=str(REPO / "build" / "release"))
    parser.add_argument("--host-arg", action="append", default=[], help="an option for ktmoxpcid, e.g. --spin-us=0")
    args = parser.parse_args()
    reason = halsandbox.why_not_runnable()
    if reason:
        print(f"hal_thread_time: {reason}", file=sys.stderr)
        return 77
    build = Path(args.build)
    env = {"KTMOXPCI_SLOT": "0"} if args.no_slot else {}
    box = halsandbox.Sandbox(str(build / "bridges" / "linuxcnc" / "hal_ktmoxpci.so"),
                             str(build / "host" / "ktmoxpcid"), plain_rtapi_app=args.no_slot or args.plain, env=env)
    periods = args.seconds * 1000
    try:
        box.start_host(args=args.host_arg)
        box.hal("-f", str(box.file("session.hal", f"""
loadrt hal_ktmoxpci device={box.device}
loadrt threads name1=servo period1=1000000
loadrt sampler depth=8000 cfg=ss
addf ktmoxpci.0.read servo
addf ktmoxpci.0.write servo
addf sampler.0 servo
net read-time ktmoxpci.0.read.time => sampler.0.pin.0
net write-time ktmoxpci.0.write.time => sampler.0.pin.1
setp ktmoxpci.0.dac.00.enable TRUE
start
""")))
        samples = box.hal("-n", str(periods), program="halsampler", timeout=args.seconds * 3 + 60).stdout
        tmax = [box.geti(f"ktmoxpci.0.{f}.tmax") for f in ("read", "write")]
        errors = box.geti("ktmoxpci.0.error-count")
        bitten = box.getb("ktmoxpci.0.watchdog.has-bit")
        last_error = box.geti("ktmoxpci.0.last-error")
        events = [line for line in box.host_text().splitlines() if "Watchdog" in line or "watchdog" in line]
    finally:
        box.close()
    per_ns = tsc_per_ns()
    totals = []
    for line in samples.splitlines():
        fields = line.split()
        if len(fields) >= 2:
            totals.append((int(fields[-2]) + int(fields[-1])) / per_ns / 1000)
    mode = "socket (KTMOXPCI_SLOT=0)" if args.no_slot else "slot"
    setuid = "plain rtapi_app" if (args.no_slot or args.plain) else "setuid rtapi_app"
    host = " ".join(args.host_arg) or "default host settings"
    print(f"hal_thread_time: {mode}, {setuid}, {host}, {len(totals)} periods of 1 ms, read+write per period:")
    for p in (50, 90, 99, 99.9):
        print(f"  p{p:<5} {percentile(totals, p):8.1f} us")
    print(f"  max    {max(totals):8.1f} us")
    print(f"  tmax   read {tmax[0] / per_ns / 1000:.1f} us, write {tmax[1] / per_ns / 1000:.1f} us "
          f"(HAL's, from load on); error-count {errors} (last {last_error}), has-bit {bitten}")
    for line in events:
        print(f"  host: {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

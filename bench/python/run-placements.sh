#!/usr/bin/env bash
# The full measurement of the Python servo frame: both placements (client and host
# on one CPU; on two CPUs), several runs each, paced at 1 kHz and back to back, and
# the min and median of each form's p50 and p99, next to the C benchmark's servo
# frame (bench_native, when it is built) run in the same placement.
#   bench/python/run-placements.sh [BUILD_DIR] [RUNS] [CYCLES] [CPU_A] [CPU_B]
# defaults: build/release, 5 runs, 2000 cycles per form, CPUs 2 and 3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release} runs=${2:-5} cycles=${3:-2000} cpu_a=${4:-2} cpu_b=${5:-3}
python=/usr/bin/python3
native=$build/bench/native/bench_native
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for placement in same two; do
  if [ "$placement" = same ]; then host_cpu=$cpu_a; else host_cpu=$cpu_b; fi
  for run in $(seq 1 "$runs"); do
    for pacing in paced unpaced; do
      flag=(); [ "$pacing" = unpaced ] && flag=(--unpaced)
      KTMOX_BUILD_DIR=$build taskset -c "$cpu_a" "$python" "$here/bench_servo_frame.py" --json \
        --cycles "$cycles" --host-cpu "$host_cpu" "${flag[@]}" >"$out/py-$placement-$pacing-$run.json"
    done
    if [ -x "$native" ]; then
      KTMOXPCI_BENCH_CYCLES=$cycles KTMOXPCI_BENCH_HOST_CPU=$host_cpu taskset -c "$cpu_a" "$native" \
        --benchmark_filter=BM_ServoFrameList --benchmark_format=json >"$out/c-$placement-$run.json" 2>/dev/null
    fi
  done
done

"$python" - "$out" "$runs" "$cycles" "$cpu_a" "$cpu_b" <<'PY'
import glob, json, os, statistics, sys
out, runs, cycles, a, b = sys.argv[1:]
def row(name, p50s, p99s):
    print(f"  {name:34s} p50 {min(p50s):8.1f} / {statistics.median(p50s):8.1f}"
          f"   p99 {min(p99s):8.1f} / {statistics.median(p99s):8.1f}")
for placement, title in (("same", f"client and host on CPU {a}"), ("two", f"client on CPU {a}, host on CPU {b}")):
    print(f"== {title}: {runs} runs, {cycles} cycles per form (us, min / median over the runs)")
    c = [bm for path in glob.glob(os.path.join(out, f"c-{placement}-*.json"))
         for bm in json.load(open(path))["benchmarks"] if bm["name"].startswith("BM_ServoFrameList")]
    if c:
        row("C bench_native BM_ServoFrameList", [bm["p50_us"] for bm in c], [bm["p99_us"] for bm in c])
    for pacing in ("paced", "unpaced"):
        table = {}
        for path in sorted(glob.glob(os.path.join(out, f"py-{placement}-{pacing}-*.json"))):
            for name, r in json.load(open(path)).items():
                table.setdefault(name, []).append(r)
        for name, rs in table.items():
            row(f"{name} ({'1 kHz' if pacing == 'paced' else 'back to back'})",
                [r["p50_us"] for r in rs], [r["p99_us"] for r in rs])
PY

#!/usr/bin/env bash
# The full measurement of bench_native: both placements (client and host on one
# CPU; on two CPUs), several runs each, and the min and median of every counter.
#   bench/native/run-placements.sh [BUILD_DIR] [RUNS] [CYCLES] [CPU_A] [CPU_B]
# defaults: build/release, 5 runs, 10000 paced cycles, CPUs 2 and 3. Needs taskset and python3.
set -euo pipefail
build=${1:-build/release} runs=${2:-5} cycles=${3:-10000} cpu_a=${4:-2} cpu_b=${5:-3}
bench=$build/bench/native/bench_native
[ -x "$bench" ] || { echo "run-placements: $bench not built" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for placement in same two; do
  for run in $(seq 1 "$runs"); do
    if [ "$placement" = same ]; then host_cpu=$cpu_a; else host_cpu=$cpu_b; fi
    KTMOXPCI_BENCH_CYCLES=$cycles KTMOXPCI_BENCH_HOST_CPU=$host_cpu \
      taskset -c "$cpu_a" "$bench" --benchmark_format=json >"$out/$placement-$run.json" 2>/dev/null
  done
done

python3 - "$out" "$runs" "$cycles" "$cpu_a" "$cpu_b" <<'PY'
import json, statistics, sys, glob, os
out, runs, cycles, a, b = sys.argv[1:]
keys = ["p50_us", "p99_us", "max_us", "overruns", "list_us", "one_entry_list_us", "extra_per_entry_us"]
for placement, title in (("same", f"client and host on CPU {a}"), ("two", f"client on CPU {a}, host on CPU {b}")):
    table = {}
    for path in sorted(glob.glob(os.path.join(out, placement + "-*.json"))):
        for bm in json.load(open(path))["benchmarks"]:
            for k in keys:
                if k in bm:
                    table.setdefault((bm["name"], k), []).append(bm[k])
            if bm["name"] == "BM_SingleCommand":
                table.setdefault((bm["name"], "us"), []).append(bm["real_time"])
    print(f"== {title}: {runs} runs, {cycles} paced cycles each (min / median)")
    for (name, k), values in table.items():
        print(f"  {name:32s} {k:20s} {min(values):10.2f} / {statistics.median(values):10.2f}")
PY

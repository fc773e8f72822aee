#!/usr/bin/env bash
# The full measurement of bench_scope: several runs pinned to one CPU, the host on
# the same CPU and then on its own, and the min and median of every figure.
#   bench/center/run-bench.sh [BUILD_DIR] [RUNS] [CPU_A] [CPU_B]
# defaults: build/release, 5 runs, CPUs 2 and 3.
set -euo pipefail
build=${1:-build/release} runs=${2:-5} cpu_a=${3:-2} cpu_b=${4:-3}
bench=$build/bench/center/bench_scope
[ -x "$bench" ] || { echo "run-bench: $bench not built" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for placement in same two; do
  if [ "$placement" = same ]; then host_cpu=$cpu_a; else host_cpu=$cpu_b; fi
  for run in $(seq 1 "$runs"); do
    KTMOXPCI_BENCH_HOST_CPU=$host_cpu taskset -c "$cpu_a" "$bench" --benchmark_format=json \
      >"$out/$placement-$run.json" 2>/dev/null
  done
done

python3 - "$out" "$runs" "$cpu_a" "$cpu_b" <<'PY'
import glob, json, os, statistics, sys
out, runs, a, b = sys.argv[1:]
for placement, title in (("same", f"host on CPU {a} too"), ("two", f"host on CPU {b}")):
    table = {}
    for path in sorted(glob.glob(os.path.join(out, placement + "-*.json"))):
        for bm in json.load(open(path))["benchmarks"]:
            if placement == "two" and not bm["name"].startswith("BM_SamplerStep"):
                continue  # only the sampler talks to the host
            figures = {"us": bm["real_time"], "cpu_us": bm["cpu_time"]}
            figures.update({k: bm[k] for k in ("cpu_at_30Hz_percent", "cpu_at_1kHz_percent") if k in bm})
            for k, v in figures.items():
                table.setdefault((bm["name"], k), []).append(v)
    print(f"== bench_scope on CPU {a}, {title}: {runs} runs (min / median)")
    for (name, k), values in table.items():
        print(f"  {name:46s} {k:20s} {min(values):10.2f} / {statistics.median(values):10.2f}")
PY

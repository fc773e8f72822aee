#!/usr/bin/env bash
# The servo frame through libKtMoxPci.so (48 single calls, bench_servo_frame) and
# as one list (ktmoxpci cycle), in three placements: unpinned (as a user runs it),
# host and client pinned to two CPUs, both on one CPU; for each setting given,
# several runs, min and median of every figure.
#   bench/library/run-servo-placements.sh [BUILD_DIR] [RUNS] [CYCLES] [CPU_HOST] [CPU_CLIENT]
# defaults: build/release, 3 runs, 10000 cycles, host CPU 2, client CPU 3.
# SETTINGS (environment, space-separated) names what is compared: "default" (the
# defaults), "poll" (host --spin-us -1), "socket" (KTMOXPCI_SLOT=0); default all three.
set -euo pipefail
build=${1:-build/release} runs=${2:-3} cycles=${3:-10000} cpu_host=${4:-2} cpu_client=${5:-3}
settings=${SETTINGS:-default poll socket}
bench=$build/bench/library/bench_servo_frame
tool=$build/tools/ktmoxpci/ktmoxpci
host=$build/host/ktmoxpcid
for f in "$bench" "$tool" "$host"; do [ -x "$f" ] || { echo "run-servo-placements: $f not built" >&2; exit 1; }; done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for setting in $settings; do
  host_spin="" slot=1
  case $setting in
    poll) host_spin=-1 ;;
    socket) slot=0 ;;
  esac
  for placement in unpinned two one; do
    case $placement in
      unpinned) wrap=() host_cpu="" ;;
      two) wrap=(taskset -c "$cpu_client") host_cpu=$cpu_host ;;
      one) wrap=(taskset -c "$cpu_client") host_cpu=$cpu_client ;;
    esac
    for run in $(seq 1 "$runs"); do
      KTMOXPCI_SLOT=$slot KTMOXPCI_BENCH_CYCLES=$cycles KTMOXPCI_BENCH_HOST_CPU=$host_cpu \
        KTMOXPCI_BENCH_HOST_SPIN_US=$host_spin "${wrap[@]}" "$bench" --benchmark_format=json \
        >"$out/$setting-$placement-$run-bench.json" 2>/dev/null
      dir=$(mktemp -d /tmp/ktmox-bench-cycle-XXXXXX)
      host_args=(--simulate --device "$dir/KTMOXPCI")
      [ -n "$host_spin" ] && host_args+=(--spin-us "$host_spin")
      host_wrap=()
      [ -n "$host_cpu" ] && host_wrap=(taskset -c "$host_cpu")
      "${host_wrap[@]}" "$host" "${host_args[@]}" -- env KTMOXPCI_SLOT=$slot "${wrap[@]}" "$tool" cycle \
        --count "$cycles" --json >"$out/$setting-$placement-$run-cycle.json" 2>/dev/null || true
      rm -rf "$dir"
    done
  done
done

python3 - "$out" "$runs" "$cycles" "$settings" <<'PY'
import glob, json, os, statistics, sys
out, runs, cycles, settings = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split()
def figures(path):
    try:
        data = json.load(open(path))
    except (OSError, ValueError):
        return {}
    if "benchmarks" in data:
        f = {}
        for bm in data["benchmarks"]:
            prefix = "48calls" if bm["name"].startswith("BM_Servo48") else "idle"
            for k in ("p50_us", "p99_us", "max_us", "overruns", "host_cpu_pct", "client_cpu_pct"):
                if k in bm:
                    f[f"{prefix} {k}"] = bm[k]
        return f
    work = data.get("work_us", {})
    return {f"list {k}_us": work[k] for k in ("p50", "p99") if k in work} | {"list failures": data.get("failures", 0)}
print(f"{runs} runs of {cycles} cycles each at 1 kHz; min / median")
for setting in settings:
    for placement in ("unpinned", "two", "one"):
        table = {}
        for path in sorted(glob.glob(os.path.join(out, f"{setting}-{placement}-*.json"))):
            for k, v in figures(path).items():
                table.setdefault(k, []).append(v)
        print(f"== {setting}, {placement}")
        for k in sorted(table):
            v = table[k]
            print(f"  {k:26s} {min(v):10.2f} / {statistics.median(v):10.2f}")
PY

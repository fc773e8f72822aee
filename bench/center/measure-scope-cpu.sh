#!/usr/bin/env bash
# The CPU figure of the control center with the Scope window open: 16 A/D traces
# sampled at 1 kHz and drawn at 30 Hz, under Xvfb, against ktmoxpcid --simulate;
# flat traces, and waves kept moving by a second process. The center's process
# CPU (user + system, from /proc/PID/stat) over SECONDS after a warm-up, with the
# center pinned to CPU_CENTER and the host on CPU_HOST (the same CPU, then its own);
# and the share of its user-interface thread alone (the drawing, without the sampler).
#   bench/center/measure-scope-cpu.sh [BUILD_DIR] [RUNS] [SECONDS] [CPU_CENTER] [CPU_HOST] [CPU_OTHER]
# defaults: build/release, 3 runs, 30 s, CPUs 2, 3 and 4 (the wave driver and Xvfb).
set -euo pipefail
build=${1:-build/release} runs=${2:-3} seconds=${3:-30} cpu_a=${4:-2} cpu_b=${5:-3} cpu_c=${6:-4}
probe=$build/bench/center/scope_cpu_probe
host=$build/host/ktmoxpcid
[ -x "$probe" ] && [ -x "$host" ] || { echo "measure-scope-cpu: build $probe and $host first" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "measure-scope-cpu: needs xvfb-run" >&2; exit 1; }
tick=$(getconf CLK_TCK)
warmup=5

ticks_of() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }  # utime + stime
gui_ticks_of() { sed 's/^.*) //' "/proc/$1/task/$1/stat" | awk '{print $12 + $13}'; }  # the main thread

one_run() {  # host_cpu waves(0|1) -> "center% host% gui%"
  local host_cpu=$1 waves=$2 dir hpid dpid="" xpid pid c0 h0 g0 c1 h1 g1 t0 t1
  dir=$(mktemp -d)
  taskset -c "$host_cpu" "$host" --simulate --device "$dir/KTMOXPCI" >/dev/null 2>&1 &
  hpid=$!
  for _ in $(seq 200); do [ -S "$dir/KTMOXPCI" ] && break; sleep 0.05; done
  export KTMOXPCI_DEVICE=$dir/KTMOXPCI
  if [ "$waves" = 1 ]; then
    taskset -c "$cpu_c" "$probe" --drive $((seconds + warmup + 10)) &
    dpid=$!
  fi
  taskset -c "$cpu_c" xvfb-run -a -s "-screen 0 1280x1024x24" \
    sh -c 'echo $$ >"$0"; exec taskset -c "$1" "$2" --seconds "$3"' \
    "$dir/pid" "$cpu_a" "$probe" $((seconds + warmup + 3)) &
  xpid=$!
  for _ in $(seq 200); do [ -s "$dir/pid" ] && break; sleep 0.05; done
  pid=$(cat "$dir/pid")
  sleep "$warmup"
  c0=$(ticks_of "$pid"); h0=$(ticks_of "$hpid"); g0=$(gui_ticks_of "$pid"); t0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(ticks_of "$pid"); h1=$(ticks_of "$hpid"); g1=$(gui_ticks_of "$pid"); t1=$(date +%s.%N)
  wait "$xpid" || true
  [ -n "$dpid" ] && { kill "$dpid" 2>/dev/null || true; wait "$dpid" 2>/dev/null || true; }
  kill "$hpid"; wait "$hpid" 2>/dev/null || true
  unset KTMOXPCI_DEVICE
  rm -rf "$dir"
  awk -v c="$((c1 - c0))" -v h="$((h1 - h0))" -v g="$((g1 - g0))" -v t0="$t0" -v t1="$t1" -v hz="$tick" \
    'BEGIN { s = t1 - t0; printf "%.2f %.2f %.2f\n", 100 * c / hz / s, 100 * h / hz / s, 100 * g / hz / s }'
}

for waves in 0 1; do
  for placement in same two; do
    if [ "$placement" = same ]; then host_cpu=$cpu_a; else host_cpu=$cpu_b; fi
    results=()
    for _ in $(seq "$runs"); do results+=("$(one_run "$host_cpu" "$waves")"); done
    printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
waves, placement, a, b = sys.argv[1:]
rows = [tuple(map(float, line.split())) for line in sys.stdin if line.strip()]
center = [r[0] for r in rows]; host = [r[1] for r in rows]; gui = [r[2] for r in rows]
traces = "waves" if waves == "1" else "flat"
where = f"center and host on CPU {a}" if placement == "same" else f"center on CPU {a}, host on CPU {b}"
each = ", ".join("%.2f" % c for c in center)
print(f"{traces:5s} {where:36s} center CPU % min {min(center):5.2f} median {statistics.median(center):5.2f}"
      f"  (runs: {each}; its GUI thread median {statistics.median(gui):.2f}; host median {statistics.median(host):.2f})")
' "$waves" "$placement" "$cpu_a" "$cpu_b"
  done
done

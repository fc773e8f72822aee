#!/usr/bin/env bash
# Sets up and runs every test: the suite in a normal build and under ASan+UBSan,
# a Release build of the programs (built only, so that it stays free of warnings),
# the concurrency tests under TSan, each fuzz target for a bounded time
# (KTMOX_FUZZ_SECONDS each, default 45 s on 8 CPUs or more and 15 s below, from
# its committed seed corpus; a finding fails the run), a short run of each
# benchmark so they keep working, and the Debian packages
# (scripts/package-test.sh). KTMOX_JOBS sets the parallel jobs (default: every CPU).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${KTMOX_JOBS:-$(nproc)}
# A small machine fuzzes each target for less time; it runs every test all the same.
if [ "$(nproc)" -ge 8 ]; then default_fuzz_seconds=45; else default_fuzz_seconds=15; fi
fuzz_seconds=${KTMOX_FUZZ_SECONDS:-$default_fuzz_seconds}

"$top/scripts/install-deps.sh"

passed=0
run_ctest() {  # ctest arguments...; adds the run's test count to the total
  local log
  log=$(mktemp)
  local status=0
  ctest "$@" 2>&1 | tee "$log" || status=$?
  local count
  count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  [ "$status" -eq 0 ] || exit "$status"
  passed=$((passed + ${count:-0}))
}

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  # The project's own builds treat warnings as errors; a user's build does not.
  cmake -S "$top" -B "$dir" -G Ninja -DKTMOX_WERROR=ON "$@" >/dev/null
}

echo "== normal build"
configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$jobs"
run_ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600

echo "== Release build (built, warnings as errors; the suite runs in the builds above and below)"
# GCC warns in Release of what it does not see at other levels: the README's build must be clean too.
configure build/plain-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/plain-release -j "$jobs"

echo "== ASan+UBSan build"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DKTMOX_SANITIZE=address -DKTMOX_BENCH=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 900

echo "== TSan build (concurrency tests)"
configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DKTMOX_SANITIZE=thread -DKTMOX_BENCH=OFF -DKTMOX_CENTER=OFF
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest --test-dir build/tsan -j "$jobs" -L concurrency --output-on-failure --timeout 900

echo "== fuzz (${fuzz_seconds}s per target)"
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKTMOX_FUZZ=ON \
  -DKTMOX_BENCH=OFF -DKTMOX_CENTER=OFF
cmake --build build/fuzz -j "$jobs"
fuzz_dir="$top/tests/fuzz"
findings=0
for target in build/fuzz/tests/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=${target##*/fuzz_}
  # A copy of the seed corpus: what the run adds is not committed.
  corpus=$(mktemp -d)
  [ -d "$fuzz_dir/corpus/$name" ] && cp -r "$fuzz_dir/corpus/$name/." "$corpus"
  artifacts="$top/build/fuzz/findings/$name"
  mkdir -p "$artifacts"
  options=(-max_total_time="$fuzz_seconds" -timeout=25 -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ -f "$fuzz_dir/$name.options" ]; then
    while read -r option; do options+=("$option"); done \
      < <(sed -e '/^#/d' -e '/^$/d' -e "s|^-dict=|-dict=$fuzz_dir/|" "$fuzz_dir/$name.options")
  fi
  log=$(mktemp)
  status=0
  "$target" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)' "$log" |
    sed "s/^/fuzz_$name: /" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_$name: FOUND A FAULT (exit $status); the input is kept in $artifacts" >&2
    findings=$((findings + 1))
  else
    passed=$((passed + 1))
  fi
  rm -rf "$corpus" "$log"
done
[ "$findings" -eq 0 ] || { echo "fuzz: $findings target(s) found a fault" >&2; exit 1; }

echo "== benchmarks (short run)"
for b in build/release/bench/*/bench_*; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.05 >/dev/null
done
if [ -x build/release/host/ktmoxpcid ] && [ -e build/release/native/libktmox.so.1 ]; then
  KTMOX_BUILD_DIR=build/release /usr/bin/python3 bench/python/bench_servo_frame.py --cycles 100 >/dev/null
fi
# The DDS bridge's measurement is a program of its own (it times other processes).
if [ -x build/release/bench/dds/dds_bridge_rate ]; then
  build/release/bench/dds/dds_bridge_rate 2 100 >/dev/null
fi

echo "== packages"
# Builds the Debian packages and holds them to lintian; under CI (a fresh machine)
# also installs them, runs them and purges them (scripts/package-test.sh).
package_log=$(mktemp)
status=0
"$top/scripts/package-test.sh" 2>&1 | tee "$package_log" || status=$?
package_checks=$(sed -n 's/^package-test: \([0-9][0-9]*\) checks passed$/\1/p' "$package_log")
rm -f "$package_log"
[ "$status" -eq 0 ] || exit "$status"
passed=$((passed + ${package_checks:-0}))

echo "$passed passed, 0 failed"

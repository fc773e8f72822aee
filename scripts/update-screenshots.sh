#!/usr/bin/env bash
# Makes the README's pictures again: runs the control center's screenshot tests on
# a virtual X server (against a simulated board) and copies the main dialog's, each
# test dialog's and the Scope window's screenshots into docs/ (made smaller with
# optipng where it is installed). KTMOX_BUILD_DIR chooses the build
# directory (default build/release).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${KTMOX_BUILD_DIR:-build/release}

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target center_xvfb_tests
ctest --test-dir "$build" -R '^(Screenshots|TestDialogScreenshots|ScopeScreenshots)\.' --output-on-failure
mkdir -p "$top/docs"
for picture in main-dialog adda-dialog loop-test-dialog pio-dialog pwmenc-dialog inttimer-dialog scope; do
  cp "$build/tests/center/$picture.png" "$top/docs/$picture.png"
  if command -v optipng >/dev/null; then optipng -quiet -o2 "$top/docs/$picture.png"; fi
  echo "docs/$picture.png"
done

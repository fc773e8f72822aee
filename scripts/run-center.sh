#!/usr/bin/env bash
# Sets up, builds and runs the control center against a simulated board: installs
# what is needed (Debian 12, as root or with sudo), builds build/release, starts
# the driver host `ktmoxpcid --simulate` on a private socket and runs
# ktmoxpci-center against it. The host is stopped when the control center closes.
# Arguments are passed on to ktmoxpci-center. KTMOX_BUILD_DIR chooses another
# build directory (default build/release).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${KTMOX_BUILD_DIR:-build/release}

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target ktmoxpcid ktmoxpci-center

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-center: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the control center needs one." >&2
  echo "run-center: to run it on a virtual X server instead:  xvfb-run -a $0" >&2
  exit 1
fi

device_dir=$(mktemp -d "${TMPDIR:-/tmp}/ktmoxpci-center.XXXXXX")
trap 'rm -rf "$device_dir"' EXIT
# The host serves the device only to this run; with `--` it runs the control center
# once the device is ready, unloads when it ends and exits with its status.
"$build/host/ktmoxpcid" --simulate --device "$device_dir/KTMOXPCI" -- "$build/center/ktmoxpci-center" "$@"

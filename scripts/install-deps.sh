#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# With --build-depends: only what building the Debian packages needs (debian/control's
# Build-Depends and build-essential), as on a machine that runs no tests.
set -euo pipefail

run_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null; then sudo "$@"
  else echo "install-deps: need root (or sudo) to install: $*" >&2; exit 1
  fi
}

if [ "${1:-}" = --build-depends ]; then
  top=$(cd "$(dirname "$0")/.." && pwd)
  if command -v dpkg-checkbuilddeps >/dev/null && (cd "$top" && dpkg-checkbuilddeps) 2>/dev/null; then exit 0; fi
  echo "install-deps: installing the Build-Depends of debian/control"
  run_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  run_root env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends "$top"
  exit 0
fi

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  qt6-base-dev xvfb xauth x11-apps util-linux groff-base
  libsystemd-dev systemd
  cyclonedds-dev cyclonedds-tools nodejs
  python3 python3-pytest python3-numpy python3-matplotlib
  build-essential debhelper dh-python lintian fakeroot dpkg-dev
  linuxcnc-uspace linuxcnc-uspace-dev
)

# The DDS bridge's decoder check runs on node with npm; a nodejs that is not
# Debian's may carry its own npm, which Debian's package would clash with.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
run_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
run_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Builds the Debian packages (Debian 12) from this tree into build/packages/:
# installs the packages' Build-Depends (as root or with sudo; the tests' own
# packages are scripts/install-deps.sh's), copies the tree to a
# scratch directory (the tree's own build directories stay out of it) and runs
# dpkg-buildpackage there. Install them with:  sudo apt-get install ./build/packages/*.deb
# (the debug symbols go to build/packages/debug/).
# KTMOX_PACKAGE_DIR chooses another output directory; KTMOX_JOBS the build's
# parallel jobs (default: every CPU).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
out=${KTMOX_PACKAGE_DIR:-$top/build/packages}
jobs=${KTMOX_JOBS:-$(nproc)}

"$top/scripts/install-deps.sh" --build-depends

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ktmoxpci-packages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
src=$scratch/ktmoxpci-$version
mkdir -p "$src"
# The files of the source: in a git checkout what git tracks or would track, else
# everything but build output.
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$top" ls-files -z --cached --others --exclude-standard |
    (cd "$top" && tar --null -T - -cf -) | tar -C "$src" -xf -
else
  tar -C "$top" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$src" -xf -
fi

echo "build-packages: building ktmoxpci $version in $src"
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -us -uc -b >"$scratch/build.log" 2>&1) || {
  tail -n 60 "$scratch/build.log" >&2
  echo "build-packages: dpkg-buildpackage failed" >&2
  exit 1
}

mkdir -p "$out/debug"
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo "$out"/debug/*.deb
mv "$scratch"/*-dbgsym_*.deb "$out/debug/"
mv "$scratch"/*.deb "$scratch"/*.changes "$scratch"/*.buildinfo "$out"/
cp "$scratch/build.log" "$out/build.log"
echo "build-packages: $(cd "$out" && ls ./*.deb | wc -l) packages in $out (debug symbols in $out/debug):"
(cd "$out" && ls -1 ./*.deb)

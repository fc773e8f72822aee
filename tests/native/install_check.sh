#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then builds the servo-frame
# example against it twice, as a user would: a CMake project with
# find_package(KtMox), and a plain compile with pkg-config ktmox. Exit 77 (skip)
# when a tool is missing.
#   install_check.sh BUILD_DIR EXAMPLE_SOURCE CONSUMER_PROJECT_DIR
set -euo pipefail
build=$1 example=$2 consumer=$3
for tool in cmake pkg-config cc; do
  command -v "$tool" >/dev/null || { echo "install_check: $tool not found, skipped"; exit 77; }
done
work=$(mktemp -d /tmp/ktmox-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
test -f "$prefix/include/ktmox.h"
libdir=$(dirname "$(find "$prefix" -name 'libktmox.so.1' | head -n 1)")
test -n "$libdir"

cmake -S "$consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DKTMOX_EXAMPLE="$example" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake-consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/pkg-config-consumer" "$example" $(pkg-config --cflags --libs ktmox)
# Both programs find the installed library by the usual search path.
LD_LIBRARY_PATH=$libdir ldd "$work/pkg-config-consumer" | grep >/dev/null "libktmox.so.1 => $libdir/"
LD_LIBRARY_PATH=$libdir ldd "$work/cmake-consumer/servo_frame" | grep >/dev/null "libktmox.so.1 => $libdir/"
echo "install_check: find_package(KtMox) and pkg-config ktmox both build against $prefix"

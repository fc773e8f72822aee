#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then builds a user's program
# against the board library twice, as a user would: a CMake project with
# find_package(KtMoxPci), and a plain compile with pkg-config ktmoxpci; both run
# against the installed shared object. Exit 77 (skip) when a tool is missing.
#   install_check.sh BUILD_DIR CONSUMER_PROJECT_DIR PROJECT_VERSION
set -euo pipefail
build=$1 consumer=$2 version=$3
for tool in cmake pkg-config cc; do
  command -v "$tool" >/dev/null || { echo "install_check: $tool not found, skipped"; exit 77; }
done
work=$(mktemp -d /tmp/ktmoxpci-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
# Every file lands inside the prefix (none in the system's directories).
if sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/install.log" | grep -v "^$prefix/"; then
  echo "install_check: the files above were installed outside $prefix"; exit 1
fi
test -f "$prefix/include/KtMoxPci.h"
so=$(find "$prefix" -name 'libKtMoxPci.so.1' | head -n 1)
test -n "$so"
libdir=$(dirname "$so")
# One version: the shared object's file name and the pkg-config file carry the project's.
test -f "$libdir/libKtMoxPci.so.$version"
export PKG_CONFIG_PATH=$libdir/pkgconfig
test "$(pkg-config --modversion ktmoxpci)" = "$version"

cmake -S "$consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake-consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/pkg-config-consumer" "$consumer/board_count.c" \
  $(pkg-config --cflags --libs ktmoxpci)

# Both load the installed library by the usual search path and run (with no host).
for program in "$work/pkg-config-consumer" "$work/cmake-consumer/board_count"; do
  LD_LIBRARY_PATH=$libdir ldd "$program" | grep >/dev/null "libKtMoxPci.so.1 => $libdir/"
  out=$(KTMOXPCI_DEVICE="$work/none/KTMOXPCI" LD_LIBRARY_PATH=$libdir "$program")
  test "$out" = "handle -1, 0 board(s)" || { echo "install_check: $program printed '$out'"; exit 1; }
done
echo "install_check: find_package(KtMoxPci) and pkg-config ktmoxpci both build against $prefix"

#!/usr/bin/env bash
# Proves the Debian packages: builds them (scripts/build-packages.sh), holds them
# to lintian (any error fails), checks that every version they carry is the
# project's one, then installs them on this machine with apt-get, runs a smoke
# test through the installed files only (the installed host on a private socket,
# the library, the command-line tool, Python, the control center offscreen),
# checks the installed systemd units, and purges the packages again.
#
# Installing changes the machine, so that part runs only when asked: CI=true (CI
# runs on a fresh machine as root) or KTMOX_PACKAGE_INSTALL=1; it needs root.
# KTMOX_PACKAGE_DIR: where the packages are built (default build/packages).
# Ends with "package-test: N checks passed".
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=${KTMOX_PACKAGE_DIR:-$top/build/packages}
export KTMOX_PACKAGE_DIR=$out
max_exposure=2.0

checks=0
ok() { checks=$((checks + 1)); echo "package-test: ok   $*"; }
fail() { echo "package-test: FAIL $*" >&2; exit 1; }
check() {  # description, command...
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

run_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null; then sudo "$@"
  else fail "need root (or sudo) for: $*"
  fi
}

project_version=$(sed -n 's/^project(ktmoxpci VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$project_version" ] || fail "no project version in CMakeLists.txt"

echo "== packages: build"
scripts/build-packages.sh
debs=("$out"/*.deb)
[ -e "${debs[0]}" ] || fail "no packages were built"
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
ok "built ${#debs[@]} packages: ${packages[*]}"

# Every package carries the project's version (native package: no Debian revision).
for deb in "${debs[@]}"; do
  version=$(dpkg-deb -f "$deb" Version)
  [ "$version" = "$project_version" ] || fail "$(basename "$deb"): version $version, project $project_version"
done
ok "every package has version $project_version"

echo "== packages: lintian"
lintian_log=$out/lintian.log
status=0
lintian --fail-on error --display-level '>=warning' --info "${debs[@]}" "$out"/debug/*.deb \
  >"$lintian_log" 2>&1 || status=$?
grep -E '^[EW]: ' "$lintian_log" | sort -u || true
[ "$status" -eq 0 ] || fail "lintian reports errors (see $lintian_log)"
ok "lintian: $(grep -c '^E: ' "$lintian_log" || true) errors, $(grep -c '^W: ' "$lintian_log" || true) warnings"

if [ "${CI:-}" != "true" ] && [ "${KTMOX_PACKAGE_INSTALL:-0}" != "1" ]; then
  echo "package-test: installing the packages on this machine is left out (it changes the machine);"
  echo "package-test: KTMOX_PACKAGE_INSTALL=1 $0 runs it (as root; the packages are purged after)"
  echo "package-test: $checks checks passed"
  exit 0
fi

echo "== packages: install"
installed=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && installed+=("$p")
done
if [ ${#installed[@]} -gt 0 ] && [ "${CI:-}" != "true" ]; then
  fail "already installed here: ${installed[*]}; this test purges what it installs, so it stops"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/ktmoxpci-package-test.XXXXXX")
purged=0
cleanup() {
  [ "$purged" -eq 1 ] || run_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
# apt reads the files as its own unprivileged user: give it copies it can reach.
cp "${debs[@]}" "$work/"
run_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]/#$out/$work}" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
ok "apt-get install of ${#debs[@]} packages"

has() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
file_of() {  # package, path pattern: the first installed file of the package that matches
  dpkg -L "$1" | grep -E "$2" | sed -n 1p  # reads all: no SIGPIPE under pipefail
}

host=$(file_of ktmoxpcid '/s?bin/ktmoxpcid$')
check "ktmoxpcid installed at $host" test -x "$host"
check "ktmoxpcid --version names the driver's version and $project_version" \
  sh -c "'$host' --version | grep -q '0\.90\.0\.1 (ktmoxpci $project_version)'"
check "ktmoxpci-center --version names $project_version" \
  sh -c "ktmoxpci-center --version | grep -q ' $project_version'"
check "ktmoxpci --version names $project_version" sh -c "ktmoxpci --version | grep -q '^ktmoxpci $project_version'"
check "ktmoxpci-dds --version names $project_version" \
  sh -c "ktmoxpci-dds --version | grep -q '^ktmoxpci-dds $project_version'"
module=$(file_of ktmoxpci-linuxcnc '/hal_ktmoxpci\.so$')
rtlib=$(sed -n 's/^RTLIB_DIR=//p' /etc/linuxcnc/rtapi.conf)
check "hal_ktmoxpci installed in LinuxCNC's module directory $rtlib" test "$module" = "$rtlib/hal_ktmoxpci.so"
for pc in ktmoxpci ktmox; do
  check "pkg-config $pc is version $project_version" test "$(pkg-config --modversion $pc)" = "$project_version"
done

echo "== packages: installed service files"
unit_dir=$(dirname "$(file_of ktmoxpcid '/systemd/system/ktmoxpcid\.service$')")
check "units installed in $unit_dir" test -f "$unit_dir/ktmoxpcid.socket"
check "systemd-analyze verify of the installed units" \
  systemd-analyze verify --man=no "$unit_dir/ktmoxpcid.socket" "$unit_dir/ktmoxpcid.service"
exposure=$(systemd-analyze security --offline=true "$unit_dir/ktmoxpcid.service" 2>&1 |
  sed -n 's/.*Overall exposure level for ktmoxpcid.service: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "systemd-analyze security printed no exposure level"
check "exposure of the installed service $exposure <= $max_exposure" \
  awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }'
check "group ktmoxpci made on installation" getent group ktmoxpci
check "the socket is enabled (sockets.target)" test -L /etc/systemd/system/sockets.target.wants/ktmoxpcid.socket
check "the service is not enabled by itself" test ! -e /etc/systemd/system/multi-user.target.wants/ktmoxpcid.service
check "systemd-analyze verify of the installed DDS bridge unit" \
  systemd-analyze verify --man=no "$unit_dir/ktmoxpcid.socket" "$unit_dir/ktmoxpci-dds.service"
check "the DDS bridge's options file is a conffile" \
  sh -c "dpkg-query -W -f='\${Conffiles}' ktmoxpci-dds | grep -q '/etc/default/ktmoxpci-dds '"
check "the DDS bridge is not enabled by itself" test ! -e /etc/systemd/system/multi-user.target.wants/ktmoxpci-dds.service

echo "== packages: smoke test through the installed files"
device_dir=$work/run
mkdir -p "$device_dir"
device=$device_dir/KTMOXPCI
# The smoke script runs as the host's command: the host serves the device while
# it runs, unloads when it ends and exits with its status.
cat >"$work/smoke.sh" <<'SMOKE'
#!/bin/sh
set -eu
work=$1
fail() { echo "smoke: FAIL $*" >&2; exit 1; }
# The board library, from the installed header, pkg-config file and shared object.
out=$("$work/board_count")
echo "smoke: board library: $out"
case $out in *", 1 board(s)") ;; *) fail "board library sees no board" ;; esac
out=$("$work/cmake-consumer/board_count")
case $out in *", 1 board(s)") ;; *) fail "find_package(KtMoxPci) program sees no board" ;; esac
# The native library: a thousand servo frames of one command list each.
"$work/servo_frame" || fail "servo_frame (pkg-config ktmox)"
"$work/cmake-native-consumer/servo_frame" || fail "servo_frame (find_package(KtMox))"
echo "smoke: native library: servo_frame ran 1000 frames, twice"
# The command-line tool: the board table, then a D/A value read back on the
# simulated board's loopback.
ktmoxpci info >"$work/info.txt" || fail "ktmoxpci info"
echo "smoke: ktmoxpci info:"; sed 's/^/smoke:   /' "$work/info.txt"
ktmoxpci da write 3 500 || fail "ktmoxpci da write 3 500"
out=$(ktmoxpci ad read 3) || fail "ktmoxpci ad read 3"
[ "$out" = "3 500" ] || fail "ktmoxpci ad read 3 printed '$out', not '3 500'"
echo "smoke: ktmoxpci da write 3 500 && ktmoxpci ad read 3: $out"
# Python: the installed package, not a copy from this tree.
out=$(cd "$work" && /usr/bin/python3 -c '
import ktmoxpci
with ktmoxpci.open() as dev:
    board = dev.board(0)
    board.da.write(5, 1234)
    print(ktmoxpci.__file__, board.ad.read(5))
') || fail "python3 -c 'import ktmoxpci ...'"
echo "smoke: python3: $out"
case $out in "/usr/lib/python3/dist-packages/ktmoxpci/__init__.py 1234") ;; *) fail "python3 read back '$out'" ;; esac
# The control center offscreen for a few seconds: still running when stopped
# (timeout's 124), and its library connected to the host.
status=0
QT_QPA_PLATFORM=offscreen KTMOXPCI_DEBUG=1 timeout 4 ktmoxpci-center 2>"$work/center.err" || status=$?
[ "$status" -eq 124 ] || { cat "$work/center.err" >&2; fail "ktmoxpci-center ended with $status before it was stopped"; }
grep -q "connected, 1 board" "$work/center.err" || { cat "$work/center.err" >&2; fail "ktmoxpci-center did not connect"; }
echo "smoke: ktmoxpci-center ran offscreen for 4 s against the host"
# The DDS bridge for two seconds, on the loopback interface only; SIGTERM ends it
# cleanly, with the outputs in the safe state.
status=0
CYCLONEDDS_URI='<CycloneDDS><Domain id="any"><General><Interfaces><NetworkInterface address="127.0.0.1"/></Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex><Peers><Peer address="127.0.0.1"/></Peers></Discovery></Domain></CycloneDDS>' \
  timeout --preserve-status 2 ktmoxpci-dds --domain 199 --namespace package_test 2>"$work/dds.err" || status=$?
[ "$status" -eq 0 ] || { cat "$work/dds.err" >&2; fail "ktmoxpci-dds ended with $status"; }
grep -q "bridging 1 board(s)" "$work/dds.err" && grep -q "outputs in the safe state" "$work/dds.err" ||
  { cat "$work/dds.err" >&2; fail "ktmoxpci-dds did not bridge board 0"; }
echo "smoke: ktmoxpci-dds bridged board 0 on DDS for 2 s and stopped cleanly"
# LinuxCNC: the installed module in a servo thread, as a member of the group
# (rtapi_app refuses root), D/A 3 at 2.5 V read back on A/D 3.
if command -v halrun >/dev/null; then
  mkdir -p "$work/hal-home"
  chown nobody "$work/hal-home"
  cat >"$work/smoke.hal" <<HAL
loadrt hal_ktmoxpci device=$work/run/KTMOXPCI
loadrt threads name1=servo period1=1000000
addf ktmoxpci.0.read servo
addf ktmoxpci.0.write servo
setp ktmoxpci.0.watchdog.timeout-ns 500000000
setp ktmoxpci.0.dac.03.value 2.5
setp ktmoxpci.0.dac.03.enable TRUE
start
loadusr -w sleep 1
show pin ktmoxpci.0.adc.03.value
HAL
  chmod 0644 "$work/smoke.hal"
  out=$(setpriv --reuid=nobody --regid=nogroup --groups=ktmoxpci env HOME="$work/hal-home" halrun "$work/smoke.hal" 2>&1) ||
    { echo "$out" >&2; fail "halrun with hal_ktmoxpci"; }
  echo "$out" | grep -Eq ' 2\.5 +ktmoxpci\.0\.adc\.03\.value' || { echo "$out" >&2; fail "hal_ktmoxpci: adc.03 did not read 2.5"; }
  echo "smoke: halrun: hal_ktmoxpci drove D/A 3 to 2.5 V and read it back on A/D 3"
fi
SMOKE
chmod +x "$work/smoke.sh"

# Consumers of the installed development files, built before the host starts.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/board_count" tests/library/consumer/board_count.c \
  $(pkg-config --cflags --libs ktmoxpci) || fail "pkg-config ktmoxpci consumer build"
ok "a program builds with pkg-config ktmoxpci"
cmake -S tests/library/consumer -B "$work/cmake-consumer" -G Ninja >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/cmake-consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "find_package(KtMoxPci) consumer build"; }
ok "a program builds with find_package(KtMoxPci)"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/servo_frame" /usr/share/doc/libktmox-dev/examples/servo_frame.c \
  $(pkg-config --cflags --libs ktmox) || fail "pkg-config ktmox consumer build"
ok "the installed servo-frame example builds with pkg-config ktmox"
cmake -S tests/native/consumer -B "$work/cmake-native-consumer" -G Ninja \
  -DKTMOX_EXAMPLE=/usr/share/doc/libktmox-dev/examples/servo_frame.c >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/cmake-native-consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "find_package(KtMox) consumer build"; }
ok "a program builds with find_package(KtMox)"

status=0
"$host" --simulate --device "$device" -- "$work/smoke.sh" "$work" 2>"$work/host.err" || status=$?
sed 's/^/host: /' "$work/host.err"
[ "$status" -eq 0 ] || fail "smoke test under the installed host (status $status)"
ok "smoke test under the installed host"

echo "== packages: purge"
run_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge"; }
purged=1
for p in "${packages[@]}"; do
  ! has "$p" || fail "$p still installed after purge"
done
[ ! -e "$host" ] || fail "$host left after purge"
[ ! -e /etc/systemd/system/sockets.target.wants/ktmoxpcid.socket ] || fail "the socket's enable link left after purge"
[ ! -e /etc/default/ktmoxpci-dds ] || fail "/etc/default/ktmoxpci-dds left after purge"
ok "apt-get purge removes every package"

echo "package-test: $checks checks passed"

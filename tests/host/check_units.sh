#!/usr/bin/env bash
# Checks the configured systemd units and files: systemd-analyze verify on the
# socket and service (with ExecStart on the built host, so it exists), the
# service's exposure at most 2.0 (systemd-analyze security --offline), and the
# sysusers.d and tmpfiles.d files applied to an empty root; then the same with
# the real-time drop-in (an example the package ships): it parses without a
# warning, takes effect, and the combined unit's exposure stays at most 2.0.
# Usage: check_units.sh UNIT_DIR SOURCE_DIR HOST_BINARY. Exit 77: systemd-analyze missing.
set -euo pipefail
units=$1 sources=$2 host=$3
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$units/ktmoxpcid.socket" "$work/"
sed "s|^ExecStart=[^ ]*|ExecStart=$host|" "$units/ktmoxpcid.service" > "$work/ktmoxpcid.service"

systemd-analyze verify --man=no "$work/ktmoxpcid.socket" "$work/ktmoxpcid.service"
systemd-analyze security --offline=true --threshold=20 "$work/ktmoxpcid.service" |
  grep -E '✗|Overall exposure'

# Units in the directory of a unit given to systemd-analyze get their drop-ins
# from next to it.
mkdir "$work/ktmoxpcid.service.d"
sed "s|^ExecStart=/[^ ]*|ExecStart=$host|" "$units/ktmoxpcid-realtime.conf" > "$work/ktmoxpcid.service.d/realtime.conf"
grep -q "^ExecStart=$host --fifo [0-9]* --cpu [0-9]" "$work/ktmoxpcid.service.d/realtime.conf"
systemd-analyze verify --man=no "$work/ktmoxpcid.socket" "$work/ktmoxpcid.service" 2> "$work/verify.err"
if [ -s "$work/verify.err" ]; then cat "$work/verify.err" >&2; exit 1; fi
security=$(systemd-analyze security --offline=true --threshold=20 "$work/ktmoxpcid.service")
grep -E '✗|Overall exposure' <<<"$security"
grep -q '✗ RestrictRealtime=' <<<"$security"  # the drop-in took effect
rm -r "$work/ktmoxpcid.service.d"

mkdir "$work/root"
if command -v systemd-sysusers >/dev/null; then
  systemd-sysusers --root="$work/root" --dry-run "$sources/ktmoxpci.sysusers" 2>&1 | grep "group 'ktmoxpci'" >/dev/null
fi
if command -v systemd-tmpfiles >/dev/null; then
  systemd-tmpfiles --root="$work/root" --create "$sources/ktmoxpci.tmpfiles"
  [ "$(stat -c %a "$work/root/run/ktmoxpci")" = 755 ]
fi
echo "units ok"

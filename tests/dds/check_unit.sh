#!/usr/bin/env bash
# Checks the configured ktmoxpci-dds.service: systemd-analyze verify (with the
# host's socket beside it and ExecStart on the built bridge) and its exposure at
# most 2.0 (systemd-analyze security --offline).
# Usage: check_unit.sh UNIT HOST_SOCKET_UNIT BRIDGE_BINARY. Exit 77: systemd-analyze missing.
set -euo pipefail
unit=$1 socket=$2 bridge=$3
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$socket" "$work/"
sed "s|^ExecStart=[^ ]*|ExecStart=$bridge|" "$unit" >"$work/ktmoxpci-dds.service"
# The socket's own service is not here: only what names the bridge's unit counts.
out=$(systemd-analyze verify --man=no "$work/ktmoxpci-dds.service" 2>&1 || true)
if grep -v 'ktmoxpcid\.service' <<<"$out" | grep -q .; then echo "$out"; exit 1; fi
report=$(systemd-analyze security --offline=true "$work/ktmoxpci-dds.service" 2>&1)
exposure=$(sed -n 's/.*Overall exposure level for ktmoxpci-dds.service: \([0-9.]*\).*/\1/p' <<<"$report")
echo "exposure $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }'

#!/bin/sh
# ktmoxpci-center itself starts against a hosted simulated board and shows its main
# window on the X server (run under xvfb-run). Usage: KTMOXPCID CENTER OUTPUT_DIR
set -eu
host=$1
center=$2
out=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ktmox-center-start.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The program takes no arguments of its own: an unknown one is refused.
bad=0
"$center" --no-such-option 2>/dev/null || bad=$?
[ "$bad" = 2 ] || { echo "an unknown argument gave exit status $bad, not 2" >&2; exit 1; }

"$host" --simulate --device "$tmp/KTMOXPCI" -- "$center" &
host_pid=$!

shown=0
i=0
# Generous: on a loaded machine (sanitizer builds, parallel tests) the first
# window can take many seconds.
while [ $i -lt 600 ]; do
  if xwd -silent -name "Robot IO Test" -out "$out/ktmoxpci-center.xwd" 2>/dev/null; then
    shown=1
    break
  fi
  i=$((i + 1))
  sleep 0.1
done

# The control center is the host's child; ending it makes the host unload and exit.
center_pid=""
for stat in /proc/[0-9]*/stat; do
  set -- $(cat "$stat" 2>/dev/null || true)
  [ "${4:-}" = "$host_pid" ] && center_pid=$1
done
[ -n "$center_pid" ] && kill -TERM "$center_pid"
status=0
wait "$host_pid" || status=$?

[ "$shown" = 1 ] || { echo "no window \"Robot IO Test\" appeared" >&2; exit 1; }
[ ! -e "$tmp/KTMOXPCI" ] || { echo "the host left its socket behind" >&2; exit 1; }
# The host answers with the control center's status: 143 after SIGTERM.
[ "$status" = 143 ] || [ "$status" = 0 ] || { echo "host exit status $status" >&2; exit 1; }
echo "ktmoxpci-center showed its main window; host stopped with it"

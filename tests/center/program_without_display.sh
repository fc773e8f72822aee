#!/bin/sh
# ktmoxpci-center with no display says so and names xvfb-run, with exit status 1,
# instead of Qt's abort. Usage: CENTER
set -u
center=$1
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$center" 2>&1)
status=$?
[ "$status" = 1 ] || { echo "exit status $status, not 1: $out" >&2; exit 1; }
case $out in
  *"no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"*"xvfb-run -a ktmoxpci-center"*) ;;
  *) echo "unexpected message: $out" >&2; exit 1 ;;
esac
# A platform that needs no display is Qt's to run: --help and the offscreen platform still work.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$center" --help >/dev/null || { echo "--help failed" >&2; exit 1; }
bad=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$center" --no-such-option 2>/dev/null || bad=$?
[ "$bad" = 2 ] || { echo "offscreen: an unknown argument gave exit status $bad, not 2" >&2; exit 1; }
echo "no display: ok"

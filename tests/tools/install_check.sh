#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks what the tool brings:
# the program runs from there with the library found beside it, its man page and
# its bash completion sit where man and bash look.
#   install_check.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/ktmox-tool-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
env -u LD_LIBRARY_PATH "$prefix/bin/ktmoxpci" --version | grep >/dev/null '^libktmox '
test -f "$prefix/share/man/man1/ktmoxpci.1"
if command -v man >/dev/null; then
  MANPATH=$prefix/share/man man -w ktmoxpci | grep -x >/dev/null "$prefix/share/man/man1/ktmoxpci.1"
fi
completion=$(find "$prefix" -path '*/bash-completion/completions/ktmoxpci')
test -n "$completion"
bash --norc -c "source '$completion' && complete -p ktmoxpci" | grep >/dev/null _ktmoxpci
echo "install_check: ktmoxpci, ktmoxpci(1) and its completion installed under $prefix"

#!/usr/bin/env bash
# Holds a Debian symbols file to the shared object it describes: the symbols it
# lists are exactly the object's exported functions, so that a new or removed
# export is seen here and not first in the package build.
#   symbols_check.sh SHARED_OBJECT SYMBOLS_FILE. Exit 77 (skip) without nm.
set -euo pipefail
object=$1 symbols=$2
command -v nm >/dev/null || { echo "symbols_check: nm not found, skipped"; exit 77; }
exported=$(nm -D --defined-only "$object" | awk '$2 == "T" { print $3 }' | sort)
listed=$(sed -n 's/^ \([^@ ]*\)@Base .*/\1/p' "$symbols" | sort)
if [ "$exported" != "$listed" ]; then
  echo "symbols_check: $(basename "$symbols") and $(basename "$object") differ (< exported only, > listed only):"
  diff <(echo "$exported") <(echo "$listed") | grep '^[<>]'
  echo "symbols_check: add a new export with the version that first has it, e.g. ' name@Base 1.1.0'"
  exit 1
fi
echo "symbols_check: $(basename "$symbols") lists the $(echo "$exported" | wc -l) exports of $(basename "$object")"

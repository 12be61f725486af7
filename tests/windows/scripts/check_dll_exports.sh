#!/usr/bin/env bash
# Checks korvane.dll's export table: every member of Korvane is there, and
# nothing else is.
#   check_dll_exports.sh OBJDUMP CXXFILT korvane.dll
set -euo pipefail
objdump=$1 cxxfilt=$2 dll=$3
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' |
          "$cxxfilt")
status=0
for wanted in 'Korvane::Korvane()' 'Korvane::~Korvane()' 'Korvane::SetLogger(ILogger*)' 'Korvane::Init(' \
              'Korvane::SetParameters(' 'Korvane::GetParameters(' 'Korvane::SetModuleStatus(' \
              'Korvane::GetModuleStatus('; do
  grep -qF -- "$wanted" <<<"$exports" || { echo "missing export: $wanted"; status=1; }
done
while IFS= read -r name; do
  case "$name" in
    Korvane::*) ;;
    *) echo "exported beyond Korvane: $name"; status=1 ;;
  esac
done <<<"$exports"
[ "$status" -eq 0 ] && echo "exports: ok ($(wc -l <<<"$exports") names, all Korvane members)"
exit "$status"

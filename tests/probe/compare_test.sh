#!/usr/bin/env bash
# compare.sh on made-up probe outputs: what it lets pass and what it fails.
set -uo pipefail
compare=$(dirname "$0")/compare.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

printf '# a comment, then one known difference\n\nsize | 6 | 4 | the reason\n' >"$work/known"
printf '' >"$work/none"
failed=0
# check NAME EXPECTED_STATUS KNOWN WINE_TEXT WINSIM_TEXT
check() {
  printf '%b' "$4" >"$work/wine.txt"
  printf '%b' "$5" >"$work/winsim.txt"
  bash "$compare" "$3" pair "$work/wine.txt" "$work/winsim.txt" >"$work/out" 2>&1
  local status=$?
  if [ "$status" -ne "$2" ]; then
    echo "FAILED: $1: status $status, expected $2"
    cat "$work/out"
    failed=1
  else
    echo "ok: $1"
  fi
}

check "the same answers" 0 "$work/none" 'a: 1\nb: 2\n' 'a: 1\nb: 2\n'
check "a known difference" 0 "$work/known" 'a: 1\nsize: 6\n' 'a: 1\nsize: 4\n'
check "a new difference" 1 "$work/none" 'a: 1\nb: 2\n' 'a: 1\nb: 3\n'
check "a known line with another answer" 1 "$work/known" 'size: 6\n' 'size: 5\n'
check "a known difference that is gone" 1 "$work/known" 'size: 4\n' 'size: 4\n'
check "another line at the same place" 1 "$work/none" 'a: 1\n' 'c: 1\n'
check "a line missing on one side" 1 "$work/none" 'a: 1\nb: 2\n' 'a: 1\n'
check "nothing printed" 1 "$work/none" '' ''
exit "$failed"

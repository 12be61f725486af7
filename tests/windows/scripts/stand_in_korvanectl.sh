#!/usr/bin/env bash
# korvanectl's commands on the same simulated machine twice: korvanectl.exe
# under Wine on the audio stand-in's session, and the Linux build's
# korvanectl on winsim, each on its own copy of the session's machine file as
# it stands now. Every case must exit with the same status and write the same
# standard output and error on both; the files the cases write must be the
# same; and so must the KS requests the two platforms answered (their request
# journals, WINSIM_KS_JOURNAL) and the machine files at each "=machine" line.
#
#   stand_in_korvanectl.sh LINUX_KORVANECTL WINDOWS_KORVANECTL SESSION CASES
#
# CASES holds a case a line, "NAME ARGUMENTS..." (words split at blanks; the
# global --machine is added on Linux), "=machine", blank lines and # comments.
set -uo pipefail

[ $# -eq 4 ] || { echo "usage: stand_in_korvanectl.sh LINUX_KORVANECTL WINDOWS_KORVANECTL SESSION CASES" >&2; exit 2; }
linux_tool=$1 windows_tool=$2 session=$3 cases=$4
wine_sh=$(cd "$(dirname "$0")" && pwd)/wine.sh
[ -x "$linux_tool" ] || { echo "stand_in_korvanectl.sh: $linux_tool is not built (the default preset's korvanectl)" >&2; exit 2; }
# shellcheck source=/dev/null
. "$session"
root=$KORVANE_WINE_ROOT
linux=$root/korvanectl-linux
windows=$root/korvanectl-wine
rm -rf "$linux" "$windows"
mkdir -p "$linux" "$windows"
cp "$root/machine.json" "$linux/machine.json"
windows_journal="Z:$(tr '/' "\\\\" <<<"$windows/journal.txt")"

passed=0
failed=0
fail() {
  echo "FAILED $1"
  failed=$((failed + 1))
}

# Holds two files against each other; the difference is shown.
same() {
  local what=$1 a=$2 b=$3
  if diff -u --label "Wine: $what" --label "Linux: $what" "$a" "$b"; then return 0; fi
  return 1
}

compare_machines() {
  if same "machine file (line $1 of the cases)" "$root/machine.json" "$linux/machine.json"; then
    echo "ok machine files at line $1"
    passed=$((passed + 1))
  else
    fail "machine files at line $1"
  fi
}

line_number=0
while IFS= read -r line || [ -n "$line" ]; do
  line_number=$((line_number + 1))
  case "$line" in '' | '#'*) continue ;; esac
  if [ "$line" = "=machine" ]; then
    compare_machines "$line_number"
    continue
  fi
  read -r -a words <<<"$line"
  name=${words[0]}
  arguments=("${words[@]:1}")
  (cd "$linux" && WINSIM_KS_JOURNAL=$linux/journal.txt LC_ALL=C.UTF-8 \
     "$linux_tool" --machine machine.json "${arguments[@]}") >"$root/linux.out" 2>"$root/linux.err" </dev/null
  linux_status=$?
  (cd "$windows" && WINSIM_KS_JOURNAL=$windows_journal LC_ALL=C.UTF-8 \
     bash "$wine_sh" run "$session" none "$windows_tool" "${arguments[@]}") >"$root/wine.raw" 2>"$root/wine.err.raw" </dev/null
  wine_status=$?
  tr -d '\r' <"$root/wine.raw" >"$root/wine.out"
  tr -d '\r' <"$root/wine.err.raw" >"$root/wine.err"
  ok=1
  if [ "$wine_status" != "$linux_status" ]; then
    echo "$name: exit status $wine_status under Wine, $linux_status on Linux"
    ok=0
  fi
  same "$name: standard output" "$root/wine.out" "$root/linux.out" || ok=0
  same "$name: standard error" "$root/wine.err" "$root/linux.err" || ok=0
  if [ $ok = 1 ]; then
    echo "ok $name (status $linux_status)"
    passed=$((passed + 1))
  else
    fail "$name: korvanectl ${arguments[*]}"
  fi
done <"$cases"

# A file's lines in order, without the commas that JSON puts after all but
# the last member.
lines_sorted() { sed 's/,$//' "$1" | LC_ALL=C sort; }

# What the cases wrote beside the machine (snapshots and the like). Wine
# lists a registry key's values sorted by name, where Windows and winsim give
# them in the order they were made; so a snapshot of the endpoints' values
# may list them in another order, and such a file counts as the same when
# its lines are.
for file in "$linux"/*; do
  base=$(basename "$file")
  case "$base" in machine.json | journal.txt) continue ;; esac
  if cmp -s "$windows/$base" "$file"; then
    echo "ok file $base"
    passed=$((passed + 1))
  elif [ -f "$windows/$base" ] && same "$base (sorted lines)" <(lines_sorted "$windows/$base") <(lines_sorted "$file"); then
    echo "ok file $base (the same lines, in Wine's order of registry values)"
    passed=$((passed + 1))
  else
    same "$base" "$windows/$base" "$file"
    fail "file $base"
  fi
done
if [ ! -s "$linux/journal.txt" ]; then
  fail "request journal: winsim journaled no request"
elif same "request journal" "$windows/journal.txt" "$linux/journal.txt"; then
  echo "ok request journals ($(wc -l <"$linux/journal.txt") request(s))"
  passed=$((passed + 1))
else
  fail "request journals"
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

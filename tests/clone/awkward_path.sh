#!/usr/bin/env bash
# The tree under a folder whose path a newcomer may well have: a blank, a
# quote, '&', '(', '+', '=', '%', a letter outside ASCII, a name that begins
# as an option does; under /dev/shm where there is room, a path that llvm-rc
# would read as its /D option. A copy of the tree (its files as they stand) is configured in
# the default and windows presets and the parts built whose steps hand paths
# to other programs: korvanectl with the demo laptop built in (and run), and
# the MSVC-ABI test host with korvane_c.dll (windres, llvm-dlltool, llvm-rc,
# lld-link). A folder whose path the build cannot take is refused at once, by
# tools/bootstrap and by CMake, naming the folder and the character.
#   tests/clone/awkward_path.sh        (.ci/run runs it; about half a minute)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

parent=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 {print $4}')" -gt 1048576 ]; then
  parent=/dev/shm
fi
work=$(mktemp -d "$parent/korvane-path.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=()
fail() { echo "FAIL: $*"; failed+=("$*"); }

# The tree's files as they stand: tracked and new ones, not the ignored.
copy_tree() {
  mkdir -p "$1"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
     tar --null -T - -cf -) | tar -xf - -C "$1"
}

# One step in the copy; its output is shown only when it fails.
step() {
  echo "awkward path: $*"
  if ! "$@" >"$work/step.log" 2>&1; then
    tail -n 40 "$work/step.log"
    echo "FAILED in $PWD: $*"
    exit 1
  fi
}

# The rule itself: each refused character is refused, the rest are not.
rule="$root/cmake/KorvaneTreePath.cmake"
for character in '#' '<' '>' ';' '[' ']' '"' "\\" '$' ',' ':' '|' '*' '?' $'\t'; do
  if cmake -DKORVANE_TREE="/x/a${character}b" -P "$rule" >/dev/null 2>&1; then
    fail "a path with '$character' is not refused"
  fi
done
for character in ' ' "'" '&' '(' ')' '+' '%' '=' '!' '~' '@' '{' '}' '`' 'ü' '-'; do
  cmake -DKORVANE_TREE="/x/a${character}b" -P "$rule" >/dev/null 2>&1 || fail "a path with '$character' is refused"
done

# Refused by the README's first step and by the first configure, the folder
# and the character named.
refused="$work/C# projects/korvane"
copy_tree "$refused"
for command in "tools/bootstrap run" "cmake --preset default"; do
  # shellcheck disable=SC2086 # each command is words without blanks
  if (cd "$refused" && $command) >"$work/out" 2>&1; then
    fail "$command under $refused succeeded"
  fi
  tr -s '[:space:]' ' ' <"$work/out" | grep -qF "$refused: its path holds '#'" ||
    fail "$command under $refused does not name the folder and '#': $(cat "$work/out")"
done
rm -rf "$work/C# projects"

tree="$work/-D Jürgen's (x&y)+z=50%/korvane"
copy_tree "$tree"
cd "$tree"
step cmake --preset default
step cmake --build --preset default --target korvanectl
HOME="$work/home ü's" step build/default/tools/korvanectl/korvanectl modules
grep -q '^13 module(s)' "$work/step.log" || fail "korvanectl modules: $(cat "$work/step.log")"
step cmake --preset windows
step cmake --build --preset windows --target korvane_msvc_host
[ -f build/windows/msvc-host/korvane_msvc_host.exe ] || fail "no korvane_msvc_host.exe"

[ "${#failed[@]}" -eq 0 ] || exit 1
echo "awkward path: built and ran under $tree"

#!/usr/bin/env bash
# Compares what the platform probe printed under Wine and on winsim, line by
# line: every line must carry the same name in both, and a line whose answers
# differ must be listed in KNOWN (known-differences.txt) with exactly those two
# answers. An unlisted difference fails, and so does a listed one that shows
# in none of the pairs. Exit status 0 when all is explained, 1 otherwise.
#
#   compare.sh KNOWN TITLE WINE_FILE WINSIM_FILE [TITLE WINE_FILE WINSIM_FILE]...
set -euo pipefail

known_file=${1:?usage: compare.sh KNOWN TITLE WINE_FILE WINSIM_FILE...}
shift

trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }

# The known differences, by line name: "name | Wine's answer | winsim's | why".
declare -A known_wine=() known_winsim=() seen=()
while IFS='|' read -r name wine winsim _; do
  name=$(trim "$name")
  if [ -z "$name" ] || [ "${name:0:1}" = "#" ]; then continue; fi
  known_wine[$name]=$(trim "$wine")
  known_winsim[$name]=$(trim "$winsim")
done <"$known_file"

failures=0
fail() {
  echo "FAIL:  $1"
  failures=$((failures + 1))
}

compare() {
  local wine_lines winsim_lines
  mapfile -t wine_lines <"$1"
  mapfile -t winsim_lines <"$2"
  if [ "${#wine_lines[@]}" -eq 0 ]; then
    fail "Wine printed nothing"
    return
  fi
  if [ "${#wine_lines[@]}" -ne "${#winsim_lines[@]}" ]; then
    fail "Wine printed ${#wine_lines[@]} lines, winsim ${#winsim_lines[@]}"
    return
  fi
  local i
  for i in "${!wine_lines[@]}"; do
    local name=${wine_lines[$i]%%: *} other=${winsim_lines[$i]%%: *}
    local wine=${wine_lines[$i]#*: } winsim=${winsim_lines[$i]#*: }
    if [ "$other" != "$name" ]; then
      fail "line $((i + 1)) is \"$name\" under Wine, \"$other\" on winsim"
    elif [ "$wine" = "$winsim" ]; then
      echo "same:  $name: $wine"
    elif [ "${known_wine[$name]-}" = "$wine" ] && [ "${known_winsim[$name]-}" = "$winsim" ]; then
      seen[$name]=1
      echo "known: $name: Wine $wine, winsim $winsim"
    else
      fail "$name: Wine $wine, winsim $winsim (not a known difference)"
    fi
  done
}

while [ $# -gt 0 ]; do
  [ $# -ge 3 ] || { echo "compare.sh: a TITLE needs a WINE_FILE and a WINSIM_FILE" >&2; exit 2; }
  echo "== $1 =="
  compare "$2" "$3"
  shift 3
done
for name in "${!known_wine[@]}"; do
  [ -n "${seen[$name]-}" ] || fail "known difference no longer seen: $name (remove it from the list)"
done
if [ "$failures" -gt 0 ]; then
  echo "$failures unexplained difference(s) between winsim and Wine"
  exit 1
fi
echo "winsim and Wine agree, but for the ${#known_wine[@]} known difference(s)"

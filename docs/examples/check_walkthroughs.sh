#!/usr/bin/env bash
# The pages' korvanectl walk-throughs are what the tool prints: each fenced
# block after a line "<!-- walk-through -->" in README.md or docs/*.md is run
# as a shell session ("$ " lines are the commands, the rest what they print,
# standard error included), in a fresh home folder and an empty current folder
# that holds the tool where the pages name it and copies of the sample
# machines and layouts, so no block depends on another or writes into the tree.
#   check_walkthroughs.sh SOURCE_DIR KORVANECTL
set -euo pipefail
root=$(cd "$1" && pwd)
tool=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The marked blocks of one page, each into its own file under $work/blocks.
split_page() {
  awk -v out="$work/blocks/$(basename "$1")" '
    $0 == "<!-- walk-through -->" { found = 1; next }
    found == 1 && /^```/ { found = 2; n++; next }
    found == 2 && /^```/ { found = 0; close(out "." n); next }
    found == 2 { print > (out "." n) }
  ' "$1"
}

# The block as a script: each command echoed as the page shows it, then run
# with the status of the one before it kept for "echo $?". The text written
# is a script of its own, so its expansions are quoted here.
# shellcheck disable=SC2016
script_of() {
  local line
  echo 'cd "$1"'
  while IFS= read -r line; do
    case "$line" in
      '$ '*) printf '__status=$?; printf "%%s\\n" %q; (exit "$__status"); { %s; } 2>&1\n' "$line" "${line#\$ }" ;;
    esac
  done <"$2"
}

run_block() {
  local session=$work/session
  rm -rf "$session"
  mkdir -p "$session/home" "$session/here/build/default/tools/korvanectl" "$session/here/platform/winsim" \
    "$session/here/docs"
  ln -s "$tool" "$session/here/build/default/tools/korvanectl/korvanectl"
  cp -R "$root/platform/winsim/machines" "$session/here/platform/winsim/"
  cp -R "$root/docs/layouts" "$session/here/docs/"
  script_of "$session/here" "$1" >"$session/script.sh"
  (
    export HOME=$session/home
    unset XDG_STATE_HOME WINSIM_MACHINE WINSIM_MACHINE_READONLY
    bash "$session/script.sh" "$session/here" 2>&1 || true
  ) | sed "s|$session/home|/home/dev|g" >"$session/printed"
  diff "$1" "$session/printed"
}

mkdir "$work/blocks"
for page in "$root/README.md" "$root"/docs/*.md; do
  split_page "$page"
done
status=0
checked=0
for block in "$work"/blocks/*; do
  [ -e "$block" ] || break
  if ! run_block "$block" >"$work/diff"; then
    echo "$(basename "${block%.*}")'s walk-through ${block##*.} is not what the tool prints (< page, > tool):"
    cat "$work/diff"
    status=1
  fi
  checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || { echo "no page marks a walk-through"; exit 1; }
[ "$status" -eq 0 ] && echo "$checked walk-through(s), each what the tool prints"
exit "$status"

# shellcheck shell=bash
# Sourced by the scripts that hold a Windows build's programs against a Linux
# build's under Wine in a session of their own (tests/probe/diff.sh,
# tests/snapshot/wine_roundtrip.sh):
#
#   wine_require_built SCRIPT FILE...   exits 2 naming the first FILE missing
#   wine_session_start NAME WINDOWS_BUILD_DIR
#
# The second makes a work folder ($work) and in it a fresh Wine session
# ($session, see wine.sh: ALSA's null render and capture endpoints with the
# GUIDs the Windows tests pin, the stand-in policy-configuration server), and
# removes both when the script exits. `wine_run PROGRAM [ARGS...]` runs a
# program there with the null device, in $work.
wine_sh=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine.sh

wine_require_built() {
  local script=$1 file
  shift
  for file in "$@"; do
    [ -f "$file" ] || { echo "$script: $file is not built" >&2; exit 2; }
  done
}

wine_session_end() {
  bash "$wine_sh" cleanup "$session" >/dev/null 2>&1 || true
  rm -rf "$work"
}

wine_session_start() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-$1.XXXXXX")
  session=$work/wine-session
  trap wine_session_end EXIT
  bash "$wine_sh" setup "$session" "$2/bin/korvane_policy_standin.dll" \
    "{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}" "{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E9}" >/dev/null
}

wine_run() { (cd "$work" && bash "$wine_sh" run "$session" null "$@"); }

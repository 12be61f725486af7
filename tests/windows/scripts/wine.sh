#!/usr/bin/env bash
# One Wine session for the Windows tests.
#
#   wine.sh setup SESSION STANDIN_DLL RENDER_GUID CAPTURE_GUID
#   wine.sh setup-stand-in SESSION WINDOWS_BUILD_DIR MACHINE_FILE
#   wine.sh stand-in-machine SESSION WINDOWS_BUILD_DIR MACHINE_FILE
#   wine.sh run SESSION none|null [--path WINDIR] PROGRAM [ARGS...]
#   wine.sh cleanup SESSION
#
# setup makes a fresh HOME and WINEPREFIX in a temporary folder (written to the
# file SESSION), starts one persistent wineserver for every later run, reports
# Windows 10, keeps Wine on ALSA, pins the GUIDs of the endpoints of ALSA's
# null device and registers our stand-in policy-configuration server.
# run starts a program in that prefix with no audio device ("none") or with
# the null device as the default ALSA device ("null"); its exit status is the
# program's. cleanup stops the wineserver and removes the folder.
# setup-stand-in makes the same kind of session on a copy of MACHINE_FILE
# (machine.json in the session's folder), whose audio platform is the
# stand-in of stand-in-prefix.sh; its runs are "none" runs. stand-in-machine
# moves such a session onto another machine file: a copy of it becomes
# machine.json, and the stand-in registers itself on it again.
set -euo pipefail

# The wine64 loader is not on PATH in Debian's package.
find_wine() {
  local candidate
  for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 \
                   "$(dpkg -L wine64 2>/dev/null | grep -m1 '/wine64$' || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      WINE=$candidate
      WINESERVER=$(dirname "$candidate")/wineserver
      [ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
      return
    fi
  done
  echo "wine64 not found (Debian package wine64)" >&2
  exit 1
}

load_session() {
  [ -f "$1" ] || { echo "no Wine session in $1: run setup first" >&2; exit 1; }
  # shellcheck source=/dev/null
  . "$1"
  export WINEPREFIX="$KORVANE_WINE_ROOT/prefix"
  export WINEDEBUG=-all
  # No downloads of Wine's .NET and HTML engines.
  export WINEDLLOVERRIDES="mscoree,mshtml="
}

# A GUID's 16 bytes in memory order, as hex, for a REG_BINARY value.
guid_bytes() {
  local hex
  hex=$(tr -d '{}-' <<<"$1" | tr 'A-F' 'a-f')
  local d1=${hex:0:8} d2=${hex:8:4} d3=${hex:12:4} rest=${hex:16:16}
  printf '%s%s%s%s%s%s%s%s%s' "${d1:6:2}" "${d1:4:2}" "${d1:2:2}" "${d1:0:2}" \
    "${d2:2:2}" "${d2:0:2}" "${d3:2:2}" "${d3:0:2}" "$rest"
}

# Wine's programs keep quiet about ALSA: a run with no device gets its
# complaints about the missing card on standard error. The filter is a stage
# of the pipeline, so it has written its last line before this returns (a
# process substitution is not waited for: a caller reading the output right
# after would now and then miss the end). The status is the program's.
wine_quiet() {
  { "$WINE" "$@" 2>&1 >&3 3>&- | { grep -v '^ALSA lib ' >&2 || true; }; } 3>&1
}

# One step of preparing the prefix, its output to LOG. Now and then Wine fails
# to start a program (start.exe: "ShellExecuteEx failed: Internal error"), a
# failure of the launch and not of the step; every step may be repeated, so a
# failed one is tried up to three times.
setup_step() {
  local log=$1 attempt
  shift
  for attempt in 1 2 3; do
    "$WINE" "$@" </dev/null >>"$log" 2>&1 && return 0
    echo "setup step failed (attempt $attempt): $*" >>"$log"
  done
  return 1
}

# A fresh session folder ($root) and its persistent wineserver; the setup's
# output goes to $log.
new_session() {
  local session=$1
  find_wine
  [ ! -f "$session" ] || cleanup "$session"
  root=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine.XXXXXX")
  mkdir -p "$root/prefix" "$root/home-none" "$root/home-null"
  # ALSA's built-in null device: active endpoints with no sound card.
  printf 'pcm.!default { type null }\n' >"$root/home-null/.asoundrc"
  printf 'KORVANE_WINE_ROOT=%q\n' "$root" >"$session"
  load_session "$session"
  export HOME="$root/home-none"

  # The server and the prefix's own processes outlive this script: they get
  # a log file, not the caller's output, which would otherwise stay open.
  log="$root/setup.log"
  # Persistent, yet gone by itself a while after the last program if cleanup
  # never comes.
  "$WINESERVER" -p300 </dev/null >>"$log" 2>&1
}

# The stand-in registered in the session's prefix on a copy of MACHINE_FILE.
register_stand_in() {
  local build=$1 machine=$2 log=$3
  cp "$machine" "$KORVANE_WINE_ROOT/machine.json"
  KORVANE_WINE=$WINE KORVANE_WINDOWS_BUILD=$build bash "$(dirname "${BASH_SOURCE[0]}")/../stand-in-prefix.sh" \
    "$WINEPREFIX" "$KORVANE_WINE_ROOT/machine.json" >>"$log" 2>&1 ||
    { cat "$log" >&2; echo "registering the stand-in on $machine failed" >&2; exit 1; }
}

setup_stand_in() {
  local session=$1 build=$2 machine=$3 root log
  new_session "$session"
  register_stand_in "$build" "$machine" "$log"
  echo "Wine session on the stand-in ready in $root ($("$WINE" --version))"
}

stand_in_machine() {
  local session=$1 build=$2 machine=$3
  find_wine
  load_session "$session"
  export HOME="$KORVANE_WINE_ROOT/home-none"
  local log="$KORVANE_WINE_ROOT/stand-in-machine.log"
  : >"$log"
  register_stand_in "$build" "$machine" "$log"
  echo "the stand-in runs on a copy of $machine"
}

setup() {
  local session=$1 standin=$2 render_guid=$3 capture_guid=$4 root log
  new_session "$session"
  local step
  for step in "wineboot -i" "winecfg -v win10" \
              "reg add HKCU\\Software\\Wine\\Drivers /v Audio /d alsa /f" \
              "reg add HKCU\\Software\\Wine\\Drivers\\winealsa.drv\\devices\\0,default /v guid /t REG_BINARY /d $(guid_bytes "$render_guid") /f" \
              "reg add HKCU\\Software\\Wine\\Drivers\\winealsa.drv\\devices\\1,default /v guid /t REG_BINARY /d $(guid_bytes "$capture_guid") /f"; do
    # shellcheck disable=SC2086 # each step is a command line without blanks in its words
    setup_step "$log" $step || { cat "$log" >&2; echo "setup step failed: $step" >&2; exit 1; }
  done
  local server='HKLM\Software\Classes\CLSID\{294935CE-F637-4E7C-A41B-AB255460B862}\InprocServer32'
  local dll
  dll="Z:$(tr '/' "\\\\" <<<"$standin")"
  if ! setup_step "$log" reg add "$server" /ve /d "$dll" /f ||
     ! setup_step "$log" reg add "$server" /v ThreadingModel /d Both /f; then
    cat "$log" >&2
    echo "registering the stand-in server failed" >&2
    exit 1
  fi
  echo "Wine session ready in $root ($("$WINE" --version))"
}

run() {
  local session=$1 devices=$2
  shift 2
  find_wine
  load_session "$session"
  case "$devices" in
    none | null) export HOME="$KORVANE_WINE_ROOT/home-$devices" ;;
    *) echo "unknown device set: $devices" >&2; exit 2 ;;
  esac
  if [ "${1:-}" = --path ]; then
    WINEPATH="Z:$(tr '/' "\\\\" <<<"$2")"
    export WINEPATH
    shift 2
  fi
  wine_quiet "$@"
}

cleanup() {
  local session=$1
  [ -f "$session" ] || return 0
  find_wine
  load_session "$session"
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
  case "$KORVANE_WINE_ROOT" in
    */korvane-wine.*) rm -rf "$KORVANE_WINE_ROOT" ;;
  esac
  rm -f "$session"
}

command=${1:-}
shift || true
case "$command" in
  setup) [ $# -eq 4 ] || { echo "usage: wine.sh setup SESSION STANDIN_DLL RENDER_GUID CAPTURE_GUID" >&2; exit 2; }
         setup "$@" ;;
  setup-stand-in) [ $# -eq 3 ] || { echo "usage: wine.sh setup-stand-in SESSION WINDOWS_BUILD_DIR MACHINE_FILE" >&2; exit 2; }
                  setup_stand_in "$@" ;;
  stand-in-machine) [ $# -eq 3 ] || { echo "usage: wine.sh stand-in-machine SESSION WINDOWS_BUILD_DIR MACHINE_FILE" >&2; exit 2; }
                    stand_in_machine "$@" ;;
  run) [ $# -ge 3 ] || { echo "usage: wine.sh run SESSION none|null [--path WINDIR] PROGRAM [ARGS...]" >&2; exit 2; }
       run "$@" ;;
  cleanup) [ $# -eq 1 ] || { echo "usage: wine.sh cleanup SESSION" >&2; exit 2; }
           cleanup "$@" ;;
  *) echo "usage: wine.sh setup|setup-stand-in|stand-in-machine|run|cleanup ..." >&2; exit 2 ;;
esac

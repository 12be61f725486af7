#!/usr/bin/env bash
# Prepares a Wine prefix whose audio platform is winsim's machine model: the
# Windows binaries run there on the simulated machine a machine file
# describes, the same file a Linux run uses.
#
#   stand-in-prefix.sh PREFIX MACHINE-FILE
#
# PREFIX is made (or brought up to date) as a Wine prefix; the audio stand-in
# (korvane_audio_standin.dll) is registered there as the multimedia device
# enumerator's class, on MACHINE-FILE, which it reads at every program's start
# and writes back as the machine's disk; registration writes the machine's
# registry keys into the prefix's registry and gives Wine the Windows version
# the file names. The policy-configuration stand-in (korvane_policy_standin.dll)
# is registered beside it. Both are taken from the Windows build's bin folder:
# KORVANE_WINDOWS_BUILD (default: build/windows of this tree). Then, e.g.:
#
#   WINEPREFIX=PREFIX wine64 build/windows/bin/korvanectl.exe modules
set -euo pipefail

usage() { echo "usage: stand-in-prefix.sh PREFIX MACHINE-FILE" >&2; exit 2; }
[ $# -eq 2 ] || usage
here=$(cd "$(dirname "$0")" && pwd)
bin=${KORVANE_WINDOWS_BUILD:-$here/../../build/windows}/bin
for dll in korvane_audio_standin.dll korvane_policy_standin.dll; do
  [ -f "$bin/$dll" ] || { echo "stand-in-prefix.sh: $bin/$dll is not built (cmake --build --preset windows)" >&2; exit 2; }
done
[ -f "$2" ] || { echo "stand-in-prefix.sh: no machine file $2" >&2; exit 2; }
machine=$(realpath "$2")
bin=$(realpath "$bin")
mkdir -p "$1"
WINEPREFIX=$(realpath "$1")
export WINEPREFIX WINEDEBUG=-all
# No downloads of Wine's .NET and HTML engines.
export WINEDLLOVERRIDES="mscoree,mshtml="

wine=${KORVANE_WINE:-$(command -v wine64 || true)}
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "stand-in-prefix.sh: wine64 not found (Debian package wine64)" >&2; exit 1; }

# A Unix path as the Windows path of Wine's Z: drive.
windows_path() { printf 'Z:%s' "$(tr '/' "\\\\" <<<"$1")"; }

# Now and then Wine fails to start a program; every step may be repeated.
step() {
  local attempt
  for attempt in 1 2 3; do
    "$wine" "$@" </dev/null >>"$log" 2>&1 && return 0
    echo "step failed (attempt $attempt): $*" >>"$log"
  done
  cat "$log" >&2
  echo "stand-in-prefix.sh: failed: $*" >&2
  exit 1
}

log=$(mktemp "${TMPDIR:-/tmp}/stand-in-prefix.XXXXXX")
trap 'rm -f "$log"' EXIT
step wineboot -i
# No audio driver of Wine's: the stand-in is the machine's audio platform.
step reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f
step reg add 'HKLM\Software\Korvane\AudioStandIn' /v MachineFile /d "$(windows_path "$machine")" /f
policy='HKLM\Software\Classes\CLSID\{294935CE-F637-4E7C-A41B-AB255460B862}\InprocServer32'
step reg add "$policy" /ve /d "$(windows_path "$bin/korvane_policy_standin.dll")" /f
step reg add "$policy" /v ThreadingModel /d Both /f
# The audio stand-in registers itself: the machine's registry keys, its
# Windows version, the enumerator's class.
step regsvr32 /s "$(windows_path "$bin/korvane_audio_standin.dll")"
echo "Wine prefix $WINEPREFIX runs on $machine"

#!/usr/bin/env bash
# Holds winsim against Wine: runs the platform probe (PlatformProbe.cpp) on
# winsim from the Linux build and under Wine from the Windows build, with the
# host manifest and without it, and compares what they print line by line.
# Each difference must be listed in known-differences.txt with its reason; a
# new one fails, and so does a listed one that no longer shows.
#
#   diff.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
linux=$(cd "${1:?usage: diff.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)
windows=$(cd "${2:?usage: diff.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)
probe=$linux/tests/korvane_probe
# shellcheck source-path=SCRIPTDIR source=../windows/scripts/wine_session.sh
. "$here/../windows/scripts/wine_session.sh"
wine_require_built diff.sh "$probe" "$windows/bin/korvane_probe.exe" "$windows/bin/korvane_probe_unmanifested.exe"
# Wine: a fresh session with ALSA's null device, one render and one capture
# endpoint, as on the probe's machine.
wine_session_start probe "$windows"

# winsim: the probe's machine, and an empty Windows 10 machine whose host has
# no manifest.
WINSIM_MACHINE=$here/probe-machine.json WINSIM_MACHINE_READONLY=1 "$probe" >"$work/winsim.txt"
printf '{"host": {"manifest": false}}\n' >"$work/unmanifested.json"
WINSIM_MACHINE=$work/unmanifested.json WINSIM_MACHINE_READONLY=1 "$probe" | grep '^VerifyVersionInfoW' \
  >"$work/winsim-unmanifested.txt"

wine_run "$windows/bin/korvane_probe.exe" | tr -d '\r' >"$work/wine.txt"
wine_run "$windows/bin/korvane_probe_unmanifested.exe" | tr -d '\r' |
  grep '^VerifyVersionInfoW' >"$work/wine-unmanifested.txt"

bash "$here/compare.sh" "$here/known-differences.txt" \
  "with the host manifest" "$work/wine.txt" "$work/winsim.txt" \
  "without the host manifest" "$work/wine-unmanifested.txt" "$work/winsim-unmanifested.txt"

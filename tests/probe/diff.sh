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
linux=${1:?usage: diff.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR}
windows=${2:?usage: diff.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR}
probe=$linux/tests/korvane_probe
for program in "$probe" "$windows/bin/korvane_probe.exe" "$windows/bin/korvane_probe_unmanifested.exe"; do
  [ -x "$program" ] || [ -f "$program" ] || { echo "diff.sh: $program is not built" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-probe.XXXXXX")
session=$work/wine-session
wine_sh=$here/../windows/wine.sh
cleanup() {
  bash "$wine_sh" cleanup "$session" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# winsim: the probe's machine, and an empty Windows 10 machine whose host has
# no manifest.
WINSIM_MACHINE=$here/probe-machine.json WINSIM_MACHINE_READONLY=1 "$probe" >"$work/winsim.txt"
printf '{"host": {"manifest": false}}\n' >"$work/unmanifested.json"
WINSIM_MACHINE=$work/unmanifested.json WINSIM_MACHINE_READONLY=1 "$probe" | grep '^VerifyVersionInfoW' \
  >"$work/winsim-unmanifested.txt"

# Wine: a fresh session with ALSA's null device, one render and one capture
# endpoint, as on the probe's machine.
bash "$wine_sh" setup "$session" "$windows/bin/korvane_policy_standin.dll" \
  "{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}" "{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E9}" >/dev/null
bash "$wine_sh" run "$session" null "$windows/bin/korvane_probe.exe" | tr -d '\r' >"$work/wine.txt"
bash "$wine_sh" run "$session" null "$windows/bin/korvane_probe_unmanifested.exe" | tr -d '\r' |
  grep '^VerifyVersionInfoW' >"$work/wine-unmanifested.txt"

bash "$here/compare.sh" "$here/known-differences.txt" \
  "with the host manifest" "$work/wine.txt" "$work/winsim.txt" \
  "without the host manifest" "$work/wine-unmanifested.txt" "$work/winsim-unmanifested.txt"

#!/usr/bin/env bash
# A machine no one here wrote, replayed in winsim: korvanectl.exe takes a
# snapshot of the Wine prefix's machine (ALSA's null endpoints, FX values
# planted with `reg import`), the file is copied out, and on Linux Init's log
# on the replay must be Init's log under Wine, line for line. The replay's own
# snapshot must be the snapshot it came from.
#
#   wine_roundtrip.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
linux=$(cd "${1:?usage: wine_roundtrip.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)
windows=$(cd "${2:?usage: wine_roundtrip.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)
tool=$linux/tools/korvanectl/korvanectl
tool_exe=$windows/bin/korvanectl.exe
# shellcheck source-path=SCRIPTDIR source=../windows/scripts/wine_session.sh
. "$here/../windows/scripts/wine_session.sh"
wine_require_built wine_roundtrip.sh "$tool" "$tool_exe"
wine_session_start roundtrip "$windows"
# The first program that sees the null device makes its endpoints; from then
# on Wine lists them as its registry holds them.
wine_run "$tool_exe" modules >/dev/null 2>&1 || true
cp "$here/planted.reg" "$work/planted.reg"
wine_run reg import planted.reg >/dev/null 2>&1

# Under Wine: the snapshot, and Init's log. Init fails there (no device
# topology), so the tool's status is 1 and its log is what it printed.
wine_run "$tool_exe" snapshot --out wine.json
status=0
wine_run "$tool_exe" --verbose log >/dev/null 2>"$work/wine-raw.log" || status=$?
[ "$status" = 1 ] || { echo "FAILED: korvanectl.exe log ended with $status under Wine, expected 1" >&2; exit 1; }
# Console text on Windows ends its lines with CR LF.
tr -d '\r' <"$work/wine-raw.log" >"$work/wine.log"

# On Linux: the copy replayed in winsim.
cp "$work/wine.json" "$work/replay.json"
status=0
"$tool" --machine "$work/replay.json" --verbose log >/dev/null 2>"$work/replay.log" || status=$?
[ "$status" = 1 ] || { echo "FAILED: korvanectl log ended with $status on the replay, expected 1" >&2; exit 1; }

failed=0
if ! diff -u "$work/wine.log" "$work/replay.log"; then
  echo "FAILED: Init's log on the replay differs from Init's log under Wine (above)"
  failed=1
fi
tail -n 1 "$work/wine.log" | grep -qx 'Device activation failed! Result: 0x80004002' ||
  { echo "FAILED: Init under Wine no longer ends in the topology activation failure"; failed=1; }
for text in '"host": {"manifest": true}' '"call": "IMMDevice::Activate"' '"result": "0x80004002"' \
            '"{6c4d2e1f-0a9b-4c8d-9e7f-1a2b3c4d5e6f},12": {"binary": "4100deadbeef"}' '"fxAnswers"'; do
  grep -qF "$text" "$work/wine.json" || { echo "FAILED: the snapshot lacks $text"; failed=1; }
done
"$tool" --machine "$work/replay.json" snapshot --out "$work/again.json" >/dev/null
if ! diff -u "$work/wine.json" "$work/again.json"; then
  echo "FAILED: the replay's snapshot differs from the snapshot it replays (above)"
  failed=1
fi
cmp -s "$work/wine.json" "$work/replay.json" || { echo "FAILED: the replay changed its machine file"; failed=1; }
if [ "$failed" = 0 ]; then
  echo "Wine round trip: $(wc -l <"$work/wine.log") log lines identical, snapshot of the replay identical"
  echo "1 passed, 0 failed"
fi
exit "$failed"

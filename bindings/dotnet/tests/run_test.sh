#!/usr/bin/env bash
# Runs a C# test program on a copy of a machine file, finding libkorvane_c.so
# in LIBRARY_DIR:  run_test.sh MACHINE LIBRARY_DIR COMMAND...
# (COMMAND: mono and the program, with any prefix a sanitizer build needs).
set -euo pipefail
machine=$1 library_dir=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-dotnet.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$machine" "$work/machine.json"
WINSIM_MACHINE="$work/machine.json" LD_LIBRARY_PATH="$library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$@"

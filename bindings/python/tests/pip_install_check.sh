#!/usr/bin/env bash
# The package installs with pip from its folder, offline, with the C
# interface library put beside it, and the installed copy loads that library
# with no KORVANE_LIBRARY set:
#   pip_install_check.sh PYTHON PACKAGE_DIR LIBRARY WORK_DIR
# KORVANE_TEST_PRELOAD: a sanitizer run time the interpreter must load first.
set -euo pipefail
python=$1 package=$2 library=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
# Built from a copy, so that the build leaves nothing in the source tree.
cp -r "$package" "$work/source"
rm -rf "$work/source/tests"
# The version the backend reads from the project's tree, which the copy is not in.
(cd "$package" && "$python" -c 'import sys; sys.path.insert(0, "build_backend"); import korvane_wheel; print(korvane_wheel.version())') \
  >"$work/source/VERSION"
cp "$library" "$work/source/korvane/libkorvane_c.so"
"$python" -m pip install --quiet --root-user-action=ignore --no-build-isolation --no-deps --no-index \
  --target "$work/site" "$work/source"
cd "$work"
preload=()
[ -z "${KORVANE_TEST_PRELOAD:-}" ] || preload=("LD_PRELOAD=$KORVANE_TEST_PRELOAD" ASAN_OPTIONS=detect_leaks=0)
env -u KORVANE_LIBRARY "${preload[@]}" PYTHONPATH="$work/site" "$python" -c '
import importlib.metadata, korvane, os, sys
assert os.path.dirname(korvane.__file__) == os.path.join(sys.argv[1], "korvane"), korvane.__file__
# The marker for type checkers is installed, and the metadata carries the
# version the package holds.
assert os.path.isfile(os.path.join(os.path.dirname(korvane.__file__), "py.typed"))
assert importlib.metadata.version("korvane") == korvane.__version__, importlib.metadata.version("korvane")
with korvane.Korvane() as k:
    k.init()
print("installed korvane", korvane.library_version(), "from", os.path.dirname(korvane.__file__))
' "$work/site"

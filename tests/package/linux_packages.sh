#!/usr/bin/env bash
# The Linux release packages as a user takes them, each unpacked or installed
# in a fresh folder outside the build tree:
#
#   linux_packages.sh CHECK PACKAGES_DIR VERSION SOURCE_DIR
#
#   c-host      a C host built with pkg-config from the tarball lists the demo
#   cmake-host  a C++ host through find_package from the tarball runs
#   wheel       the wheel in a fresh venv, offline: import korvane lists the demo
#   source      bindings/python installs offline in a fresh venv, with and
#               without build isolation
#   dotnet      a C# host against the tarball's assembly under mono, which
#               finds its native libraries beside it (and names where it
#               looked when they are not there)
#   deb         the .deb's fields and files; its korvanectl lists the demo
#   versions    every version a package shows is VERSION
#
# KORVANE_PACKAGE_PYTHON: the Python for the venvs (default /usr/bin/python3).
set -euo pipefail
# A grep at the end of a pipe reads all its input: grep -q would stop early
# and fail the pipe through its writer's SIGPIPE.
check=$1 packages=$2 version=$3 source=$4
expect=$source/tests/windows/scripts/expect_run.sh
python=${KORVANE_PACKAGE_PYTHON:-/usr/bin/python3}
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Nothing of the build tree may help: no library path, no Python path.
unset LD_LIBRARY_PATH PYTHONPATH KORVANE_LIBRARY MONO_PATH WINSIM_MACHINE

tarball=$packages/korvane-$version-linux-x86_64.tar.gz
deb=$packages/korvane_${version}_amd64.deb
wheel=$packages/korvane-$version-py3-none-linux_x86_64.whl
demo_module="/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/SFX"

need() {
  [ -f "$1" ] || { echo "$1 is not there: build the package target first" >&2; exit 1; }
}

# The tarball unpacked into $root, and a copy of its demo machine in
# $machine (a run may write the machine back).
unpack_tarball() {
  need "$tarball"
  tar -xzf "$tarball" -C "$work"
  root=$work/korvane-$version-linux-x86_64
  [ -d "$root" ] || { echo "$tarball does not unpack to korvane-$version-linux-x86_64/" >&2; exit 1; }
  machine=$work/demo-laptop.json
  cp "$root/share/korvane/machines/demo-laptop.json" "$machine"
}

fresh_venv() {
  "$python" -m venv "$1"
}

check_c_host() {
  unpack_tarball
  # Only the tarball's pkg-config folder is searched.
  export PKG_CONFIG_LIBDIR=$root/lib/pkgconfig PKG_CONFIG_PATH=
  [ "$(pkg-config --modversion korvane_c)" = "$version" ] || { echo "korvane_c.pc is not version $version" >&2; exit 1; }
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$work/host" "$source/docs/examples/c/host.c" $(pkg-config --cflags --libs korvane_c)
  WINSIM_MACHINE=$machine LD_LIBRARY_PATH=$root/lib bash "$expect" --out "13 module(s)" --out "$demo_module" \
    --out "first firmware module: on" --no-err -- "$work/host"
  # The tarball's tool on its own libraries.
  bash "$expect" --out "13 module(s): 7 on the DSP (FW), 6 APO" -- "$root/bin/korvanectl" --machine "$machine" modules
}

check_cmake_host() {
  unpack_tarball
  cmake -S "$source/tests/package" -B "$work/host" -DCMAKE_PREFIX_PATH="$root" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/host" >/dev/null
  # The library comes with its empty machine when none is named.
  bash "$expect" --out "Init succeeded" -- "$work/host/korvane_host"
  bash "$expect" --out "0 module(s)" -- "$work/host/korvane_c_host"
}

check_wheel() {
  need "$wheel"
  fresh_venv "$work/venv"
  "$work/venv/bin/pip" install --quiet --no-index --disable-pip-version-check "$wheel"
  cp "$source/platform/winsim/machines/demo-laptop.json" "$work/demo-laptop.json"
  cd "$work"
  WINSIM_MACHINE=$work/demo-laptop.json bash "$expect" --out "FW SFX func_01&ven_abcd&dev_1234/espeakers" \
    --out "status: True block: 00010203" --no-err -- "$work/venv/bin/python" "$source/docs/examples/python/host.py"
  # Imported from the venv, the library from inside the package.
  "$work/venv/bin/python" -c '
import os, sys, korvane, korvane._native as native
package = os.path.dirname(korvane.__file__)
assert package.startswith(sys.argv[1]), package
assert native.library_path() == os.path.join(package, "libkorvane_c.so"), native.library_path()
' "$work/venv"
}

check_source() {
  # A copy of the tree's parts the package reads: its folder, and the
  # project's CMakeLists.txt, whose project() line holds the version.
  mkdir -p "$work/tree/bindings"
  cp "$source/CMakeLists.txt" "$work/tree/"
  cp -r "$source/bindings/python" "$work/tree/bindings/python"
  for isolation in --no-build-isolation ""; do
    rm -rf "$work/venv"
    fresh_venv "$work/venv"
    # shellcheck disable=SC2086
    "$work/venv/bin/pip" install --quiet --no-index --disable-pip-version-check $isolation "$work/tree/bindings/python"
    (cd "$work" && "$work/venv/bin/python" -c '
import importlib.metadata, sys, korvane
assert importlib.metadata.version("korvane") == sys.argv[1], importlib.metadata.version("korvane")
' "$version")
  done
}

check_dotnet() {
  unpack_tarball
  mkdir "$work/app"
  mcs -nologo -warnaserror -r:"$root/lib/Korvane.dll" -out:"$work/app/Host.exe" "$source/docs/examples/dotnet/Host.cs"
  # The assembly from the package's lib folder, its native libraries beside it.
  MONO_PATH=$root/lib WINSIM_MACHINE=$machine bash "$expect" --out "status: True, block: 00-01-02-03" \
    --out "$demo_module" --no-err -- mono "$work/app/Host.exe"
  # Copied alone beside the program: it says where it looked.
  cp "$root/lib/Korvane.dll" "$work/app/"
  bash "$expect" --status 1 --err "the Korvane C interface library was not found: looked for libkorvane_c.so (with libwinsim.so beside it) in $work/app (beside the assembly), then where the platform's loader looks (LD_LIBRARY_PATH and the system's library folders)" \
    -- mono "$work/app/Host.exe"
}

check_deb() {
  need "$deb"
  local field
  for field in "Package=korvane" "Version=$version" "Architecture=amd64"; do
    [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "${field#*=}" ] || { echo "$deb: ${field%%=*} is not ${field#*=}" >&2; exit 1; }
  done
  dpkg-deb -f "$deb" Depends | grep "libstdc++6" >/dev/null || { echo "$deb does not depend on libstdc++6" >&2; exit 1; }
  dpkg-deb -x "$deb" "$work/root"
  local file
  for file in bin/korvanectl lib/libkorvane.so.0 lib/libkorvane_c.so.0 lib/libwinsim.so lib/Korvane.dll \
              lib/pkgconfig/korvane_c.pc lib/cmake/Korvane/KorvaneConfig.cmake include/korvane/Korvane.h \
              include/korvane/korvane_c.h share/korvane/machines/demo-laptop.json share/korvane/KorvaneHost.manifest \
              share/bash-completion/completions/korvanectl share/doc/korvane/CHANGELOG.md \
              share/doc/korvane/docs/install.md; do
    [ -e "$work/root/usr/$file" ] || { echo "$deb does not install /usr/$file" >&2; exit 1; }
  done
  cp "$work/root/usr/share/korvane/machines/demo-laptop.json" "$work/demo-laptop.json"
  bash "$expect" --out "13 module(s): 7 on the DSP (FW), 6 APO" -- \
    "$work/root/usr/bin/korvanectl" --machine "$work/demo-laptop.json" modules
}

check_versions() {
  unpack_tarball
  need "$deb"
  need "$wheel"
  local found=()
  found+=("korvanectl --version=$("$root/bin/korvanectl" --version)")
  found+=("korvane_c.pc=$(PKG_CONFIG_LIBDIR=$root/lib/pkgconfig pkg-config --modversion korvane_c)")
  found+=("deb=$(dpkg-deb -f "$deb" Version)")
  # CMake's own variable, for CMake to expand.
  # shellcheck disable=SC2016
  printf 'include("%s")\nmessage("cmake package=${PACKAGE_VERSION}")\n' \
    "$root/lib/cmake/Korvane/KorvaneConfigVersion.cmake" >"$work/version.cmake"
  found+=("$(cmake -DPACKAGE_FIND_VERSION="$version" -P "$work/version.cmake" 2>&1)")
  mkdir "$work/wheel"
  (cd "$work/wheel" && "$python" -m zipfile -e "$wheel" .)
  found+=("$(cd "$work" && PYTHONPATH=$work/wheel "$python" -c '
import importlib.metadata, korvane
print("wheel=%s korvane_library_version()=%s" % (importlib.metadata.version("korvane"), korvane.library_version()))')")
  mcs -nologo -warnaserror -r:"$root/lib/Korvane.dll" -out:"$work/AssemblyVersion.exe" \
    "$source/tests/package/AssemblyVersion.cs"
  found+=("$(MONO_PATH=$root/lib mono "$work/AssemblyVersion.exe" library)")
  printf '%s\n' "${found[@]}"
  local expected=("korvanectl --version=korvanectl $version" "korvane_c.pc=$version" "deb=$version"
                  "cmake package=$version"
                  "wheel=$version korvane_library_version()=$version"
                  "assembly $version.0 file $version.0 informational $version library $version")
  local want
  for want in "${expected[@]}"; do
    printf '%s\n' "${found[@]}" | grep -xF "$want" >/dev/null || { echo "expected: $want" >&2; exit 1; }
  done
}

case "$check" in
  c-host) check_c_host ;;
  cmake-host) check_cmake_host ;;
  wheel) check_wheel ;;
  source) check_source ;;
  dotnet) check_dotnet ;;
  deb) check_deb ;;
  versions) check_versions ;;
  *) echo "linux_packages.sh: unknown check $check" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# The Windows zip as a user takes it, unpacked in a fresh folder outside the
# build tree:
#
#   windows_packages.sh prepare STATE ZIP SOURCE_DIR OBJDUMP CLANG LLVM_DLLTOOL LLVM_RC LLD_LINK CLANG_CL
#       unpacks ZIP into a new folder (its path written to the file STATE),
#       builds there a C host for the MSVC ABI against the zip's korvane_c.lib
#       and headers alone, in a folder holding just the zip's bin/ besides;
#       the same host as an MSVC project through find_package (clang-cl for
#       cl), and a mingw C++ and C host through find_package from the zip
#   windows_packages.sh contents STATE VERSION OBJDUMP
#       what the zip holds and lacks; every DLL in bin/ needed and stripped
#   windows_packages.sh versions STATE VERSION
#       the zip's name, the version resources, the wheel, the assembly and
#       the NuGet package all carry VERSION
#   windows_packages.sh run STATE PROGRAM [ARGS...]
#       runs PROGRAM with @ROOT@ in any argument replaced by the zip's folder
#   windows_packages.sh cleanup STATE
set -euo pipefail
# A grep at the end of a pipe reads all its input: grep -q would stop early
# and fail the pipe through its writer's SIGPIPE.
step=$1 state=$2
shift 2

load() {
  [ -f "$state" ] || { echo "no unpacked zip in $state: run prepare first" >&2; exit 1; }
  root=$(cat "$state")
  [ -d "$root" ] || { echo "$root, where the zip was unpacked, is gone" >&2; exit 1; }
}

fail() {
  echo "$*" >&2
  exit 1
}

prepare() {
  local zip=$1 source=$2 objdump=$3 clang=$4 dlltool=$5 rc=$6 link=$7 clang_cl=$8
  [ -f "$zip" ] || fail "$zip is not there: build the package target first"
  zip=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")
  [ ! -f "$state" ] || cleanup
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-zip.XXXXXX")
  echo "$work/$(basename "$zip" .zip)" >"$state"
  (cd "$work" && python3 -m zipfile -e "$zip" .)
  load

  # The MSVC-ABI host: the zip's header and korvane_c.lib, the manifest text
  # of share/korvane; no C run time. The LLVM tools get names relative to the
  # folder (an absolute /path reads to them as an option).
  mkdir "$work/msvc"
  cp "$source/tests/windows/msvc_host/MsvcHost.c" "$source/tests/windows/msvc_host/kernel32.def" \
     "$root/share/korvane/KorvaneHost.manifest" "$root/lib/korvane_c.lib" "$work/msvc/"
  cp -r "$root/include" "$work/msvc/include"
  (cd "$work/msvc" &&
   printf '1 24 "KorvaneHost.manifest"\n' >host.rc &&
   "$dlltool" -m i386:x86-64 -d kernel32.def -l kernel32.lib &&
   "$rc" /FO host.res host.rc &&
   "$clang" --target=x86_64-pc-windows-msvc -std=c99 -O1 -ffreestanding -fno-builtin -Wall -Wextra -pedantic -Werror \
     -Iinclude -c MsvcHost.c -o MsvcHost.obj &&
   "$link" /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib /out:korvane_msvc_host.exe MsvcHost.obj \
     host.res korvane_c.lib kernel32.lib) || fail "Building the MSVC-ABI host against the zip failed"
  mkdir "$work/msvc-run"
  cp "$root"/bin/* "$work/msvc/korvane_msvc_host.exe" "$work/msvc-run/"

  # mingw hosts of the class and of the C interface, through the CMake
  # package (a cross build re-roots its package search: the folder is named).
  if ! { cmake -S "$source/tests/package" -B "$work/mingw" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
           -DKorvane_DIR="$root/lib/cmake/Korvane" -DCMAKE_BUILD_TYPE=Release &&
         cmake --build "$work/mingw"; } >"$work/mingw.log" 2>&1; then
    cat "$work/mingw.log" >&2
    fail "Building the mingw hosts through find_package from the zip failed"
  fi
  # The MSVC project's package must hand it korvane_c.lib (its CMakeLists.txt
  # says so); it too runs from a folder holding the zip's bin/.
  if ! { cmake -S "$source/tests/package/msvc_consumer" -B "$work/msvc-cmake" \
           -DCMAKE_TOOLCHAIN_FILE="$source/tests/package/msvc_consumer/clang-cl.cmake" -DKORVANE_CLANG_CL="$clang_cl" \
           -DKORVANE_LLD_LINK="$link" -DKORVANE_LLVM_DLLTOOL="$dlltool" -DKorvane_DIR="$root/lib/cmake/Korvane" \
           -DCMAKE_BUILD_TYPE=Release &&
         cmake --build "$work/msvc-cmake"; } >"$work/msvc-cmake.log" 2>&1; then
    cat "$work/msvc-cmake.log" >&2
    fail "Building the MSVC host through find_package from the zip failed"
  fi
  mkdir "$work/msvc-cmake-run"
  cp "$root"/bin/* "$work/msvc-cmake/korvane_msvc_consumer.exe" "$work/msvc-cmake-run/"

  local host
  for host in msvc-run/korvane_msvc_host.exe msvc-cmake-run/korvane_msvc_consumer.exe; do
    "$objdump" -p "$work/$host" | grep "DLL Name: korvane_c.dll" >/dev/null || fail "$host does not import korvane_c.dll"
  done
}

# The DLLs a PE file imports, one a line, in lower case.
imports_of() {
  "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]'
}

contents() {
  local version=$1
  objdump=$2
  load
  local file
  for file in bin/korvane.dll bin/korvane_c.dll bin/korvanectl.exe lib/libkorvane.dll.a lib/libkorvane_c.dll.a \
              lib/korvane_c.lib include/korvane/Korvane.h include/korvane/korvane_c.h \
              lib/cmake/Korvane/KorvaneConfig.cmake lib/cmake/Korvane/KorvaneConfigVersion.cmake \
              share/korvane/KorvaneHost.manifest share/korvane/KorvaneHostManifest.cmake share/korvane/korvanectl.bash \
              "python/korvane-$version-py3-none-win_amd64.whl" dotnet/Korvane.dll dotnet/korvane_c.dll \
              "dotnet/Korvane.$version.nupkg" README.md LICENSE CHANGELOG.md docs/install.md; do
    [ -f "$root/$file" ] || fail "the zip lacks $file"
  done
  [ ! -e "$root/share/korvane/machines" ] || fail "the zip holds sample machines, which the Windows tool cannot use"

  # Every run-time DLL in bin/ is imported by a program or DLL beside it;
  # every import of the compiler's run time or of ours is in bin/; nothing
  # there keeps debug sections.
  local imported=() name
  for file in "$root"/bin/*; do
    mapfile -t -O "${#imported[@]}" imported < <(imports_of "$file")
    ! "$objdump" -h "$file" | grep '\.debug_' >/dev/null || fail "bin/$(basename "$file") keeps its debug sections"
  done
  for file in "$root"/bin/*.dll; do
    name=$(basename "$file" | tr '[:upper:]' '[:lower:]')
    [[ "$name" != korvane* ]] || continue
    printf '%s\n' "${imported[@]}" | grep -xF "$name" >/dev/null || fail "bin/$(basename "$file") is needed by nothing in bin/"
  done
  for name in "${imported[@]}"; do
    case "$name" in
      lib*.dll | korvane*.dll) [ -f "$root/bin/$name" ] || fail "bin/ lacks $name, which a file there imports" ;;
    esac
  done
  ! "$objdump" -h "$root/dotnet/korvane_c.dll" | grep '\.debug_' >/dev/null || fail "dotnet/korvane_c.dll keeps its debug sections"

  # The completion as the Windows tool writes it: Unix line ends, no --machine.
  local completion=$root/share/korvane/korvanectl.bash
  grep -q '^complete -F _korvanectl korvanectl$' "$completion" || fail "korvanectl.bash holds no completion"
  ! grep -q $'\r' "$completion" || fail "korvanectl.bash has Windows line ends"
  ! grep -q -- '--machine' "$completion" || fail "korvanectl.bash offers --machine, which the Windows tool refuses"

  # The wheel holds the DLL, for Windows; the NuGet package the assembly, the
  # DLL and the step that puts it beside the assembly.
  python3 - "$root/python/korvane-$version-py3-none-win_amd64.whl" "$root/dotnet/Korvane.$version.nupkg" <<'EOF'
import sys, zipfile
wheel, nupkg = (set(zipfile.ZipFile(path).namelist()) for path in sys.argv[1:3])
for name in ("korvane/korvane_c.dll", "korvane/__init__.py", "korvane/_native.py"):
    assert name in wheel, "the wheel lacks " + name
assert not any(name.endswith(".so") for name in wheel), "the Windows wheel holds a Linux library"
for name in ("lib/net45/Korvane.dll", "runtimes/win-x64/native/korvane_c.dll", "build/net45/Korvane.targets"):
    assert name in nupkg, "the NuGet package lacks " + name
EOF
}

versions() {
  local version=$1
  load
  [ "$(basename "$root")" = "korvane-$version-win64" ] || fail "the zip unpacks to $(basename "$root")"
  python3 - "$root" "$version" <<'EOF'
import os, re, sys, zipfile
root, version = sys.argv[1:3]
found = {}
# The version resource's strings, UTF-16 in the file.
for name in ("bin/korvane.dll", "bin/korvane_c.dll", "bin/korvanectl.exe", "dotnet/korvane_c.dll"):
    text = open(os.path.join(root, name), "rb").read().decode("utf-16-le", "replace")
    for key in ("FileVersion", "ProductVersion"):
        match = re.search(key + "\x00+([0-9.]+)\x00", text)
        found[name + " " + key] = match.group(1) if match else None
wheel = zipfile.ZipFile(os.path.join(root, "python", "korvane-%s-py3-none-win_amd64.whl" % version))
metadata = wheel.read("korvane-%s.dist-info/METADATA" % version).decode("utf-8")
found["wheel"] = re.search(r"^Version: (.*)$", metadata, re.M).group(1)
tags = wheel.read("korvane-%s.dist-info/WHEEL" % version).decode("ascii")
found["wheel tag"] = re.search(r"^Tag: py3-none-(.*)$", tags, re.M).group(1)
nuspec = zipfile.ZipFile(os.path.join(root, "dotnet", "Korvane.%s.nupkg" % version)).read("Korvane.nuspec").decode("utf-8")
found["nupkg"] = re.search(r"<version>([^<]*)</version>", nuspec).group(1)
wrong = {key: value for key, value in found.items() if value != (version if key != "wheel tag" else "win_amd64")}
for key, value in sorted(found.items()):
    print(key, value)
assert not wrong, "not version %s: %s" % (version, wrong)
EOF
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-assembly.XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" RETURN
  mcs -nologo -warnaserror -r:"$root/dotnet/Korvane.dll" -out:"$work/AssemblyVersion.exe" \
    "$(dirname "$0")/AssemblyVersion.cs"
  local assembly
  assembly=$(MONO_PATH=$root/dotnet mono "$work/AssemblyVersion.exe")
  echo "$assembly"
  [ "$assembly" = "assembly $version.0 file $version.0 informational $version" ] || fail "the assembly is not version $version"
}

run() {
  load
  local arguments=()
  for argument in "$@"; do
    arguments+=("${argument//@ROOT@/$root}")
  done
  "${arguments[@]}"
}

cleanup() {
  if [ -f "$state" ]; then
    local work
    work=$(dirname "$(cat "$state")")
    # Only a folder that prepare made.
    case "$(basename "$work")" in
      korvane-zip.??????) rm -rf "$work" ;;
      *) fail "$state names $work, which is not a folder of ours" ;;
    esac
    rm -f "$state"
  fi
}

case "$step" in
  prepare) prepare "$@" ;;
  contents) contents "$@" ;;
  versions) versions "$@" ;;
  run) run "$@" ;;
  cleanup) cleanup ;;
  *) fail "windows_packages.sh: unknown step $step" ;;
esac

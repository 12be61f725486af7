#!/usr/bin/env bash
# Checks a PE file built for hosts of any toolchain: it imports from Windows'
# own DLLs only (none of the compiler's runtime DLLs) and, for korvane_c.dll,
# exports the C interface's functions by their plain names and nothing else.
#   check_c_dll.sh OBJDUMP FILE [--exports] [--also-import NAME.dll]...
set -euo pipefail
objdump=$1 file=$2
shift 2
check_exports=0
also=()
while [ $# -gt 0 ]; do
  case "$1" in
    --exports) check_exports=1; shift ;;
    --also-import) also+=("$(tr '[:upper:]' '[:lower:]' <<<"$2")"); shift 2 ;;
    *) echo "check_c_dll.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
dump=$("$objdump" -p "$file")
status=0

imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr '[:upper:]' '[:lower:]')
while IFS= read -r dll; do
  [ -n "$dll" ] || continue
  case "$dll" in
    kernel32.dll | advapi32.dll | ole32.dll | oleaut32.dll | user32.dll | msvcrt.dll | ucrtbase.dll | ntdll.dll | \
    shell32.dll | version.dll | api-ms-win-*) ;;
    *)
      if ! printf '%s\n' "${also[@]+"${also[@]}"}" | grep -qxF -- "$dll"; then
        echo "imports a DLL that is not Windows' own: $dll"
        status=1
      fi ;;
  esac
done <<<"$imports"

if [ "$check_exports" = 1 ]; then
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] //p')
  for wanted in korvane_interface_version korvane_library_version korvane_result_text korvane_create korvane_destroy \
                korvane_set_logger korvane_init korvane_set_parameters korvane_get_parameters korvane_read_parameters \
                korvane_set_module_status korvane_get_module_status korvane_catalogue korvane_catalogue_module; do
    grep -qxF -- "$wanted" <<<"$exports" || { echo "missing export: $wanted"; status=1; }
  done
  while IFS= read -r name; do
    case "$name" in
      korvane_*) ;;
      *) echo "exported beyond korvane_*: $name"; status=1 ;;
    esac
  done <<<"$exports"
  echo "exports: $(wc -l <<<"$exports") names: $(tr '\n' ' ' <<<"$exports")"
fi
echo "imports: $(tr '\n' ' ' <<<"$imports")"
[ "$status" -eq 0 ] && echo "$(basename "$file"): ok"
exit "$status"

#!/usr/bin/env bash
# Checks the dynamic symbol table of libkorvane_c.so: the C interface's
# functions, undecorated, and nothing else.
set -euo pipefail
symbols=$(nm -D --defined-only "$1" | awk '{print $3}')
status=0
for wanted in korvane_interface_version korvane_library_version korvane_result_text korvane_create korvane_destroy \
              korvane_set_logger korvane_init korvane_set_parameters korvane_get_parameters korvane_read_parameters korvane_set_module_status \
              korvane_get_module_status korvane_catalogue korvane_catalogue_module; do
  grep -qx -- "$wanted" <<<"$symbols" || { echo "missing export: $wanted"; status=1; }
done
others=$(grep -v '^korvane_' <<<"$symbols" || true)
[ -z "$others" ] || { echo "exported beyond korvane_*: $(head -5 <<<"$others")"; status=1; }
[ "$status" -eq 0 ] && echo "exports: ok ($(wc -l <<<"$symbols") names, all korvane_*)"
exit "$status"

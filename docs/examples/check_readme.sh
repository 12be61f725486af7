#!/usr/bin/env bash
# The README's examples are these files, word for word: each fenced block
# after a line "<!-- example: docs/examples/... -->" must equal that file.
#   check_readme.sh SOURCE_DIR
set -euo pipefail
root=$1
status=0
checked=0
while IFS= read -r file; do
  block=$(awk -v marker="<!-- example: $file -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }
  ' "$root/README.md")
  if [ "$block" != "$(cat "$root/$file")" ]; then
    echo "README's example for $file differs from the file:"
    diff <(printf '%s\n' "$block") "$root/$file" || true
    status=1
  fi
  checked=$((checked + 1))
done < <(sed -n 's/^<!-- example: \(.*\) -->$/\1/p' "$root/README.md")
[ "$checked" -gt 0 ] || { echo "README names no example"; exit 1; }
[ "$status" -eq 0 ] && echo "README: $checked example(s), each the file it names"
exit "$status"

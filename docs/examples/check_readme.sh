#!/usr/bin/env bash
# The pages' examples are these files, word for word: each fenced block after
# a line "<!-- example: docs/examples/... -->" in README.md or docs/*.md must
# equal that file.
#   check_readme.sh SOURCE_DIR
set -euo pipefail
root=$1
status=0
checked=0
for page in "$root/README.md" "$root"/docs/*.md; do
  name=${page#"$root/"}
  while IFS= read -r file; do
    block=$(awk -v marker="<!-- example: $file -->" '
      $0 == marker { found = 1; next }
      found == 1 && /^```/ { found = 2; next }
      found == 2 && /^```/ { exit }
      found == 2 { print }
    ' "$page")
    if [ "$block" != "$(cat "$root/$file")" ]; then
      echo "$name's example for $file differs from the file:"
      diff <(printf '%s\n' "$block") "$root/$file" || true
      status=1
    fi
    checked=$((checked + 1))
  done < <(sed -n 's/^<!-- example: \(.*\) -->$/\1/p' "$page")
done
[ "$checked" -gt 0 ] || { echo "no page names an example"; exit 1; }
[ "$status" -eq 0 ] && echo "$checked example(s), each the file it names"
exit "$status"

#!/usr/bin/env bash
# Runs a program and checks its exit status and what it wrote.
#
#   expect_run.sh [--status N] [--out TEXT]... [--no-out TEXT]... [--err TEXT]...
#                 [--no-err] [--out-equals FILE] -- PROGRAM [ARGS...]
#
# --out and --err name texts that standard output or standard error must
# hold (compared as bytes, anywhere in it), --no-out one that standard output
# must not hold, --no-err asks for an empty standard error, --out-equals a
# file whose bytes standard output must be exactly; the status is 0
# unless --status says otherwise. Both outputs are shown, so that the test
# log has them.
set -uo pipefail

status=0
outs=()
no_outs=()
errs=()
no_err=0
out_equals=
while [ $# -gt 0 ]; do
  case "$1" in
    --status) status=$2; shift 2 ;;
    --out) outs+=("$2"); shift 2 ;;
    --no-out) no_outs+=("$2"); shift 2 ;;
    --err) errs+=("$2"); shift 2 ;;
    --no-err) no_err=1; shift ;;
    --out-equals) out_equals=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "expect_run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "expect_run.sh: no program to run" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-expect.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$@" >"$work/out" 2>"$work/err" </dev/null
got=$?

echo "exit status: $got"
echo "--- standard output:"
cat "$work/out"
echo "--- standard error:"
cat "$work/err"
echo "---"

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
[ "$got" = "$status" ] || fail "exit status $got, expected $status"
for text in "${outs[@]+"${outs[@]}"}"; do
  LC_ALL=C grep -qF -e "$text" "$work/out" || fail "standard output lacks: $text"
done
for text in "${no_outs[@]+"${no_outs[@]}"}"; do
  ! LC_ALL=C grep -qF -e "$text" "$work/out" || fail "standard output holds: $text"
done
for text in "${errs[@]+"${errs[@]}"}"; do
  LC_ALL=C grep -qF -e "$text" "$work/err" || fail "standard error lacks: $text"
done
[ "$no_err" = 0 ] || [ ! -s "$work/err" ] || fail "standard error is not empty"
if [ -n "$out_equals" ] && ! cmp -s "$out_equals" "$work/out"; then
  fail "standard output differs from $out_equals:"
  diff -u "$out_equals" "$work/out" || true
fi
exit "$failed"

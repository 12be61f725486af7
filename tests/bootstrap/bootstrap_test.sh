#!/usr/bin/env bash
# tools/bootstrap against stand-ins for dpkg-query, apt-get, sudo and id: it
# installs only what is missing, updates once, goes through sudo when not
# root, names the packages when it cannot install them, and is the one place
# in the tree that installs packages.
#   bootstrap_test.sh SOURCE_DIR
set -uo pipefail
root=$1
bootstrap="$root/tools/bootstrap"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A bin folder of stand-ins: dpkg-query answers "installed" for the packages
# listed in $work/installed; apt-get logs its arguments to $work/apt.log and
# "installs" by adding to that list; id answers $FAKE_UID; sudo, when asked
# for, logs and runs the command.
stand_ins() {
  local bin="$work/bin-$1"
  mkdir -p "$bin"
  cat >"$bin/dpkg-query" <<EOF
#!/bin/bash
package="\${!#}"
grep -qx "\$package" "$work/installed" 2>/dev/null && printf 'install ok installed' && exit 0
echo "dpkg-query: no packages found matching \$package" >&2
exit 1
EOF
  cat >"$bin/apt-get" <<EOF
#!/bin/bash
echo "apt-get \$*" >>"$work/apt.log"
[ "\${FAKE_APT_FAILS:-}" = 1 ] && exit 100
if [ "\$1" = install ]; then
  for a in "\$@"; do case "\$a" in install | -*) ;; *) echo "\$a" >>"$work/installed" ;; esac; done
fi
exit 0
EOF
  cat >"$bin/id" <<EOF
#!/bin/bash
echo "\${FAKE_UID:-0}"
EOF
  if [ "$1" = sudo ]; then
    cat >"$bin/sudo" <<EOF
#!/bin/bash
echo "sudo \$1" >>"$work/apt.log"
exec "\$@"
EOF
  fi
  ln -s "$(command -v grep)" "$bin/grep"
  ln -s "$(command -v env)" "$bin/env"
  chmod +x "$bin"/*
  echo "$bin"
}

# Runs the bootstrap with only the stand-ins on PATH; output in $work/out.
run() {
  local bin=$1
  shift
  : >"$work/apt.log"
  PATH="$bin" /bin/bash "$bootstrap" "$@" >"$work/out" 2>&1
}

read -r -a run_group < <("$bootstrap" --list run | tr '\n' ' ')
read -r -a test_group < <("$bootstrap" --list test | tr '\n' ' ')
read -r -a ci_group < <("$bootstrap" --list ci | tr '\n' ' ')

# Each group holds the one before it.
[ "${#run_group[@]}" -gt 0 ] || fail "the run group is empty"
[ "${test_group[*]:0:${#run_group[@]}}" = "${run_group[*]}" ] || fail "the test group does not hold the run group"
[ "${ci_group[*]:0:${#test_group[@]}}" = "${test_group[*]}" ] || fail "the ci group does not hold the test group"
{ [ "${#ci_group[@]}" -gt "${#test_group[@]}" ] && [ "${#test_group[@]}" -gt "${#run_group[@]}" ]; } ||
  fail "each group adds packages"

# An unknown group is a usage error.
"$bootstrap" bogus >/dev/null 2>&1
[ $? -eq 2 ] || fail "an unknown group does not exit with status 2"

root_bin=$(stand_ins root)
sudo_bin=$(stand_ins sudo)

# As root, with two packages of the run group there: one update, one install
# of exactly the missing ones, no sudo.
printf '%s\n' "${run_group[0]}" "${run_group[2]}" >"$work/installed"
if ! FAKE_UID=0 run "$root_bin" run; then fail "a root install failed: $(cat "$work/out")"; fi
expected="apt-get update -qq
apt-get install -y -qq --no-install-recommends ${run_group[1]} ${run_group[*]:3}"
[ "$(cat "$work/apt.log")" = "$expected" ] || fail "as root, apt-get was called as: $(cat "$work/apt.log")"

# Nothing missing: no apt-get at all.
if ! FAKE_UID=0 run "$root_bin" run; then fail "with nothing missing it failed"; fi
[ ! -s "$work/apt.log" ] || fail "with nothing missing apt-get ran: $(cat "$work/apt.log")"
FAKE_UID=0 run "$root_bin" --missing run || fail "--missing reports packages when none is missing"

# Not root: through sudo, for the update and the install.
: >"$work/installed"
if ! FAKE_UID=1000 run "$sudo_bin" run; then fail "an install through sudo failed: $(cat "$work/out")"; fi
{ [ "$(grep -c '^sudo ' "$work/apt.log")" -eq 2 ] && [ "$(grep -c '^apt-get update' "$work/apt.log")" -eq 1 ]; } ||
  fail "not root, the calls were: $(cat "$work/apt.log")"

# Not root and no sudo; apt-get failing; no apt at all: exit 1, every missing
# package named.
for case in no-sudo apt-fails not-debian; do
  : >"$work/installed"
  case $case in
    no-sudo) FAKE_UID=1000 run "$root_bin" test ;;
    apt-fails) FAKE_UID=0 FAKE_APT_FAILS=1 run "$root_bin" test ;;
    not-debian) mkdir -p "$work/empty" && run "$work/empty" test ;;
  esac
  status=$?
  [ "$status" -eq 1 ] || fail "$case: exit status $status, not 1"
  grep -qx "  apt-get install ${test_group[*]}" "$work/out" || fail "$case: the packages are not named: $(cat "$work/out")"
done

# The one list: nothing else in the tree installs packages (but for the
# pages that tell a user to install the project's own .deb).
others=$(git -C "$root" grep -n -E 'apt-get|apt install|dpkg -i' -- . ':!tools/bootstrap' ':!tests/bootstrap' 2>/dev/null |
         grep -v -E 'dpkg -i korvane_[A-Za-z0-9.]+_amd64\.deb' || true)
[ -z "$others" ] || fail "packages are installed outside tools/bootstrap: $others"

[ "$failures" -eq 0 ] && echo "bootstrap: ok"
exit "$((failures > 0))"

#!/usr/bin/env bash
# The Makefile hands the build settings to CMake and configures again exactly when they change:
# the stamp it compares holds the given values, keeps its time for the same values and is
# rewritten for others; a value with a quote, which the shell line could not carry, stops make.
#   configure_args_test.sh WORK_DIR
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
stamp=$work/configure-args
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# Nothing of the make or shell that runs the tests: its settings would win over the cases'.
unset MAKEFLAGS MFLAGS MAKELEVEL QUORVEL_PRIMARY_ORIGIN QUORVEL_FALLBACK_ORIGIN QUORVEL_FORMER_ORIGINS QUORVEL_MANIFEST_PUBLIC_KEY

stamp_for() {  # make variable assignments...
  make -s -C "$repo" BUILD_DIR="$work" "$@" "$stamp" >/dev/null
}

stamp_for QUORVEL_PRIMARY_ORIGIN=https://jogar.exemplo.org || fail "make could not write the stamp"
grep -qx -- '-DQUORVEL_PRIMARY_ORIGIN=https://jogar.exemplo.org' "$stamp" || fail "the stamp lacks the primary host: $(cat "$stamp")"
grep -qx -- '-DQUORVEL_FALLBACK_ORIGIN=' "$stamp" || fail "an unset host is not passed as empty: $(cat "$stamp")"
grep -qx -- '-DQUORVEL_MANIFEST_PUBLIC_KEY=' "$stamp" || fail "the key is not passed on: $(cat "$stamp")"
grep -qx -- '-DQUORVEL_FORMER_ORIGINS=' "$stamp" || fail "the former hosts are not passed on: $(cat "$stamp")"
stamp_for QUORVEL_FORMER_ORIGINS=https://antigo.exemplo.org,https://velho.exemplo.org
grep -qx -- '-DQUORVEL_FORMER_ORIGINS=https://antigo.exemplo.org,https://velho.exemplo.org' "$stamp" ||
  fail "the former hosts did not reach the stamp: $(cat "$stamp")"
stamp_for QUORVEL_PRIMARY_ORIGIN=https://jogar.exemplo.org

touch -d '2001-01-01' "$stamp"
stamp_for QUORVEL_PRIMARY_ORIGIN=https://jogar.exemplo.org
[ "$(stat -c %Y "$stamp")" = "$(date -d 2001-01-01 +%s)" ] || fail "the same settings rewrote the stamp (a needless reconfigure)"

# From the environment too, as the guide says.
QUORVEL_PRIMARY_ORIGIN=https://outro.exemplo.org stamp_for
grep -qx -- '-DQUORVEL_PRIMARY_ORIGIN=https://outro.exemplo.org' "$stamp" || fail "another host did not reach the stamp"
[ "$(stat -c %Y "$stamp")" != "$(date -d 2001-01-01 +%s)" ] || fail "another host kept the old stamp (no reconfigure)"

stamp_for
grep -qx -- '-DQUORVEL_PRIMARY_ORIGIN=' "$stamp" || fail "leaving the host out did not return to the built-in one"

if stamp_for "QUORVEL_PRIMARY_ORIGIN=https://x'; touch $work/injected; '" 2>/dev/null; then
  fail "a value with a quote was accepted"
fi
[ ! -e "$work/injected" ] || fail "a value ran a command"
exit $status

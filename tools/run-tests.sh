#!/usr/bin/env bash
# Runs every test under Wine: the build's own prefix, one persistent wineserver and one Xvfb display
# for the whole run, both stopped by their process ids at the end.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/xvfb.sh"
source "$here/lib/second-run.sh"
build_dir=$(cd "${1:-build}" && pwd)
# Wine maps Unix file names through the locale; accented names need a UTF-8 one.
export LC_ALL=C.UTF-8
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=""
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

start_xvfb 90 160 || { echo "could not start Xvfb on a free display" >&2; exit 1; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX" >&2
  wineboot -i >/dev/null 2>&1 </dev/null
  wineserver -w
fi
wineserver -p -f </dev/null >/dev/null 2>&1 &
server_pid=$!
# Warm the prefix so the first test does not pay for starting Wine's services.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
# Xvfb runs no window manager, and Wine then waits up to 2 s for one each time a managed window
# closes: about a minute per run in the suites that show windows of their own. The test programs'
# windows are unmanaged; the launcher exe that the end-to-end tests start keeps Wine's default.
unmanaged="$build_dir/unmanaged-test-windows.reg"
{
  printf 'REGEDIT4\n\n'
  for exe in "$build_dir"/bin/*_tests.exe; do
    [ -f "$exe" ] || continue
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s\\X11 Driver]\n"Managed"="N"\n\n' "${exe##*/}"
  done
} >"$unmanaged"
wine reg import "Z:$unmanaged" >/dev/null 2>&1 </dev/null ||
  echo "could not make the test programs' windows unmanaged; window tests wait for a window manager" >&2
# Wine's desktop process keeps the output of whichever process started it and lives while any
# process uses the desktop: started by a test, it held that test's output open, and CTest waiting,
# until the window tests were over. The holder starts it here, on /dev/null, and keeps it up.
ready_file="$build_dir/desktop-holder.ready"
rm -f "$ready_file"
if [ -f "$build_dir/bin/desktop_holder.exe" ]; then
  wine "$build_dir/bin/desktop_holder.exe" "Z:$ready_file" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 300); do
    [ -f "$ready_file" ] && break
    sleep 0.1
  done
  [ -f "$ready_file" ] || echo "the desktop holder did not report the desktop within 30 s" >&2
fi

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
# QUORVEL_TEST_JOBS and QUORVEL_TEST_FILTER (a CTest -R pattern) narrow a run while working on one
# part; `make test` sets neither.
jobs=${QUORVEL_TEST_JOBS:-$jobs}
filter=()
[ -n "${QUORVEL_TEST_FILTER:-}" ] && filter=(-R "$QUORVEL_TEST_FILTER")
# The native CTest project (the operator's tool for Linux) first, so the main run's summary ends
# the output.
native_status=0
if [ -f "$build_dir/native/CTestTestfile.cmake" ]; then
  (cd "$build_dir/native" && ctest --output-on-failure --timeout 300 -j "$jobs" "${filter[@]}") || native_status=1
fi
cd "$build_dir" || exit 1
# A case runs once; only one whose Wine process died after the case had passed runs again (see
# lib/second-run.sh), and every such second run is named in the last line of the output. The tool
# script site_test.sh applies the same rule to each call of the Windows tool and lists its second
# runs in the file below.
export QUORVEL_SECOND_RUNS="$build_dir/Testing/second-runs.txt"
mkdir -p Testing
: >"$QUORVEL_SECOND_RUNS"
console="$build_dir/Testing/first-run.log"
ctest_args=(--output-on-failure --timeout 300)
ctest "${ctest_args[@]}" -j "$jobs" -O "$console" "${filter[@]}"
main_status=$?
second_runs=()
if [ "$main_status" != 0 ]; then
  if again=$(crashed_after_passing "$console" Testing/Temporary/LastTest.log) && [ -n "$again" ]; then
    numbers=() names=()
    while read -r number name; do
      numbers+=("$number")
      names+=("$name")
    done <<<"$again"
    echo
    echo "Second run of ${#names[@]} case(s) whose process died after the case had passed:"
    printf '  %s\n' "${names[@]}"
    ctest "${ctest_args[@]}" -j "$jobs" -O "$build_dir/Testing/second-run.log" -I "0,0,0,$(IFS=,; echo "${numbers[*]}")"
    main_status=$?
    # A second run that failed in a way CTest does not list counts none of them.
    failed_again=" $(failed_numbers "$build_dir/Testing/second-run.log" | tr '\n' ' ')"
    if [ "$main_status" = 0 ] || [ -n "${failed_again// /}" ]; then
      for i in "${!numbers[@]}"; do
        [[ $failed_again == *" ${numbers[$i]} "* ]] || second_runs+=("${names[$i]}")
      done
    fi
  fi
fi
while IFS= read -r call; do
  [ -n "$call" ] && second_runs+=("$call")
done <"$QUORVEL_SECOND_RUNS"
echo
if [ ${#second_runs[@]} = 0 ]; then
  echo "0 cases passed only on a second run (process died after passing)"
else
  echo "${#second_runs[@]} case(s) passed only on a second run (process died after passing): $(printf '%s; ' "${second_runs[@]}" | sed 's/; $//')"
fi
[ "$main_status" = 0 ] && [ "$native_status" = 0 ]

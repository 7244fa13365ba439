#!/usr/bin/env bash
# Many launchers meeting one server restart (bench_retry_herd.exe under Wine: the launcher's own
# retry rules in simulated time): the peak of new connections the server sees once it is back, and
# how long launchers idle after that, with each spread of the backoff waits. Writes
# BUILD/bench/herd/results.md (a section of the bench's results) and BUILD/bench/herd/goals.md (rows
# of its goals table), and prints the first. Needs only `make build`; bench/run-bench.sh runs it as
# measurement 7 (`BENCH_ONLY=7 make bench`), and it runs on its own as `bench/herd-bench.sh build`.
#
# Knobs (environment):
#   BENCH_HERD_LAUNCHERS  launcher counts ("1000 10000")
#   BENCH_HERD_TRANSFERS  transfers in flight per launcher when the server goes ("1 8")
#   BENCH_HERD_DOWN       seconds the server is down (20)
#   BENCH_HERD_RTT        each link's round trip in ms (20)
set -uo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$src_dir/bench/bench-lib.sh"
build_dir=$(cd "${1:-build}" && pwd)
bench_dir="$build_dir/bench"
herd_dir="$bench_dir/herd"
results="$herd_dir/results.md"
goals="$herd_dir/goals.md"
exe="$build_dir/bin/bench_retry_herd.exe"

launcher_counts=${BENCH_HERD_LAUNCHERS:-1000 10000}
transfer_counts=${BENCH_HERD_TRANSFERS:-1 8}
down=${BENCH_HERD_DOWN:-20}
rtt=${BENCH_HERD_RTT:-20}
spreads="none equal full"

export WINEPREFIX="${WINEPREFIX:-$bench_dir/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

die() { printf 'herd-bench: %s\n' "$*" >&2; exit 1; }
[ -f "$exe" ] || die "$exe is missing: run 'make build' first"
mkdir -p "$herd_dir"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 </dev/null
  wineserver -w
fi

spread_name() {
  case $1 in
    none) echo "none: every wait the whole step" ;;
    equal) echo "equal (the launcher's): half the step plus a random share of the other half" ;;
    full) echo "full: a random share of the whole step" ;;
  esac
}

declare -A figure=()
{
  echo "## 7. A server restart met by many launchers"
  echo
  echo "Every transfer in flight loses its connection as the server goes down for $down s; while it is down each"
  echo "attempt is refused after one round trip ($rtt ms); each transfer waits and tries again by the launcher's own"
  echo "retry rules (\`RetryBackoff\` of net/retry_policy.h, each launcher with a seed of its own, each transfer drawing"
  echo "from it as a session's transfers do), until an attempt reaches the server after it is back or the budget of"
  echo "2 minutes runs out. Simulated time (bench_retry_herd.exe); the server is taken to answer everyone."
  echo
  echo "| Launchers | In flight each | Spread of the waits | New connections, peak per second | Peak per 100 ms | Idle after the server is back, median / 90 % / longest (s) | Attempts refused while down | Gave up |"
  echo "|---|---|---|---|---|---|---|---|"
  for launchers in $launcher_counts; do
    for transfers in $transfer_counts; do
      for spread in $spreads; do
        out=$(wine "$exe" --launchers "$launchers" --transfers "$transfers" --spread "$spread" --down "$down" \
          --rtt "$rtt" </dev/null 2>&1) || die "bench_retry_herd failed: $out"
        get() { printf '%s\n' "$out" | sed -n "s/^$1=//p" | tr -d '\r'; }
        key="${launchers}_${transfers}_${spread}"
        figure[${key}_peak]=$(get peak_per_second)
        figure[${key}_idle]=$(get median_idle_seconds)
        echo "| $launchers | $transfers | $(spread_name "$spread") | $(get peak_per_second) | $(get peak_per_100ms) | $(fmt "$(get median_idle_seconds)" 1) / $(fmt "$(get p90_idle_seconds)" 1) / $(fmt "$(get max_idle_seconds)" 1) | $(get refused_attempts) | $(get gave_up) |"
      done
    done
  done
  echo
} >"$results"

: >"$goals"
for launchers in $launcher_counts; do
  for transfers in $transfer_counts; do
    none="${launchers}_${transfers}_none"
    equal="${launchers}_${transfers}_equal"
    [ -n "${figure[${none}_peak]:-}" ] && [ -n "${figure[${equal}_peak]:-}" ] || continue
    echo "| Server restart, $launchers launchers with $transfers in flight each: new connections per second at its return, spread waits vs none; the median launcher's idle after it | ${figure[${equal}_peak]} vs ${figure[${none}_peak]} ($(ratio "${figure[${equal}_peak]}" "${figure[${none}_peak]}") x); $(fmt "${figure[${equal}_idle]}" 1) s vs $(fmt "${figure[${none}_idle]}" 1) s | context | - |" >>"$goals"
  done
done

cat "$results"

#!/usr/bin/env bash
# A full update across a link with a real round trip, which loopback hides. Two network namespaces
# of our own joined by a VDE hub and wirefilter (which delays each direction), nginx over HTTPS in
# the server namespace, and in the client namespace a persistent wineserver, the update run under
# Wine (with the defaults, one download at a time and other numbers in flight), the bare sequential
# WinHTTP loop and native curl (8 parallel connections, and one kept-alive connection) fetching the
# same client into an empty folder, from a server that keeps connections alive and from one that
# closes after every answer. Then the patch figures: a 128 MiB archive brought from its old
# version to the new one across a bandwidth-limited link, against its full download. Writes
# BUILD/bench/link/results.md (sections of the bench's results) and BUILD/bench/link/goals.md (rows
# of its goals table), and prints the first.
#
# Needs root (namespaces, taps) and what bench/run-bench.sh prepares: the generated site and the
# bench CA (`BENCH_ONLY=5 make bench` runs only this), and the operator tool built for Linux
# (`make build`), which writes the new version's manifest and chunk index. Nothing can leave the
# namespaces: the only addresses are on the two taps, and the root namespace gets no address and
# no route. Everything made here (processes, namespaces, taps, the hosts file) is removed on the
# way out, also on an error or Ctrl-C.
#
# Knobs (environment), docs/benchmarks.md says more:
#   BENCH_LINK_RTTS        round trips in ms ("0 20 60")
#   BENCH_LINK_RUNS        runs per contender against the keeping server (3)
#   BENCH_LINK_SLOW_RUNS   runs of the one-at-a-time contenders (update1, loop, curl) at round
#                          trips above 0 ms, where each takes a minute or more (1)
#   BENCH_LINK_CLOSE_RTTS  round trips at which the closing server is measured too ("20")
#   BENCH_LINK_CLOSE_RUNS  runs per contender against the closing server (1)
#   BENCH_LINK_CONTENDERS  of "update update1 loop async1 async8 curl curl8"
#                          ("update update1 loop async1 async8 curl8"); update1 (ParallelDownloads=1),
#                          the bare loops (loop, async1, async8) and the baseline only from the
#                          keeping server
#   BENCH_LINK_LOOP_RTTS   round trips at which the bare WinHTTP loops and the baseline run ("0",
#                          where their goals are)
#   BENCH_LINK_BASELINE    an earlier build's bench_update.exe (a Linux path), run one at a time and
#                          with 8 in flight beside the bare loops, so that one run shows how much of
#                          the time above the bare loops that build spent and this one spends
#   BENCH_LINK_BASELINE_NAME  what to call it in the tables ("the baseline build")
#   BENCH_LINK_PARALLEL    further ParallelDownloads values for the update run, "6 8 12" say ("8");
#                          the launcher's settings clamp them, the table shows what ran
#   BENCH_LINK_PATCH_RUNS  patch runs (3; 0 skips the patch figures)
#   BENCH_LINK_PATCH_FULL_RUNS  full downloads of the same file (1; about a minute each)
#   BENCH_LINK_PATCH_RTT   round trip of the patch figures in ms (20)
#   BENCH_LINK_PATCH_RATE  their bandwidth in bytes per second, each direction (2500000: 20 Mbit/s)
#   BENCH_LINK_PATCH_QUEUE wirefilter's queue at that rate, bytes (262144: about 0.1 s)
set -uo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$src_dir/bench/bench-lib.sh"
build_dir=$(cd "${1:-build}" && pwd)
bench_dir="$build_dir/bench"
bin_dir="$build_dir/bin"
tls_dir="$bench_dir/tls"
site_dir="$bench_dir/site"
lab_dir="$bench_dir/link"
run_dir="$lab_dir/run"
work_dir="$lab_dir/work"
results="$lab_dir/results.md"
goals="$lab_dir/goals.md"

runs=${BENCH_LINK_RUNS:-3}
slow_runs=${BENCH_LINK_SLOW_RUNS:-1}
close_runs=${BENCH_LINK_CLOSE_RUNS:-1}
rtts=${BENCH_LINK_RTTS:-0 20 60}
close_rtts=" ${BENCH_LINK_CLOSE_RTTS-20} "
loop_rtts=" ${BENCH_LINK_LOOP_RTTS-0} "
wanted_contenders=" ${BENCH_LINK_CONTENDERS:-update update1 loop async1 async8 curl8} "
baseline_exe=${BENCH_LINK_BASELINE:-}
baseline_name=${BENCH_LINK_BASELINE_NAME:-the baseline build}
if [ -n "$baseline_exe" ]; then
  [ -f "$baseline_exe" ] || { printf 'link bench: BENCH_LINK_BASELINE names no file: %s\n' "$baseline_exe" >&2; exit 1; }
  wanted_contenders+="base1 base8 "
fi
parallel_values=${BENCH_LINK_PARALLEL-8}
patch_runs=${BENCH_LINK_PATCH_RUNS:-3}
patch_full_runs=${BENCH_LINK_PATCH_FULL_RUNS:-1}
patch_rtt=${BENCH_LINK_PATCH_RTT:-20}
patch_rate=${BENCH_LINK_PATCH_RATE:-2500000}
patch_queue=${BENCH_LINK_PATCH_QUEUE:-262144}
for n in "$runs" "$slow_runs" "$close_runs" "$patch_runs" "$patch_full_runs" "$patch_rtt" "$patch_rate" "$patch_queue" \
  $rtts $close_rtts $loop_rtts $parallel_values; do
  [[ "$n" =~ ^[0-9]+$ ]] || { printf 'link bench: knobs take whole numbers, not "%s"\n' "$n" >&2; exit 1; }
done
for who in ${BENCH_LINK_CONTENDERS:-}; do
  case $who in update | update1 | loop | async1 | async8 | curl | curl8) ;; *) printf 'link bench: no contender "%s"\n' "$who" >&2; exit 1 ;; esac
done

export WINEPREFIX="$lab_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

log() { printf '== link: %s\n' "$*" >&2; }
die() { printf 'link bench: %s\n' "$*" >&2; exit 1; }

# Unique names, so that we never meet another process's namespaces or devices (at most 15 bytes).
tag="qvb$(($$ % 100000))"
ns_client="${tag}c"
ns_server="${tag}s"
tap_client="${tag}a"
tap_server="${tag}b"
mac_client="02:51:76:62:00:01"
mac_server="02:51:76:62:00:02"
addr_client="10.213.47.1"
addr_server="10.213.47.2"
host_name="atualizacao.qvb-bench.test"
keep_port=8443
close_port=8444
hub_dir="$lab_dir/hub.$tag"
netns_etc="/etc/netns/$ns_client"

# --- everything we make, undone on every exit ----------------------------------------------------
made_netns_root=0
made_client=0
made_server=0
nginx_pid=""
server_pid=""

# Stops the process whose pid a daemon wrote into FILE, and waits until it is gone.
stop_pidfile() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file" 2>/dev/null)
  rm -f "$file"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

cleanup() {
  trap - INT TERM
  if [ -n "$server_pid" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
  stop_pidfile "$run_dir/wirefilter.pid"
  stop_pidfile "$run_dir/switch.pid"
  # Anything still running in our own namespaces was started by this script (a Wine program cut
  # off by Ctrl-C, say).
  local ns pid
  for ns in $([ "$made_client" = 1 ] && echo "$ns_client") $([ "$made_server" = 1 ] && echo "$ns_server"); do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
  done
  if [ "$made_client" = 1 ]; then
    ip netns exec "$ns_client" ip link del "$tap_client" 2>/dev/null || true
    ip netns del "$ns_client" 2>/dev/null || true
  fi
  if [ "$made_server" = 1 ]; then
    ip netns exec "$ns_server" ip link del "$tap_server" 2>/dev/null || true
    ip netns del "$ns_server" 2>/dev/null || true
  fi
  rm -rf "$netns_etc" "$hub_dir" "$work_dir"
  [ "$made_netns_root" = 1 ] && rmdir /etc/netns 2>/dev/null
  return 0
}
# On a signal: clean up, then die of the same signal, so that a calling script sees it and stops too.
on_signal() {
  cleanup
  trap - EXIT "$1"
  kill -s "$1" $$
}
trap cleanup EXIT
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM

# --- small helpers (the figures' own are in bench-lib.sh) ---------------------------------------
# "median (min-max)" to one decimal, or "failed" when no run counted
spread() {
  [ "$#" -gt 0 ] || { printf 'failed'; return; }
  local s; s=$(stats "$@"); set -- $s
  if [ "$2" = "$3" ]; then fmt "$1" 1; else printf '%s (%s-%s)' "$(fmt "$1" 1)" "$(fmt "$2" 1)" "$(fmt "$3" 1)"; fi
}
in_client() { ip netns exec "$ns_client" "$@"; }
# The same for a long run: bash runs the Ctrl-C trap at once only while it sits in `wait` (a
# foreground child that does not die of SIGINT itself, as Wine's programs do not, would keep it
# from running at all).
in_client_waited() { ip netns exec "$ns_client" "$@" & wait $!; }
in_server() { ip netns exec "$ns_server" "$@"; }

# --- what it needs -------------------------------------------------------------------------------
[ "$(id -u)" = 0 ] || die "needs root for its network namespaces"
for tool in ip vde_switch wirefilter ping nginx curl wine wineserver openssl; do
  command -v "$tool" >/dev/null || die "$tool is missing: run 'make bench' (it installs the bench's packages)"
done
manifest="$site_dir/link/manifest.txt"
[ -f "$manifest" ] || die "$manifest is missing: bench/run-bench.sh generates the site"
[ -f "$tls_dir/ca.pem" ] && [ -f "$tls_dir/ca.key" ] || die "the bench CA is missing: bench/run-bench.sh makes it"
for exe in bench_update bench_winhttp_loop quorvel-trust-ca; do
  [ -f "$bin_dir/$exe.exe" ] || die "$bin_dir/$exe.exe is missing: run 'make build' first"
done
# The patch figures: the player's old copy, the new version and the operator tool for its manifest.
patched_path="Data/Pacotes/Mundo Principal.pak"
patch_old="$site_dir/patch-v1/$patched_path"
patch_new="$site_dir/patch/$patched_path"
manifest_tool="$build_dir/native/bin/quorvel-manifest"
if [ "$patch_runs" -gt 0 ]; then
  [ -f "$patch_old" ] && [ -f "$patch_new" ] || die "the patch sites are missing: bench/run-bench.sh generates the site"
  [ -x "$manifest_tool" ] || die "$manifest_tool is missing: run 'make build' first"
fi
for ns in "$ns_client" "$ns_server"; do
  ip netns list | grep -qw "$ns" && die "a network namespace named $ns exists already"
done
mkdir -p "$run_dir"
# The order players get: the manifest as the operator's tool writes it (by path), not the site
# generator's own order, which puts the big file first.
[ -x "$manifest_tool" ] || die "$manifest_tool is missing: run 'make build' first"
"$manifest_tool" generate --no-chunks "$site_dir/link" -o "$manifest" >"$run_dir/generate-link.log" 2>&1 ||
  die "quorvel-manifest generate failed on $site_dir/link (see $run_dir/generate-link.log)"
files=$(listed_paths "$manifest" | wc -l)
bytes=$(listed_bytes "$manifest")
rm -rf "$work_dir"; mkdir -p "$work_dir"

# --- a certificate for the site's own name, from the bench CA ------------------------------------
if ! openssl x509 -in "$tls_dir/link-server.pem" -noout -checkhost "$host_name" 2>/dev/null | grep -q 'does match'; then
  log "making the certificate for $host_name"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$host_name" -keyout "$tls_dir/link-server.key" \
    -out "$tls_dir/link-server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$host_name" \
    >"$tls_dir/link-server.ext"
  openssl x509 -req -in "$tls_dir/link-server.csr" -CA "$tls_dir/ca.pem" -CAkey "$tls_dir/ca.key" \
    -CAcreateserial -days 3650 -extfile "$tls_dir/link-server.ext" -out "$tls_dir/link-server.pem" 2>/dev/null ||
    die "cannot make the certificate for $host_name"
fi

# --- the link: client namespace, tap, hub | wirefilter, tap, server namespace --------------------
log "namespaces $ns_client and $ns_server"
ip netns add "$ns_client" || die "cannot make the namespace $ns_client"
made_client=1
ip netns add "$ns_server" || die "cannot make the namespace $ns_server"
made_server=1
setup_side() {
  local ns=$1 tap=$2 mac=$3 addr=$4 peer=$5 peer_mac=$6
  ip netns exec "$ns" ip tuntap add dev "$tap" mode tap &&
    ip netns exec "$ns" ip link set "$tap" address "$mac" &&
    ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$tap.disable_ipv6=1" &&
    ip netns exec "$ns" ip addr add "$addr/30" dev "$tap" &&
    ip netns exec "$ns" ip link set lo up &&
    ip netns exec "$ns" ip link set "$tap" up &&
    ip netns exec "$ns" ip neigh replace "$peer" lladdr "$peer_mac" dev "$tap" nud permanent
}
setup_side "$ns_client" "$tap_client" "$mac_client" "$addr_client" "$addr_server" "$mac_server" ||
  die "cannot set up $tap_client"
setup_side "$ns_server" "$tap_server" "$mac_server" "$addr_server" "$addr_client" "$mac_client" ||
  die "cannot set up $tap_server"
in_client vde_switch --daemon --hub --tap "$tap_client" --sock "$hub_dir" --pidfile "$run_dir/switch.pid" \
  </dev/null >"$run_dir/switch.log" 2>&1 || die "vde_switch did not start (see $run_dir/switch.log)"

# wirefilter delays each direction by half the round trip and, given a rate in bytes per second,
# limits each direction to it with a bounded queue (an unbounded one would grow round trips to
# seconds under a bulk download); it is restarted to change either.
set_round_trip() {
  local rtt=$1 rate=${2:-0} delay=()
  stop_pidfile "$run_dir/wirefilter.pid"
  [ "$rtt" -gt 0 ] && delay=(-d $((rtt / 2)))
  [ "$rate" -gt 0 ] && delay+=(-b "$rate" -c "$patch_queue")
  in_server wirefilter --daemon --pidfile "$run_dir/wirefilter.pid" -v "$hub_dir:tap://$tap_server" "${delay[@]}" \
    </dev/null >"$run_dir/wirefilter.log" 2>&1 || return 1
  for _ in $(seq 1 50); do
    in_client ping -c 1 -W 1 "$addr_server" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
# Average round trip in ms, by ping.
measure_round_trip() { in_client ping -q -c 10 -i 0.2 "$addr_server" 2>/dev/null | awk -F/ '/^rtt/ { print $5 }'; }
set_round_trip 0 || die "no traffic across the link (see $run_dir/wirefilter.log)"

# The client resolves the site's name from a hosts file of its own; any other name goes to its own
# loopback, where nothing answers.
if [ ! -d /etc/netns ]; then mkdir /etc/netns && made_netns_root=1; fi
mkdir -p "$netns_etc"
printf '127.0.0.1 localhost\n%s %s\n' "$addr_server" "$host_name" >"$netns_etc/hosts"
printf 'nameserver 127.0.0.1\n' >"$netns_etc/resolv.conf"

# --- nginx in the server namespace ---------------------------------------------------------------
sed -e "s|@RUN_DIR@|$run_dir|g" -e "s|@TLS_DIR@|$tls_dir|g" -e "s|@SITE_DIR@|$site_dir|g" \
  -e "s|@ADDRESS@|$addr_server|g" -e "s|@HOST@|$host_name|g" -e "s|@KEEP_PORT@|$keep_port|g" \
  -e "s|@CLOSE_PORT@|$close_port|g" "$src_dir/bench/link-nginx.conf.in" >"$run_dir/nginx.conf"
rm -f "$run_dir/error.log" "$run_dir/access.log"
# Started straight (not through a function), so that $! is nginx itself: ip execs it.
ip netns exec "$ns_server" nginx -p "$run_dir" -c "$run_dir/nginx.conf" </dev/null >/dev/null 2>&1 &
nginx_pid=$!
keep_url="https://$host_name:$keep_port/link/"
close_url="https://$host_name:$close_port/link/"
up=0
for _ in $(seq 1 50); do
  kill -0 "$nginx_pid" 2>/dev/null || break
  if in_client curl -fsS --cacert "$tls_dir/ca.pem" -o /dev/null "${keep_url}manifest.txt" 2>/dev/null &&
    in_client curl -fsS --cacert "$tls_dir/ca.pem" -o /dev/null "${close_url}manifest.txt" 2>/dev/null; then
    up=1
    break
  fi
  sleep 0.1
done
[ "$up" = 1 ] || die "nginx does not answer across the link (see $run_dir/error.log)"

# --- Wine in the client namespace: its sockets are the wineserver's ------------------------------
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  log "creating the Wine prefix $WINEPREFIX"
  in_client wineboot -i >/dev/null 2>&1 </dev/null
  in_client wineserver -w
fi
ip netns exec "$ns_client" wineserver -p -f </dev/null >/dev/null 2>&1 &
server_pid=$!
in_client wine cmd /c exit </dev/null >/dev/null 2>&1 || true
ca_stamp=$(openssl x509 -in "$tls_dir/ca.pem" -noout -fingerprint -sha256 | cut -d= -f2)
if [ "$(cat "$WINEPREFIX/.bench-ca" 2>/dev/null)" != "$ca_stamp" ]; then
  in_client wine "$bin_dir/quorvel-trust-ca.exe" "$(winpath "$tls_dir/ca.pem")" </dev/null >/dev/null ||
    die "cannot trust the bench CA in $WINEPREFIX"
  echo "$ca_stamp" >"$WINEPREFIX/.bench-ca"
fi
find "$site_dir/link" -type f -exec cat {} + >/dev/null

# --- the contenders ------------------------------------------------------------------------------
target="$work_dir/client"
# Distinct connections nginx saw since the log was emptied.
connections() { awk '{ print $1 }' "$run_dir/access.log" | sort -u | wc -l; }
# Body bytes nginx sent since the log was emptied (every answer: manifest, index, files, ranges).
sent_bytes() { awk '{ s += $5 } END { printf "%.0f", s }' "$run_dir/access.log"; }
# Whether TARGET holds every listed file with its listed size in all.
complete() {
  [ "$(find "$target" -type f | wc -l)" = "$files" ] &&
    [ "$(find "$target" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')" = "$bytes" ]
}
# Runs one contender into an empty target and sets c_seconds, c_connections and c_parallel
# (c_seconds empty on failure). Not run in a subshell, whose end the Ctrl-C trap would wait for.
# Contenders: update (the defaults), update1 (ParallelDownloads=1), pN (ParallelDownloads=N),
# loop (the bare sequential WinHTTP loop), async1 and async8 (the bare asynchronous loop, one and 8
# transfers at once), base1 and base8 (the baseline build's update run, ParallelDownloads=1 and 8),
# curl (one connection), curl8 (8 parallel).
c_seconds=""
c_check=""
c_connections=""
c_parallel=""
contend() {
  local who=$1 url=$2 t0 t1 parallel=() settings=()
  c_seconds=""
  c_check=""
  c_parallel=""
  rm -rf "$target"; mkdir -p "$target"
  : >"$run_dir/access.log"
  case $who in
    update | update1 | p* | base1 | base8)
      local exe="$bin_dir/bench_update.exe"
      [ "$who" = update1 ] && settings=(--settings "$(winpath "$run_dir/parallel-1.ini")")
      [[ "$who" == p* ]] && settings=(--settings "$(winpath "$run_dir/parallel-${who#p}.ini")")
      [[ "$who" == base* ]] && exe=$baseline_exe && settings=(--settings "$(winpath "$run_dir/parallel-${who#base}.ini")")
      in_client_waited wine "$exe" "${settings[@]}" "$(winpath "$target")" "$url" \
        </dev/null >"$work_dir/out" 2>&1
      # The run checked every file against the manifest; its download reports are no count of them,
      # since a retry's countdown takes the status line while files start.
      if [ "$(kv "$work_dir/out" ok)" = 1 ] && [ "$(find "$target" -type f ! -name '*.quorvel.tmp' | wc -l)" = "$files" ]; then
        c_seconds=$(kv "$work_dir/out" seconds)
        c_check=$(kv "$work_dir/out" check_seconds)
        c_parallel=$(kv "$work_dir/out" parallel_downloads)
      else
        log "update run ($who) from $url failed: $(tr '\n' ' ' <"$work_dir/out")"
      fi
      ;;
    loop)
      # Synchronous WinHTTP, a session per file, one file after the other, each file read back
      # for its digest once written: the order of work of the update run before its transfer layer.
      in_client_waited wine "$bin_dir/bench_winhttp_loop.exe" "$url" "$(winpath "$manifest")" "$(winpath "$target")" \
        --verify-after </dev/null >"$work_dir/out" 2>&1
      if [ "$(kv "$work_dir/out" wrong)" = 0 ] && [ "$(kv "$work_dir/out" files)" = "$files" ] && complete; then
        c_seconds=$(kv "$work_dir/out" seconds)
      else
        log "WinHTTP loop from $url failed: $(tr '\n' ' ' <"$work_dir/out" | head -c 300)"
      fi
      ;;
    async1 | async8)
      # The update's own calls with nothing of ours around them: an asynchronous session with its
      # time-outs, each request driven through a status callback and an event, a data query before
      # each read, each chunk hashed as it is written; no temporary file, no rename, no manifest.
      in_client_waited wine "$bin_dir/bench_winhttp_loop.exe" "$url" "$(winpath "$manifest")" "$(winpath "$target")" \
        --parallel "${who#async}" --async --timeouts --verify-inline </dev/null >"$work_dir/out" 2>&1
      if [ "$(kv "$work_dir/out" wrong)" = 0 ] && [ "$(kv "$work_dir/out" files)" = "$files" ] && complete; then
        c_seconds=$(kv "$work_dir/out" seconds)
      else
        log "asynchronous WinHTTP loop ($who) from $url failed: $(tr '\n' ' ' <"$work_dir/out" | head -c 300)"
      fi
      ;;
    curl | curl8)
      [ "$who" = curl8 ] && parallel=(--parallel --parallel-max 8)
      curl_config "$manifest" "$url" "$target" >"$work_dir/curl.cfg"
      t0=$(now)
      if in_client_waited curl -fsS --cacert "$tls_dir/ca.pem" --create-dirs "${parallel[@]}" -K "$work_dir/curl.cfg" \
        </dev/null 2>"$work_dir/curl.err" && t1=$(now) && complete; then
        c_seconds=$(elapsed "$t0" "$t1")
      else
        log "$who from $url failed: $(head -c 300 "$work_dir/curl.err")"
      fi
      ;;
  esac
  rm -rf "$target"
  # nginx logs a request once its answer is sent, which can trail the client's last read a little.
  sleep 0.3
  c_connections=$(connections)
}

printf '[Update]\r\nParallelDownloads=1\r\n' >"$run_dir/parallel-1.ini"
printf '[Update]\r\nParallelDownloads=8\r\n' >"$run_dir/parallel-8.ini"
extra_contenders=""
for n in $parallel_values; do
  printf '[Update]\r\nParallelDownloads=%s\r\n' "$n" >"$run_dir/parallel-$n.ini"
  [[ " $extra_contenders " == *" p$n "* ]] || extra_contenders+=" p$n"
done
# The order within a run. The closing server gets neither ParallelDownloads=1 nor the loop, whose
# figures there are a handshake per file times the round trip.
all_contenders="update $extra_contenders update1 loop async1 async8 base1 base8 curl curl8"
one_at_a_time=" update1 loop async1 base1 curl "
# Run only where their goals are (BENCH_LINK_LOOP_RTTS), and only from the keeping server.
anchors=" loop async1 async8 base1 base8 "
declare -A secs=() checks=() conns=() pings=() tried=() pars=()
for rtt in $rtts; do
  set_round_trip "$rtt" || die "the link does not carry traffic at $rtt ms (see $run_dir/wirefilter.log)"
  pings[$rtt]=$(measure_round_trip)
  servers="keep"
  [ "$close_runs" -gt 0 ] && [[ "$close_rtts" == *" $rtt "* ]] && servers+=" close"
  log "round trip $rtt ms (ping ${pings[$rtt]} ms), servers: $servers"
  for server in $servers; do
    url=$keep_url; n=$runs
    [ "$server" = close ] && url=$close_url && n=$close_runs
    for r in $(seq 1 "$n"); do
      for who in $all_contenders; do
        [[ "$who" == p* ]] || [[ "$wanted_contenders" == *" $who "* ]] || continue
        if [ "$server" = close ]; then
          [ "$who" = update1 ] || [[ "$anchors" == *" $who "* ]] && continue
        fi
        [[ "$anchors" == *" $who "* ]] && [[ "$loop_rtts" != *" $rtt "* ]] && continue
        # One-at-a-time contenders take a round trip per file: fewer runs of them across a delay.
        [ "$rtt" -gt 0 ] && [[ "$one_at_a_time" == *" $who "* ]] && [ "$r" -gt "$slow_runs" ] && continue
        tried[$rtt,$server,$who]=1
        contend "$who" "$url"
        if [ -n "$c_seconds" ]; then
          secs[$rtt,$server,$who]+=" $c_seconds"
          [ -n "$c_check" ] && checks[$rtt,$server,$who]+=" $c_check"
          conns[$rtt,$server,$who]=$c_connections
          [ -n "$c_parallel" ] && pars[$who]=$c_parallel
          log "  $server $who: $c_seconds s, $c_connections connections"
        fi
      done
    done
  done
done

# --- the patch: an old copy brought to the new version, against its full download ---------------
declare -a patch_s=() patch_check=() patch_sent=() patch_peak=() full_s=() full_check=() full_sent=() full_peak=()
patch_exact=0
patch_ranges=""
patch_index=""
if [ "$patch_runs" -gt 0 ]; then
  # The new version's manifest and chunk index, written by the operator tool as an operator would.
  "$manifest_tool" generate "$site_dir/patch" -o "$site_dir/patch/manifest.txt" >"$run_dir/generate.log" 2>&1 ||
    die "quorvel-manifest generate failed on $site_dir/patch (see $run_dir/generate.log)"
  grep -q '^#quorvel-chunks: ' "$site_dir/patch/manifest.txt" ||
    die "quorvel-manifest wrote no chunk index for $patched_path"
  cat "$patch_old" "$patch_new" "$patch_new.quorvel-chunks" >/dev/null
  patch_new_bytes=$(stat -c %s "$patch_new")
  patch_index_bytes=$(stat -c %s "$patch_new.quorvel-chunks")
  set_round_trip "$patch_rtt" "$patch_rate" ||
    die "the link does not carry traffic at $patch_rtt ms and $patch_rate bytes/s (see $run_dir/wirefilter.log)"
  pings[patch]=$(measure_round_trip)
  log "patch: round trip $patch_rtt ms (ping ${pings[patch]} ms) at $patch_rate bytes/s, $patch_runs patch runs, $patch_full_runs full downloads"
  patch_url="https://$host_name:$keep_port/patch/"
  # Runs one update into TARGET (a fresh copy of the old version, or empty) and, when it ends with
  # the new version byte for byte and nothing else in the folder, sets p_seconds, p_sent, p_peak.
  patch_contend() {
    local kind=$1
    p_seconds=""
    rm -rf "$target"; mkdir -p "$target"
    if [ "$kind" = patch ]; then
      mkdir -p "$target/$(dirname "$patched_path")"
      cp "$patch_old" "$target/$patched_path"
    fi
    : >"$run_dir/access.log"
    in_client_waited wine "$bin_dir/bench_update.exe" "$(winpath "$target")" "$patch_url" \
      </dev/null >"$work_dir/out" 2>&1
    sleep 0.3
    cp "$run_dir/access.log" "$run_dir/access-$kind.log"
    if [ "$(kv "$work_dir/out" ok)" != 1 ]; then
      log "$kind run failed: $(tr '\n' ' ' <"$work_dir/out")"
    elif ! cmp -s "$target/$patched_path" "$patch_new" || [ "$(find "$target" -type f | wc -l)" != 1 ]; then
      log "$kind run did not leave exactly the new version: $(find "$target" -type f -printf '%P %s\n' | tr '\n' ' ')"
    else
      p_seconds=$(kv "$work_dir/out" seconds)
      p_check=$(kv "$work_dir/out" check_seconds)
      p_sent=$(sent_bytes)
      p_peak=$(kv "$work_dir/out" peak_working_set)
    fi
    rm -rf "$target"
  }
  # Interleaved: the full downloads between the patch runs.
  for r in $(seq 1 $((patch_runs > patch_full_runs ? patch_runs : patch_full_runs))); do
    if [ "$r" -le "$patch_runs" ]; then
      patch_contend patch
      if [ -n "$p_seconds" ]; then
        patch_s+=("$p_seconds"); patch_check+=("$p_check"); patch_sent+=("$p_sent"); patch_peak+=("$p_peak")
        patch_exact=$((patch_exact + 1))
        patch_ranges=$(awk '$3 == 206' "$run_dir/access.log" | wc -l)
        patch_index=$(awk '$6 ~ /\.quorvel-chunks$/ { s += $5 } END { printf "%.0f", s }' "$run_dir/access.log")
        log "  patch: $p_seconds s, $p_sent bytes sent, $patch_ranges ranges"
      fi
    fi
    if [ "$r" -le "$patch_full_runs" ]; then
      patch_contend full
      if [ -n "$p_seconds" ]; then
        full_s+=("$p_seconds"); full_check+=("$p_check"); full_sent+=("$p_sent"); full_peak+=("$p_peak")
        log "  full download: $p_seconds s, $p_sent bytes sent"
      fi
    fi
  done
fi

# --- the figures ---------------------------------------------------------------------------------
mib() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }
name_of() {
  case $1 in
    update) printf 'Update run, the defaults (%s in flight)' "${pars[update]:-?}" ;;
    update1) printf 'Update run, ParallelDownloads=1' ;;
    p*) local ran=${pars[$1]:-?}
      if [ "$ran" = "${1#p}" ] || [ "$ran" = "?" ]; then printf 'Update run, ParallelDownloads=%s' "${1#p}"
      else printf 'Update run, ParallelDownloads=%s (clamped: %s ran)' "${1#p}" "$ran"; fi ;;
    loop) printf 'Bare sequential WinHTTP loop, a session per file, read back (the run before the transfer layer)' ;;
    async1) printf "Bare asynchronous WinHTTP loop, one at a time (the update's calls and time-outs, hashed as written)" ;;
    async8) printf "Bare asynchronous WinHTTP loop, 8 at once (the update's calls and time-outs, hashed as written)" ;;
    base1) printf 'Update run of %s, ParallelDownloads=1' "$baseline_name" ;;
    base8) printf 'Update run of %s, ParallelDownloads=8' "$baseline_name" ;;
    curl) printf 'curl, one connection' ;;
    curl8) printf 'curl, 8 parallel' ;;
  esac
}
cell() {
  if [ -n "${secs[$1]:-}" ]; then spread ${secs[$1]}; elif [ -n "${tried[$1]:-}" ]; then printf 'failed'; else printf -- '-'; fi
}
ratio_cell() {
  local a=${secs[$1]:-} b=${secs[$2]:-}
  if [ -n "$a" ] && [ -n "$b" ]; then printf '%s x' "$(ratio "$(median $a)" "$(median $b)")"; else printf -- '-'; fi
}
{
  echo "## 5. Full update across a delaying link (runs: $runs per contender, $slow_runs of the one-at-a-time ones across a delay, $close_runs against the closing server)"
  echo
  echo "The client of $files files ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB: one of 64 MiB, the others 4 to 64 KiB) into an empty folder, over HTTPS from nginx across two network namespaces joined by a VDE hub and wirefilter. \"keeps alive\": the server keeps connections open; \"closes\": it closes after every answer, so every file pays a new TCP and TLS handshake. Seconds; connections as nginx logged them."
  echo
  echo "| Round trip (ping) | Server | Contender | Seconds | / curl 8 parallel | Connections |"
  echo "|---|---|---|---|---|---|"
  for rtt in $rtts; do
    for server in keep close; do
      sname="keeps alive"; [ "$server" = close ] && sname="closes"
      k="$rtt,$server"
      for who in $all_contenders; do
        [ -n "${tried[$k,$who]:-}" ] || continue
        echo "| $rtt ms (${pings[$rtt]:-?} ms) | $sname | $(name_of "$who") | $(cell "$k,$who") | $(ratio_cell "$k,$who" "$k,curl8") | ${conns[$k,$who]:--} |"
      done
    done
  done
  echo
  if [ "$patch_runs" -gt 0 ]; then
    echo "## 5b. Patching a big file across a $(awk -v r="$patch_rate" 'BEGIN { printf "%g", r * 8 / 1e6 }') Mbit/s link (runs: $patch_runs patched, $patch_full_runs downloaded whole)"
    echo
    echo "The update run (\`bench_update.exe\`) against a site of one file, $patched_path ($patch_new_bytes bytes: the 128 MiB old version with three 64 KiB regions overwritten, 10 KiB inserted near the start and 1 MiB appended), its manifest and chunk index ($patch_index_bytes bytes) written by \`quorvel-manifest generate\`. $patch_rtt ms round trip (ping ${pings[patch]:-?} ms), wirefilter limiting each direction to $patch_rate bytes/s with a $patch_queue-byte queue. Patch run: a fresh copy of the old version in the client folder; full download: an empty folder. Bytes sent: nginx's body bytes of every answer of the run (manifest, index, ranges or file)."
    echo
    echo "| Run | Seconds | of which to the first download report | Bytes sent, MiB | Peak working set, MiB | Ends with the new version byte for byte |"
    echo "|---|---|---|---|---|---|"
    pm() { if [ "$#" -gt 0 ]; then local m; m=$(stats "$@"); set -- $m; printf '%s (%s-%s)' "$(mib "$1")" "$(mib "$2")" "$(mib "$3")"; else printf -- '-'; fi; }
    echo "| Patch run (old version in the folder; index $(mib "${patch_index:-0}") MiB, ${patch_ranges:-?} range requests) | $(spread "${patch_s[@]}") | $(spread "${patch_check[@]}") | $(pm "${patch_sent[@]}") | $(pm "${patch_peak[@]}") | $patch_exact of $patch_runs |"
    echo "| Full download (empty folder) | $(spread "${full_s[@]}") | $(spread "${full_check[@]}") | $(pm "${full_sent[@]}") | $(pm "${full_peak[@]}") | ${#full_s[@]} of $patch_full_runs |"
    echo
  fi
} >"$results"

# Goal rows: "figure | measured | goal | verdict".
goal_row() {
  local what=$1 measured=$2 goal=$3 test=$4
  if [ -n "$measured" ]; then echo "| $what | $measured | $goal | $(verdict "$test") |"
  else echo "| $what | not measured | $goal | - |"; fi
}
: >"$goals"
for rtt_goal in "20 1.25" "60 1.15"; do
  set -- $rtt_goal
  k="$1,keep"; f=""
  [ -n "${secs[$k,update]:-}" ] && [ -n "${secs[$k,curl8]:-}" ] && f=$(ratio "$(median ${secs[$k,update]})" "$(median ${secs[$k,curl8]})")
  goal_row "Link, $1 ms round trip: update run with the defaults (${pars[update]:-?} in flight) vs curl with 8 parallel connections" \
    "${f:+$f x}" "<= $2 x" "${f:-0} <= $2" >>"$goals"
done
# Seconds an update run spends above the bare asynchronous loop with as many transfers at once,
# medians of this run ("" when either is missing): our own part of the run's time.
above() {
  local a=${secs[0,keep,$1]:-} b=${secs[0,keep,$2]:-}
  [ -n "$a" ] && [ -n "$b" ] && awk -v a="$(median $a)" -v b="$(median $b)" 'BEGIN { printf "%.2f", a - b }'
}
# A bracketed row's text: LABEL, this build's seconds above the bare asynchronous loop that ran
# as many transfers at once (of which the manifest and the check phase before the first download,
# which the loop does without), and the baseline's.
our_part() {
  local label=$1 who=$2 loop=$3 now=$4 base=$5
  printf '%s: our part, the update run less the bare asynchronous loop (%s s), %s s' \
    "$label" "$(fmt "$(median ${secs[0,keep,$loop]})" 2)" "$now"
  [ -n "${checks[0,keep,$who]:-}" ] &&
    printf ', of which %s s manifest and check phase before the first download' "$(fmt "$(median ${checks[0,keep,$who]})" 2)"
  [ -n "$base" ] && printf '; %s: %s s' "$baseline_name" "$base"
}
# Our part is halved when it is at most half the baseline's, or none at all (at most the loop's);
# above the loop with no baseline to hold it against, the goal is not measured.
halved_verdict() {
  local now=$1 base=$2
  if awk -v n="$now" 'BEGIN { exit !(n <= 0) }'; then echo met
  elif [ -n "$base" ]; then verdict "$now <= $base / 2"
  else echo "not measured (no baseline build: BENCH_LINK_BASELINE)"; fi
}
k="0,keep"
z=""; [ -n "${secs[$k,update]:-}" ] && [ -n "${secs[$k,curl8]:-}" ] &&
  z="$(fmt "$(median ${secs[$k,update]})" 1) s, $(ratio "$(median ${secs[$k,update]})" "$(median ${secs[$k,curl8]})") x"
now=$(above update async8); base=$(above base8 async8)
v="-"; [ -n "$z" ] && [ -n "$now" ] && v=$(halved_verdict "$now" "$base")
echo "| Link, 0 ms round trip: update run with the defaults vs curl with 8 parallel connections (the platform's own cost; seconds, ratio) | ${z:-not measured} | our part halved | $v |" >>"$goals"
if [ -n "$now" ]; then
  echo "| ($(our_part "8 transfers at once" update async8 "$now" "$base")) | $now s | our part halved | - |" >>"$goals"
fi
f=""
[ -n "${secs[$k,update1]:-}" ] && [ -n "${secs[$k,loop]:-}" ] && f=$(ratio "$(median ${secs[$k,update1]})" "$(median ${secs[$k,loop]})")
goal_row "Link, 0 ms: update run with ParallelDownloads=1 vs the bare sequential WinHTTP loop (the run before the transfer layer)" \
  "${f:+$f x}" "<= 1.0 x" "${f:-0} <= 1.0" >>"$goals"
# What of that is the asynchronous mode the cancel and the stall rule need, with nothing of ours.
if [ -n "${secs[$k,async1]:-}" ] && [ -n "${secs[$k,loop]:-}" ]; then
  a=$(ratio "$(median ${secs[$k,async1]})" "$(median ${secs[$k,loop]})")
  echo "| (the bare asynchronous one-at-a-time loop vs the same sequential loop: the platform's asynchronous mode) | $a x | context | - |" >>"$goals"
  now=$(above update1 async1); base=$(above base1 async1)
  [ -n "$now" ] &&
    echo "| ($(our_part "one at a time" update1 async1 "$now" "$base")) | $now s | context | - |" >>"$goals"
fi
k="60,keep"; f=""
[ -n "${secs[$k,update]:-}" ] && [ -n "${secs[$k,update1]:-}" ] && f=$(ratio "$(median ${secs[$k,update1]})" "$(median ${secs[$k,update]})")
goal_row "Link, 60 ms: update run faster than with ParallelDownloads=1 (the one-at-a-time run)" "${f:+$f x}" ">= 5 x" "${f:-0} >= 5" >>"$goals"
if [ "$patch_runs" -gt 0 ]; then
  m=""; [ "${#patch_sent[@]}" -gt 0 ] && m=$(printf '%s\n' "${patch_sent[@]}" | sort -g | tail -n 1)
  goal_row "Patch of the 128 MiB file (three 64 KiB overwrites, 10 KiB inserted, 1 MiB appended): bytes the server sent, index included (highest run)" \
    "${m:+$(mib "$m") MiB}" "<= 2.5 MiB" "${m:-0} <= 2.5 * 1048576" >>"$goals"
  f=""
  [ "${#patch_s[@]}" -gt 0 ] && [ "${#full_s[@]}" -gt 0 ] &&
    f=$(awk -v a="$(median "${patch_s[@]}")" -v b="$(median "${full_s[@]}")" 'BEGIN { printf "%.3f", a / b }')
  goal_row "Patch run vs the full download of the same file, $patch_rtt ms and $patch_rate bytes/s" \
    "${f:+$f (1/$(awk -v f="$f" 'BEGIN { printf "%.0f", 1 / f }'))}" "<= 1/20 (0.050)" "${f:-1} <= 0.05" >>"$goals"
  m=""; [ "${#patch_peak[@]}" -gt 0 ] && m=$(printf '%s\n' "${patch_peak[@]}" | sort -g | tail -n 1)
  goal_row "Peak working set of a patch run (highest run)" "${m:+$(mib "$m") MiB}" "< 32 MiB" "${m:-0} < 32 * 1048576" >>"$goals"
  goal_row "Patch runs ending with the new version byte for byte" "$patch_exact of $patch_runs" "every run" \
    "$patch_exact == $patch_runs" >>"$goals"
fi

cat "$results"

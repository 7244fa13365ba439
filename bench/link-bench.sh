#!/usr/bin/env bash
# A full update across a link with a real round trip, which loopback hides. Two network namespaces
# of our own joined by a VDE hub and wirefilter (which delays each direction), nginx over HTTPS in
# the server namespace, and in the client namespace a persistent wineserver, the update run under
# Wine and native curl (one kept-alive connection, and 8 parallel ones) fetching the same client
# into an empty folder: once from a server that keeps connections alive and once from one that
# closes after every answer. Writes BUILD/bench/link/results.md (a section of the bench's results)
# and BUILD/bench/link/goals.md (rows of its goals table), and prints the first.
#
# Needs root (namespaces, taps) and what bench/run-bench.sh prepares: the generated site and the
# bench CA (`BENCH_ONLY=5 make bench` runs only this). Nothing can leave the namespaces: the only
# addresses are on the two taps, and the root namespace gets no address and no route. Everything
# made here (processes, namespaces, taps, the hosts file) is removed on the way out, also on an
# error or Ctrl-C.
#
# Knobs (environment): BENCH_LINK_RUNS (runs per contender, 3), BENCH_LINK_CLOSE_RUNS (the same
# against the closing server, 1), BENCH_LINK_RTTS (round trips in ms, "0 20 60"),
# BENCH_LINK_CONTENDERS (of "update update1 curl curl8", all by default; update1 is the update run
# with ParallelDownloads=1, from the keeping server only).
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
close_runs=${BENCH_LINK_CLOSE_RUNS:-1}
rtts=${BENCH_LINK_RTTS:-0 20 60}
wanted_contenders=" ${BENCH_LINK_CONTENDERS:-update update1 curl curl8} "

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
for exe in bench_update quorvel-trust-ca; do
  [ -f "$bin_dir/$exe.exe" ] || die "$bin_dir/$exe.exe is missing: run 'make build' first"
done
for ns in "$ns_client" "$ns_server"; do
  ip netns list | grep -qw "$ns" && die "a network namespace named $ns exists already"
done
files=$(listed_paths "$manifest" | wc -l)
bytes=$(listed_bytes "$manifest")
mkdir -p "$run_dir"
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

# wirefilter delays each direction by half the round trip; it is restarted to change the delay.
set_round_trip() {
  local rtt=$1 delay=()
  stop_pidfile "$run_dir/wirefilter.pid"
  [ "$rtt" -gt 0 ] && delay=(-d $((rtt / 2)))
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
# Whether TARGET holds every listed file with its listed size in all.
complete() {
  [ "$(find "$target" -type f | wc -l)" = "$files" ] &&
    [ "$(find "$target" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')" = "$bytes" ]
}
# Runs one contender into an empty target and sets c_seconds and c_connections (c_seconds empty on
# failure). Not run in a subshell, whose end the Ctrl-C trap would wait for.
c_seconds=""
c_connections=""
contend() {
  local who=$1 url=$2 t0 t1 parallel=()
  c_seconds=""
  rm -rf "$target"; mkdir -p "$target"
  : >"$run_dir/access.log"
  case $who in
    update | update1)
      local settings=()
      [ "$who" = update1 ] && settings=(--settings "$(winpath "$run_dir/one-at-a-time.ini")")
      in_client_waited wine "$bin_dir/bench_update.exe" "${settings[@]}" "$(winpath "$target")" "$url" \
        </dev/null >"$work_dir/out" 2>&1
      if [ "$(kv "$work_dir/out" ok)" = 1 ] && [ "$(kv "$work_dir/out" downloads)" = "$files" ]; then
        c_seconds=$(kv "$work_dir/out" seconds)
      else
        log "update run from $url failed: $(tr '\n' ' ' <"$work_dir/out")"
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

printf '[Update]\r\nParallelDownloads=1\r\n' >"$run_dir/one-at-a-time.ini"
declare -A secs=() conns=() pings=() tried=()
for rtt in $rtts; do
  set_round_trip "$rtt" || die "the link does not carry traffic at $rtt ms (see $run_dir/wirefilter.log)"
  pings[$rtt]=$(measure_round_trip)
  log "round trip $rtt ms (ping ${pings[$rtt]} ms): $runs runs, $close_runs against the closing server"
  for server in keep close; do
    url=$keep_url; n=$runs
    [ "$server" = close ] && url=$close_url && n=$close_runs
    contenders=""
    for who in update update1 curl curl8; do
      [ "$who" = update1 ] && [ "$server" = close ] && continue
      [[ "$wanted_contenders" == *" $who "* ]] && contenders+=" $who"
    done
    for r in $(seq 1 "$n"); do
      for who in $contenders; do
        tried[$rtt,$server,$who]=1
        contend "$who" "$url"
        if [ -n "$c_seconds" ]; then
          secs[$rtt,$server,$who]+=" $c_seconds"
          conns[$rtt,$server,$who]=$c_connections
          log "  $server $who: $c_seconds s, $c_connections connections"
        fi
      done
    done
  done
done

# --- the figures ---------------------------------------------------------------------------------
cell() {
  if [ -n "${secs[$1]:-}" ]; then spread ${secs[$1]}; elif [ -n "${tried[$1]:-}" ]; then printf 'failed'; else printf -- '-'; fi
}
ratio_cell() {
  local a=${secs[$1]:-} b=${secs[$2]:-}
  if [ -n "$a" ] && [ -n "$b" ]; then printf '%s x' "$(ratio "$(median $a)" "$(median $b)")"; else printf '-'; fi
}
{
  echo "## 5. Full update across a delaying link ($runs runs, $close_runs against the closing server)"
  echo
  echo "The client of $files files ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB: one of 64 MiB, the others 4 to 64 KiB) into an empty folder, over HTTPS from nginx across two network namespaces joined by a VDE hub and wirefilter. \"keeps alive\": the server keeps connections open; \"closes\": it closes after every answer, so every file pays a new TCP and TLS handshake. Seconds; connections as nginx logged them."
  echo
  echo "| Round trip (ping) | Server | Update run | Update run, ParallelDownloads=1 | curl, one connection | curl, 8 parallel | Update / curl 8 parallel | ParallelDownloads=1 / update | Connections (update, =1, curl, curl 8) |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for rtt in $rtts; do
    for server in keep close; do
      name="keeps alive"; [ "$server" = close ] && name="closes"
      k="$rtt,$server"
      [ "$server" = close ] && [ "$close_runs" = 0 ] && continue
      echo "| $rtt ms (${pings[$rtt]:-?} ms) | $name | $(cell "$k,update") | $(cell "$k,update1") | $(cell "$k,curl") | $(cell "$k,curl8") | $(ratio_cell "$k,update" "$k,curl8") | $(ratio_cell "$k,update1" "$k,update") | ${conns[$k,update]:--}, ${conns[$k,update1]:--}, ${conns[$k,curl]:--}, ${conns[$k,curl8]:--} |"
    done
  done
  echo
} >"$results"

: >"$goals"
for rtt in 20 60; do
  k="$rtt,keep"
  if [ -n "${secs[$k,update]:-}" ] && [ -n "${secs[$k,curl8]:-}" ]; then
    f=$(ratio "$(median ${secs[$k,update]})" "$(median ${secs[$k,curl8]})")
    echo "| Link, $rtt ms round trip: update run vs curl with 8 parallel connections | $f x | <= 1.5 x | $(verdict "$f <= 1.5") |" >>"$goals"
  else
    echo "| Link, $rtt ms round trip: update run vs curl with 8 parallel connections | not measured | <= 1.5 x | - |" >>"$goals"
  fi
done
k="60,keep"
if [ -n "${secs[$k,update]:-}" ] && [ -n "${secs[$k,update1]:-}" ]; then
  f=$(ratio "$(median ${secs[$k,update1]})" "$(median ${secs[$k,update]})")
  echo "| Link, 60 ms round trip: update run faster than with ParallelDownloads=1 (the one-at-a-time run) | $f x | >= 5 x | $(verdict "$f >= 5") |" >>"$goals"
else
  echo "| Link, 60 ms round trip: update run faster than with ParallelDownloads=1 | not measured | >= 5 x | - |" >>"$goals"
fi

cat "$results"

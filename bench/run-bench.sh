#!/usr/bin/env bash
# `make bench`: how fast and how lean an update is, side by side with the platform's own limits.
# Serves a generated game client over HTTPS from nginx on loopback and measures, several runs
# each: the check phase, a full update, the peak memory of an update, and the launcher's start-up
# and idle CPU, each against a minimal program of ours on the same Wine, and the connections a
# server restart brings on from many launchers at once (simulated). Writes
# BUILD/bench/results.md and prints it. Nothing here fails on a timing; every process it starts is
# stopped by its pid on the way out.
#
# Knobs (environment): BENCH_RUNS (check phase, 3), BENCH_FULL_RUNS (full update, 2),
# BENCH_MEM_RUNS (2), BENCH_START_RUNS (start-up, 15), BENCH_IDLE_RUNS (2), BENCH_IDLE_SECONDS (10),
# BENCH_ONLY (the measurements to run, "1 2 3 4 5 6 7 8 9 10"); bench/link-bench.sh has the knobs of 5,
# bench/herd-bench.sh those of 7; BENCH_BIG_RUNS (8, 1: each run moves 2.5 GiB).
set -uo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$src_dir/tools/lib/xvfb.sh"
source "$src_dir/bench/bench-lib.sh"
build_dir=$(cd "${1:-build}" && pwd)
bench_dir="$build_dir/bench"
bin_dir="$build_dir/bin"
tools_dir="$bench_dir/tools"
site_dir="$bench_dir/site"
tls_dir="$bench_dir/tls"
run_dir="$bench_dir/run"
work_dir="$bench_dir/work"
results="$bench_dir/results.md"

runs=${BENCH_RUNS:-3}
full_runs=${BENCH_FULL_RUNS:-2}
mem_runs=${BENCH_MEM_RUNS:-2}
start_runs=${BENCH_START_RUNS:-15}
idle_runs=${BENCH_IDLE_RUNS:-2}
idle_seconds=${BENCH_IDLE_SECONDS:-10}
only=" ${BENCH_ONLY:-1 2 3 4 5 6 7 8 9 10} "
want() { [[ "$only" == *" $1 "* ]]; }

export WINEPREFIX="$bench_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

launcher_title="Quorvel Season 6 - Launcher"
window_title="Quorvel Bench - Janela minima"

log() { printf '== %s\n' "$*" >&2; }
die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

# --- processes we start, stopped by pid on every exit ------------------------------------------
nginx_pid=""
big_pid=""
server_pid=""
xvfb_pid=""
keeper_pid=""
cleanup() {
  if [ -n "$keeper_pid" ]; then
    kill "$keeper_pid" 2>/dev/null || true
    wait "$keeper_pid" 2>/dev/null || true
  fi
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if [ -n "$big_pid" ]; then
    kill "$big_pid" 2>/dev/null || true
    wait "$big_pid" 2>/dev/null || true
  fi
  if [ -n "$server_pid" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- small helpers -------------------------------------------------------------------------------
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", b / s / 1e6 }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
# "median (min-max)" with a unit, for the tables
spread() { local s; s=$(stats "$@"); set -- $s; printf '%s (%s-%s)' "$(fmt "$1" 3)" "$(fmt "$2" 3)" "$(fmt "$3" 3)"; }
spread_or_none() { if [ "$#" -gt 0 ]; then spread "$@"; else printf 'not measured'; fi; }

wine_run() { wine "$@" </dev/null; }

# --- the server restart alone needs no site, no nginx and no display ------------------------------
if [ "$only" = " 7 " ]; then
  log "7. a server restart met by many launchers (bench/herd-bench.sh)"
  mkdir -p "$bench_dir"
  "$src_dir/bench/herd-bench.sh" "$build_dir" >/dev/null || die "the server restart simulation failed"
  {
    echo "# Bench results"
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $(git -C "$src_dir" rev-parse --short HEAD 2>/dev/null || echo '?'); $(wine --version)"
    echo
    cat "$bench_dir/herd/results.md"
  } >"$results"
  echo
  cat "$results"
  echo
  echo "Written to $results"
  exit 0
fi

# --- what there is to measure --------------------------------------------------------------------
for exe in bench_hash_loop bench_list_loop bench_chunk_local bench_winhttp_loop bench_min_window bench_start_steps quorvel-trust-ca; do
  [ -f "$bin_dir/$exe.exe" ] || die "$bin_dir/$exe.exe is missing: run 'make build' first"
done
have_update=0; [ -f "$bin_dir/bench_update.exe" ] && have_update=1
have_launcher=0; [ -f "$bin_dir/QuorvelLauncher.exe" ] && have_launcher=1

mkdir -p "$tools_dir" "$run_dir"
rm -rf "$work_dir"; mkdir -p "$work_dir"

# --- native tools: the site generator and the first-frame probe ----------------------------------
build_tool() {
  local out=$1 src=$2; shift 2
  if [ ! -x "$out" ] || [ "$src" -nt "$out" ]; then
    log "compiling $(basename "$src")"
    "$@" || die "cannot compile $src"
  fi
}
build_tool "$tools_dir/make_site" "$src_dir/bench/native/make_site.cpp" \
  g++ -std=c++20 -O2 -Wall -Wextra -o "$tools_dir/make_site" "$src_dir/bench/native/make_site.cpp" -lcrypto
build_tool "$tools_dir/big_file_server" "$src_dir/bench/native/big_file_server.cpp" \
  g++ -std=c++20 -O2 -Wall -Wextra -Wno-deprecated-declarations -pthread -o "$tools_dir/big_file_server" \
  "$src_dir/bench/native/big_file_server.cpp" -lcrypto
build_tool "$tools_dir/make_many" "$src_dir/bench/native/make_many.cpp" \
  g++ -std=c++20 -O2 -Wall -Wextra -Wno-deprecated-declarations -o "$tools_dir/make_many" \
  "$src_dir/bench/native/make_many.cpp" -lcrypto
build_tool "$tools_dir/frame_probe" "$src_dir/bench/native/frame_probe.c" \
  gcc -std=c11 -O2 -Wall -Wextra -o "$tools_dir/frame_probe" "$src_dir/bench/native/frame_probe.c" -lX11

# --- the site, cached: regenerated only when the generator changes ------------------------------
site_stamp=$(sha256sum "$src_dir/bench/native/make_site.cpp" | cut -c1-16)
if [ "$(cat "$site_dir/.generated" 2>/dev/null)" != "$site_stamp" ]; then
  log "generating the bench client (about 1.6 GiB, once) in $site_dir"
  rm -rf "$site_dir" "$bench_dir/client-current"
  "$tools_dir/make_site" "$site_dir" >/dev/null || die "site generation failed"
  mkdir -p "$site_dir/dados"
  printf '%s\n' "EVENTO|Temporada nova no ar|" "AVISO|Manutencao na quinta-feira|" \
    "NOVO|Evento de fim de semana|" >"$site_dir/dados/noticias.txt"
  echo "$site_stamp" >"$site_dir/.generated"
else
  log "reusing the bench client in $site_dir"
fi
# An up-to-date client for the check phase: hard links to the site's files. The update run only
# ever replaces a file by renaming onto it, so the site's own copy can never change through it.
if [ ! -d "$bench_dir/client-current" ]; then
  cp -al "$site_dir/update" "$bench_dir/client-current"
fi
client_manifest="$site_dir/update/manifest.txt"
client_files=$(listed_paths "$client_manifest" | wc -l)
client_bytes=$(listed_bytes "$client_manifest")
client_dirs=$(find "$site_dir/update" -mindepth 1 -type d | wc -l)

# --- pictures for the launcher, made once ---------------------------------------------------------
assets_dir="$bench_dir/launcher-assets"
if [ ! -f "$assets_dir/logo.png" ]; then
  mkdir -p "$assets_dir"
  convert -size 980x610 -seed 11 plasma:'#1b2838'-'#0a0f16' -quality 90 "$assets_dir/background.jpg"
  convert -size 360x115 xc:none -fill '#d4a640' -draw 'roundrectangle 0,0 359,114 18,18' \
    -fill '#1b2838' -draw 'circle 57,57 57,20' "$assets_dir/logo.png"
fi

# --- TLS: a bench CA and a certificate for localhost, made once ----------------------------------
if [ ! -f "$tls_dir/server.pem" ]; then
  log "making the bench CA and the localhost certificate"
  mkdir -p "$tls_dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Quorvel Bench CA" \
    -keyout "$tls_dir/ca.key" -out "$tls_dir/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$tls_dir/server.key" \
    -out "$tls_dir/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
    >"$tls_dir/server.ext"
  openssl x509 -req -in "$tls_dir/server.csr" -CA "$tls_dir/ca.pem" -CAkey "$tls_dir/ca.key" \
    -CAcreateserial -days 3650 -extfile "$tls_dir/server.ext" -out "$tls_dir/server.pem" 2>/dev/null
fi
[ -f "$tls_dir/server.pem" ] || die "cannot make the certificates"

# --- Wine: own prefix, own persistent wineserver, the CA in its Root store ------------------------
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  log "creating the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 </dev/null
  wineserver -w
fi
# The first program of a wineserver fixes its desktop: without a display it would be Wine's null
# driver for every later window too, so the screen of measurement 4 comes first.
if want 4; then
  start_xvfb 140 220 -br || die "could not start Xvfb on a free display"
fi
wineserver -p -f </dev/null >/dev/null 2>&1 &
server_pid=$!
wine_run cmd /c exit >/dev/null 2>&1 || true
# The wineserver process itself (the wrapper script may exec into it), for its CPU figure.
wineserver_pid=$server_pid
ca_stamp=$(openssl x509 -in "$tls_dir/ca.pem" -noout -fingerprint -sha256 | cut -d= -f2)
if [ "$(cat "$WINEPREFIX/.bench-ca" 2>/dev/null)" != "$ca_stamp" ]; then
  wine_run "$bin_dir/quorvel-trust-ca.exe" "$(winpath "$tls_dir/ca.pem")" >/dev/null ||
    die "cannot trust the bench CA in $WINEPREFIX"
  echo "$ca_stamp" >"$WINEPREFIX/.bench-ca"
fi

# --- nginx on a free loopback port ---------------------------------------------------------------
listen_v6=""
grep -q ' lo$' /proc/net/if_inet6 2>/dev/null && listen_v6="        listen [::1]:@PORT@ ssl;"
port=""
for attempt in $(seq 1 20); do
  candidate=$((20000 + (RANDOM % 20000)))
  sed -e "s|@LISTEN_V6@|$listen_v6|" -e "s|@PORT@|$candidate|g" -e "s|@RUN_DIR@|$run_dir|g" \
    -e "s|@TLS_DIR@|$tls_dir|g" -e "s|@SITE_DIR@|$site_dir|g" \
    "$src_dir/bench/nginx.conf.in" >"$run_dir/nginx.conf"
  rm -f "$run_dir/error.log"
  nginx -p "$run_dir" -c "$run_dir/nginx.conf" </dev/null >/dev/null 2>&1 &
  nginx_pid=$!
  for _ in $(seq 1 50); do
    kill -0 "$nginx_pid" 2>/dev/null || break
    if curl -fsS --cacert "$tls_dir/ca.pem" -o /dev/null "https://localhost:$candidate/update/manifest.txt" 2>/dev/null; then
      port=$candidate
      break
    fi
    sleep 0.1
  done
  [ -n "$port" ] && break
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
done
[ -n "$port" ] || die "nginx did not start (see $run_dir/error.log)"
site_url="https://localhost:$port"
log "nginx serves $site_dir at $site_url (pid $nginx_pid)"

# Warm the page cache so every contender reads the same warm files.
cat "$site_dir"/update/Data/Movie/* >/dev/null 2>&1
find "$site_dir" -type f -exec cat {} + >/dev/null

# --- the results file ----------------------------------------------------------------------------
cpu_model=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
sha_ni="no"; grep -qw sha_ni /proc/cpuinfo && sha_ni="yes"
aes_ni="no"; grep -qw aes /proc/cpuinfo && aes_ni="yes"
{
  echo "# Bench results"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $(git -C "$src_dir" rev-parse --short HEAD 2>/dev/null || echo '?')"
  echo "- Machine: ${cpu_model:-unknown CPU}, $(nproc) cores (SHA-NI $sha_ni, AES-NI $aes_ni), $(free -g | awk '/^Mem:/ { print $2 }') GiB memory, Linux $(uname -r)"
  echo "- $(wine --version), nginx $(nginx -v 2>&1 | sed 's|.*/||'), $(openssl version | cut -d' ' -f1-2), curl $(curl --version | head -n 1 | cut -d' ' -f2)"
  echo "- Client: $client_files files, $(mib "$client_bytes") MiB in $client_dirs folders (4 KiB to 2 MiB, plus 100, 128 and 150 MiB files), served over HTTPS by nginx on loopback"
  echo "- Figures are the median of the runs, with the lowest and highest in brackets. MB/s are 10^6 bytes per second."
  echo
} >"$results"

declare -a summary=() check_peak=() full_peak=() loopn_peak=()

# --- 1. check phase over an up-to-date client ----------------------------------------------------
if want 1; then
  log "1. check phase: $runs runs each"
  current="$bench_dir/client-current"
  # the check phase's own thread count on this machine (at most 4)
  check_threads=$(nproc); [ "$check_threads" -gt 4 ] && check_threads=4
  declare -a upd_s=() loop_s=() loopn_s=() ossl_s=() man_s=()
  listed_paths "$client_manifest" | tr '\n' '\0' >"$work_dir/client.list0"
  # one warm-up of each Wine program, not counted
  wine_run "$bin_dir/bench_hash_loop.exe" "$(winpath "$current")" "$(winpath "$client_manifest")" >/dev/null 2>&1
  for r in $(seq 1 "$runs"); do
    if [ "$have_update" = 1 ]; then
      # Every file hashed, as at a first start (no record of verified files) or "Verificar arquivos".
      wine_run "$bin_dir/bench_update.exe" --full-check "$(winpath "$current")" "$site_url/update/" >"$work_dir/out" 2>&1
      if [ "$(kv "$work_dir/out" ok)" = 1 ] && [ "$(kv "$work_dir/out" downloads)" = 0 ]; then
        upd_s+=("$(kv "$work_dir/out" seconds)")
        check_peak+=("$(kv "$work_dir/out" peak_working_set)")
      else
        log "update run over the up-to-date client did not end current: $(cat "$work_dir/out")"
      fi
    fi
    wine_run "$bin_dir/bench_hash_loop.exe" "$(winpath "$current")" "$(winpath "$client_manifest")" \
      --threads "$check_threads" >"$work_dir/out" 2>&1 &&
      { loopn_s+=("$(kv "$work_dir/out" seconds)"); loopn_peak+=("$(kv "$work_dir/out" peak_working_set)"); } ||
      log "$check_threads-thread hash loop failed: $(cat "$work_dir/out")"
    if [ "$have_update" = 1 ]; then
      wine_run "$bin_dir/bench_update.exe" --manifest "$site_url/update/manifest.txt" "$(winpath "$current")" \
        >"$work_dir/out" 2>&1 && man_s+=("$(kv "$work_dir/out" seconds)")
    fi
    wine_run "$bin_dir/bench_hash_loop.exe" "$(winpath "$current")" "$(winpath "$client_manifest")" >"$work_dir/out" 2>&1 &&
      loop_s+=("$(kv "$work_dir/out" seconds)") || log "hash loop failed: $(cat "$work_dir/out")"
    t0=$(now)
    (cd "$current" && xargs -0 openssl dgst -sha256 <"$work_dir/client.list0" >/dev/null)
    ossl_s+=("$(elapsed "$t0" "$(now)")")
  done
  # A start that trusts the record the full checks above wrote: nothing read, the folders listed.
  declare -a rec_s=() list_s=()
  for r in $(seq 1 "$runs"); do
    if [ "$have_update" = 1 ]; then
      wine_run "$bin_dir/bench_update.exe" "$(winpath "$current")" "$site_url/update/" >"$work_dir/out" 2>&1
      if [ "$(kv "$work_dir/out" ok)" = 1 ] && [ "$(kv "$work_dir/out" downloads)" = 0 ]; then
        rec_s+=("$(kv "$work_dir/out" seconds)")
      else
        log "update run with the record did not end current: $(cat "$work_dir/out")"
      fi
    fi
    wine_run "$bin_dir/bench_list_loop.exe" "$(winpath "$current")" "$(winpath "$client_manifest")" >"$work_dir/out" 2>&1 &&
      list_s+=("$(kv "$work_dir/out" seconds)") || log "listing loop failed: $(cat "$work_dir/out")"
  done
  {
    echo "## 1. Check phase over an up-to-date client ($runs runs)"
    echo
    echo "| What | Seconds | MB/s |"
    echo "|---|---|---|"
    if [ "${#upd_s[@]}" -gt 0 ]; then
      echo "| Update run (\`UpdateClient\`, bench_update.exe, $check_threads hashing threads) | $(spread "${upd_s[@]}") | $(mbps "$client_bytes" "$(median "${upd_s[@]}")") |"
    echo "| of which the manifest: download and parsing alone, in a process of its own | $(spread_or_none "${man_s[@]}") | |"
    else
      echo "| Update run | not measured: $([ "$have_update" = 1 ] && echo 'the run failed' || echo 'bench_update.exe not built (no src/update)') | |"
    fi
    echo "| CNG hashing loop under the same Wine, $check_threads threads taking whole files from one list (the platform's limit for the check phase) | $(spread_or_none "${loopn_s[@]}") | $([ "${#loopn_s[@]}" -gt 0 ] && mbps "$client_bytes" "$(median "${loopn_s[@]}")") |"
    echo "| CNG hashing loop under the same Wine, one thread (the platform's limit for one thread) | $(spread "${loop_s[@]}") | $(mbps "$client_bytes" "$(median "${loop_s[@]}")") |"
    echo "| \`openssl dgst -sha256\`, native, one process (machine limit for one thread, context) | $(spread "${ossl_s[@]}") | $(mbps "$client_bytes" "$(median "${ossl_s[@]}")") |"
    echo "| Update run at a start with the record of verified files (no file read; \`UpdateClient\`, bench_update.exe) | $(spread_or_none "${rec_s[@]}") | |"
    echo "| Folder-listing loop under the same Wine (GetFileInformationByHandleEx, the folders of the listed files; the platform's limit for that start) | $(spread_or_none "${list_s[@]}") | |"
    echo
    echo "The update runs above the record's rows hash every file (\`--full-check\`), as a first start without a record and \"Verificar arquivos\" do."
    echo
  } >>"$results"
  # The platform's own scaling: what the bare loop gains from its threads.
  if [ "${#loopn_s[@]}" -gt 0 ]; then
    ceiling=$(ratio "$(median "${loop_s[@]}")" "$(median "${loopn_s[@]}")")
    summary+=("| Bare $check_threads-thread CNG loop vs the one-thread loop (the platform's ceiling for the check phase) | ${ceiling} x | context | - |")
  fi
  if [ "${#upd_s[@]}" -gt 0 ] && [ "${#loopn_s[@]}" -gt 0 ]; then
    anchor_ratio=$(ratio "$(median "${loopn_s[@]}")" "$(median "${upd_s[@]}")")
    summary+=("| Check phase ($check_threads threads) vs the bare $check_threads-thread CNG loop | ${anchor_ratio} x | >= 0.9 x | $(verdict "$anchor_ratio >= 0.9") |")
    if [ "${#man_s[@]}" -gt 0 ]; then
      files_only=$(awk -v u="$(median "${upd_s[@]}")" -v m="$(median "${man_s[@]}")" 'BEGIN { printf "%.6f", u - m }')
      anchor_files=$(ratio "$(median "${loopn_s[@]}")" "$files_only")
      summary+=("| (the same without the manifest's download and parsing) | ${anchor_files} x | >= 0.9 x | $(verdict "$anchor_files >= 0.9") |")
    fi
  else
    summary+=("| Check phase vs the bare $check_threads-thread CNG loop | not measured | >= 0.9 x | - |")
  fi
  if [ "${#rec_s[@]}" -gt 0 ] && [ "${#man_s[@]}" -gt 0 ] && [ "${#list_s[@]}" -gt 0 ]; then
    # The check alone (the run less its manifest), scaled to a client of 10,000 files: the record's
    # cost goes with the files, not their bytes.
    rec_check=$(awk -v u="$(median "${rec_s[@]}")" -v m="$(median "${man_s[@]}")" 'BEGIN { v = u - m; printf "%.6f", v < 0 ? 0 : v }')
    rec_10k=$(awk -v c="$rec_check" -v n="$client_files" 'BEGIN { printf "%.3f", c * 10000 / n }')
    summary+=("| Start with the record: the check of an unchanged client, per 10,000 files (run less the manifest: $(fmt "$rec_check" 3) s for $client_files files) | ${rec_10k} s | < 0.5 s | $(verdict "$rec_10k < 0.5") |")
    summary+=("| Start with the record vs the bare folder-listing loop (the check alone) | $(ratio "$rec_check" "$(median "${list_s[@]}")") x the loop's time | context | - |")
    summary+=("| First start (every file hashed) vs the start with the record | $(ratio "$(median "${upd_s[@]}")" "$(median "${rec_s[@]}")") x | context | - |")
  else
    summary+=("| Start with the record of verified files | not measured | < 0.5 s per 10,000 files | - |")
  fi
  if [ "${#upd_s[@]}" -gt 0 ]; then
    scale_ratio=$(ratio "$(median "${loop_s[@]}")" "$(median "${upd_s[@]}")")
    # 3 x where the platform's loop itself gets there; below that the loop's own scaling is the ceiling.
    scale_goal=3; [ -n "${ceiling:-}" ] && scale_goal=$(awk -v c="$ceiling" 'BEGIN { print (c < 3 ? c * 0.9 : 3) }')
    summary+=("| Check phase vs the one-thread CNG loop ($(nproc) cores) | ${scale_ratio} x | >= 3 x (>= 0.9 x the platform's ceiling where that is below 3 x: $(fmt "$scale_goal" 2) x) | $(verdict "$scale_ratio >= $scale_goal") |")
  else
    summary+=("| Check phase vs the one-thread CNG loop | not measured | >= 3 x | - |")
  fi
fi

# --- 2. full update of an empty client directory -------------------------------------------------
if want 2; then
  log "2. full update: $full_runs runs each"
  declare -a full_s=() bare_s=() keep_s=() after_s=() overlap_s=() curl_s=()
  for r in $(seq 1 "$full_runs"); do
    target="$work_dir/full"
    if [ "$have_update" = 1 ]; then
      rm -rf "$target"; mkdir -p "$target"
      wine_run "$bin_dir/bench_update.exe" "$(winpath "$target")" "$site_url/update/" >"$work_dir/out" 2>&1
      if [ "$(kv "$work_dir/out" ok)" = 1 ] && [ "$(kv "$work_dir/out" downloads)" = "$client_files" ]; then
        full_s+=("$(kv "$work_dir/out" seconds)")
        full_peak+=("$(kv "$work_dir/out" peak_working_set)")
      else
        log "full update failed: $(cat "$work_dir/out")"
      fi
    fi
    rm -rf "$target"; mkdir -p "$target"
    wine_run "$bin_dir/bench_winhttp_loop.exe" "$site_url/update/" "$(winpath "$client_manifest")" "$(winpath "$target")" \
      >"$work_dir/out" 2>&1 && bare_s+=("$(kv "$work_dir/out" seconds)") || log "WinHTTP loop failed: $(cat "$work_dir/out")"
    rm -rf "$target"; mkdir -p "$target"
    wine_run "$bin_dir/bench_winhttp_loop.exe" "$site_url/update/" "$(winpath "$client_manifest")" "$(winpath "$target")" \
      --keep-alive >"$work_dir/out" 2>&1 && keep_s+=("$(kv "$work_dir/out" seconds)") ||
      log "WinHTTP keep-alive loop failed: $(cat "$work_dir/out")"
    for variant in after overlapped; do
      rm -rf "$target"; mkdir -p "$target"
      if wine_run "$bin_dir/bench_winhttp_loop.exe" "$site_url/update/" "$(winpath "$client_manifest")" \
        "$(winpath "$target")" "--verify-$variant" >"$work_dir/out" 2>&1; then
        if [ "$variant" = after ]; then after_s+=("$(kv "$work_dir/out" seconds)"); else overlap_s+=("$(kv "$work_dir/out" seconds)"); fi
      else
        log "WinHTTP loop --verify-$variant failed: $(cat "$work_dir/out")"
      fi
    done
    rm -rf "$target"; mkdir -p "$target"
    curl_config "$client_manifest" "$site_url/update/" "$target" >"$work_dir/curl.cfg"
    t0=$(now)
    curl -fsS --cacert "$tls_dir/ca.pem" --create-dirs -K "$work_dir/curl.cfg" && curl_s+=("$(elapsed "$t0" "$(now)")") ||
      log "curl failed"
    rm -rf "$target"
  done
  {
    echo "## 2. Full update of an empty client directory ($full_runs runs)"
    echo
    echo "| What | Seconds | MB/s |"
    echo "|---|---|---|"
    if [ "${#full_s[@]}" -gt 0 ]; then
      echo "| Update run (download, verify, rename each file) | $(spread "${full_s[@]}") | $(mbps "$client_bytes" "$(median "${full_s[@]}")") |"
    else
      echo "| Update run | not measured | |"
    fi
    echo "| Bare sequential WinHTTP loop, a session per file (platform limit for one transfer at a time) | $(spread "${bare_s[@]}") | $(mbps "$client_bytes" "$(median "${bare_s[@]}")") |"
    echo "| Bare sequential WinHTTP loop, one session for all files (context) | $(spread "${keep_s[@]}") | $(mbps "$client_bytes" "$(median "${keep_s[@]}")") |"
    echo "| Bare loop + CNG check of each file read back after it (the update's order of work, context) | $(spread "${after_s[@]}") | $(mbps "$client_bytes" "$(median "${after_s[@]}")") |"
    echo "| Bare loop + CNG hashing of each chunk on a second thread (overlapped, context) | $(spread "${overlap_s[@]}") | $(mbps "$client_bytes" "$(median "${overlap_s[@]}")") |"
    echo "| curl, native, one process reusing its connection (context) | $(spread "${curl_s[@]}") | $(mbps "$client_bytes" "$(median "${curl_s[@]}")") |"
    echo
  } >>"$results"
  if [ "${#full_s[@]}" -gt 0 ]; then
    ratio=$(ratio "$(median "${bare_s[@]}")" "$(median "${full_s[@]}")")
    summary+=("| Full update vs the bare sequential WinHTTP loop | ${ratio} x | >= 1.0 x | $(verdict "$ratio >= 1.0") |")
  else
    summary+=("| Full update vs the bare sequential WinHTTP loop | not measured | >= 1.0 x | - |")
  fi
fi

# --- 3. peak memory ------------------------------------------------------------------------------
if want 3; then
  log "3. peak memory: $mem_runs runs each"
  declare -a base_peak=() small_peak=() large_peak=() update8_peak=() loop8_peak=() loop8_async_peak=()
  small_bytes=$(listed_bytes "$site_dir/mem5/manifest.txt")
  large_bytes=$(listed_bytes "$site_dir/mem576/manifest.txt")
  if [ "$have_update" = 1 ]; then
    for r in $(seq 1 "$mem_runs"); do
      wine_run "$bin_dir/bench_update.exe" --baseline >"$work_dir/out" 2>&1 && base_peak+=("$(kv "$work_dir/out" peak_working_set)")
      for size in small large; do
        site=mem5; [ "$size" = large ] && site=mem576
        target="$work_dir/mem"; rm -rf "$target"; mkdir -p "$target"
        wine_run "$bin_dir/bench_update.exe" "$(winpath "$target")" "$site_url/$site/" >"$work_dir/out" 2>&1
        if [ "$(kv "$work_dir/out" ok)" = 1 ] && [ "$(kv "$work_dir/out" downloads)" = 1 ]; then
          if [ "$size" = small ]; then small_peak+=("$(kv "$work_dir/out" peak_working_set)")
          else large_peak+=("$(kv "$work_dir/out" peak_working_set)"); fi
        else
          log "memory run ($site) failed: $(cat "$work_dir/out")"
        fi
        rm -rf "$target"
      done
      # The whole client with 8 downloads in flight (the update's default) beside the bare loop
      # doing the same 8 at once, synchronous and asynchronous: the platform's share of the peak.
      target="$work_dir/mem"; rm -rf "$target"; mkdir -p "$target"
      wine_run "$bin_dir/bench_update.exe" "$(winpath "$target")" "$site_url/update/" >"$work_dir/out" 2>&1
      if [ "$(kv "$work_dir/out" ok)" = 1 ] && [ "$(kv "$work_dir/out" downloads)" = "$client_files" ]; then
        update8_peak+=("$(kv "$work_dir/out" peak_working_set)")
      else
        log "memory run (whole client) failed: $(cat "$work_dir/out")"
      fi
      for form in sync async; do
        rm -rf "$target"; mkdir -p "$target"
        # The asynchronous form with the session time-outs the update run sets, as it drives them.
        extra=(); [ "$form" = async ] && extra=(--async --timeouts)
        if wine_run "$bin_dir/bench_winhttp_loop.exe" "$site_url/update/" "$(winpath "$client_manifest")" \
          "$(winpath "$target")" --parallel 8 "${extra[@]}" >"$work_dir/out" 2>&1 && [ "$(kv "$work_dir/out" wrong)" = 0 ]; then
          if [ "$form" = sync ]; then loop8_peak+=("$(kv "$work_dir/out" peak_working_set)")
          else loop8_async_peak+=("$(kv "$work_dir/out" peak_working_set)"); fi
        else
          log "WinHTTP loop --parallel 8 ($form) failed: $(cat "$work_dir/out")"
        fi
      done
      rm -rf "$target"
    done
  fi
  peak_mib() { local m; m=$(stats "$@"); set -- $m; printf '%s (%s-%s)' "$(mib "$1")" "$(mib "$2")" "$(mib "$3")"; }
  {
    echo "## 3. Peak working set of the update run ($mem_runs runs)"
    echo
    echo "| What | Peak working set, MiB |"
    echo "|---|---|"
    if [ "${#large_peak[@]}" -gt 0 ] && [ "${#small_peak[@]}" -gt 0 ]; then
      echo "| Same exe before any work (Wine and the exe's DLLs) | $(peak_mib "${base_peak[@]}") |"
      echo "| Update downloading and verifying one $(mib "$small_bytes") MiB file | $(peak_mib "${small_peak[@]}") |"
      echo "| Update downloading and verifying one $(mib "$large_bytes") MiB file | $(peak_mib "${large_peak[@]}") |"
      [ "${#check_peak[@]}" -gt 0 ] && echo "| Update checking the whole client ($(mib "$client_bytes") MiB, measurement 1) | $(peak_mib "${check_peak[@]}") |"
      [ "${#loopn_peak[@]}" -gt 0 ] && echo "| Bare $check_threads-thread CNG hashing loop over the whole client (measurement 1, context: no manifest, no WinHTTP) | $(peak_mib "${loopn_peak[@]}") |"
      [ "${#full_peak[@]}" -gt 0 ] && echo "| Update downloading the whole client (measurement 2) | $(peak_mib "${full_peak[@]}") |"
      [ "${#update8_peak[@]}" -gt 0 ] && echo "| Update downloading the whole client, 8 in flight (interleaved with the two loops below) | $(peak_mib "${update8_peak[@]}") |"
      [ "${#loop8_peak[@]}" -gt 0 ] && echo "| Bare WinHTTP loop, 8 synchronous transfers at once over the whole client (context: no digest, no rename) | $(peak_mib "${loop8_peak[@]}") |"
      [ "${#loop8_async_peak[@]}" -gt 0 ] && echo "| Bare WinHTTP loop, 8 asynchronous transfers at once over the whole client (context: the update's calls and time-outs, no digest, no rename) | $(peak_mib "${loop8_async_peak[@]}") |"
    else
      echo "| Update run | not measured |"
    fi
    echo
  } >>"$results"
  if [ "${#large_peak[@]}" -gt 0 ] && [ "${#small_peak[@]}" -gt 0 ]; then
    large_m=$(median "${large_peak[@]}"); small_m=$(median "${small_peak[@]}")
    all_peak=$(printf '%s\n' "${large_peak[@]}" "${small_peak[@]}" "${check_peak[@]}" "${full_peak[@]}" "${update8_peak[@]}" | sort -g | tail -n 1)
    growth=$(awk -v a="$large_m" -v b="$small_m" 'BEGIN { printf "%.1f", (a - b) / 1048576 }')
    summary+=("| Peak working set of any update run | $(mib "$all_peak") MiB | < 32 MiB | $(verdict "$all_peak < 32 * 1048576") |")
    # The same 8 transfers at once with nothing of ours: what the platform alone takes.
    if [ "${#loop8_async_peak[@]}" -gt 0 ]; then
      loops="8 asynchronous transfers with the update's time-outs $(mib "$(median "${loop8_async_peak[@]}")") MiB"
      [ "${#loop8_peak[@]}" -gt 0 ] && loops+=", 8 synchronous $(mib "$(median "${loop8_peak[@]}")") MiB"
      summary+=("| (the bare WinHTTP loop over the whole client, nothing of ours: $loops; the update run with 8 in flight $(mib "$(median "${update8_peak[@]:-0}")") MiB) | $(mib "$(median "${loop8_async_peak[@]}")") MiB | context: the platform's share | - |")
    fi
    summary+=("| Peak growth from the $(mib "$small_bytes") MiB to the $(mib "$large_bytes") MiB file | $growth MiB | none (flat) | $(verdict "$growth < 1") |")
  else
    summary+=("| Peak working set of an update | not measured | < 32 MiB, flat | - |")
  fi
fi

# --- 4. start-up to first frame, and idle CPU ----------------------------------------------------
if want 4; then
  log "4. start-up: $start_runs runs each, idle CPU: $idle_runs runs of $idle_seconds s"

  launcher_dir="$work_dir/launcher"
  launcher_manifest="$site_dir/launcher/manifest.txt"
  last_launcher_file=$(listed_paths "$launcher_manifest" | tail -n 1)
  # A fresh launcher folder whose client needs an update: the exe, its settings and its pictures.
  prepare_launcher() {
    rm -rf "$launcher_dir"
    mkdir -p "$launcher_dir/LauncherAssets"
    cp "$bin_dir/QuorvelLauncher.exe" "$launcher_dir/"
    cp "$assets_dir/background.jpg" "$assets_dir/logo.png" "$launcher_dir/LauncherAssets/"
    printf '[Update]\r\nBaseUrl=%s\r\nManifest=manifest.txt\r\nAutoUpdate=1\r\n[News]\r\nUrl=%s\r\n[Links]\r\nSite=%s\r\nDiscord=%s\r\n' \
      "$site_url/launcher/" "$site_url/dados/noticias.txt" "$site_url/" "$site_url/ranking" \
      >"$launcher_dir/LauncherOption.ini"
  }
  probe() { "$tools_dir/frame_probe" "$@" >"$work_dir/probe" 2>"$work_dir/probe.err"; }

  declare -a win_f=() lau_f=() pair_f=()
  # Wine's desktop process (explorer.exe /desktop) ends about a second after its last window; a
  # hidden window keeps it up, as the shell is on Windows, so no start pays for a new desktop.
  wine "$bin_dir/bench_min_window.exe" --keeper </dev/null >/dev/null 2>&1 &
  keeper_pid=$!
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  # The pointer rests away from the windows while they start, so neither gets hover work.
  xdotool mousemove 5 5
  # warm-up: Wine's desktop process, fonts and GDI+ are loaded once, not counted
  probe "$window_title" 60 -- wine "$bin_dir/bench_min_window.exe" || true
  if [ "$have_launcher" = 1 ]; then
    prepare_launcher
    probe "$launcher_title" 60 --idle "$launcher_dir/$last_launcher_file" 0.5 0.1 "$wineserver_pid" -- \
      wine "$launcher_dir/QuorvelLauncher.exe" || true
  fi
  # The two programs take turns, so a burst of load on the shared machine meets both; each turn
  # also gives one launcher-to-window ratio of its own.
  for r in $(seq 1 "$start_runs"); do
    w=""
    probe "$window_title" 60 -- wine "$bin_dir/bench_min_window.exe" &&
      w=$(kv "$work_dir/probe" frame_seconds) && win_f+=("$w") || log "minimal window: $(cat "$work_dir/probe.err")"
    if [ "$have_launcher" = 1 ]; then
      prepare_launcher
      if probe "$launcher_title" 60 -- wine "$launcher_dir/QuorvelLauncher.exe"; then
        l=$(kv "$work_dir/probe" frame_seconds)
        lau_f+=("$l")
        [ -n "$w" ] && pair_f+=("$(ratio "$l" "$w")")
      else
        log "launcher: $(cat "$work_dir/probe.err")"
      fi
    fi
  done
  # The launcher's own steps of that start, in a process of their own with the launcher's library.
  declare -A step_ms=()
  step_keys="process_to_main_ms gdiplus_start_ms pictures_ms first_compose_ms first_present_ms later_frame_ms"
  for r in $(seq 1 "$start_runs"); do
    if wine_run "$bin_dir/bench_start_steps.exe" "$(winpath "$assets_dir/background.jpg")" \
      "$(winpath "$assets_dir/logo.png")" >"$work_dir/steps" 2>/dev/null; then
      for k in $step_keys; do step_ms[$k]+=" $(kv "$work_dir/steps" "$k")"; done
    fi
  done
  # Idle: CPU time of all the program's threads and their wake-ups, with the pointer away from the
  # window and resting over it. Under Wine, mouse-leave tracking (which the launcher asks for, for
  # its hover effects) polls the pointer while it is over the window.
  declare -A idle_ms=() idle_wake=() idle_server=()
  record_idle() {
    local key=$1 s ns w st hz
    s=$(kv "$work_dir/probe" idle_seconds); ns=$(kv "$work_dir/probe" idle_cpu_ns)
    w=$(kv "$work_dir/probe" idle_wakeups); st=$(kv "$work_dir/probe" idle_server_ticks)
    hz=$(kv "$work_dir/probe" clock_ticks_per_second)
    idle_ms[$key]+=" $(awk -v n="$ns" -v s="$s" 'BEGIN { printf "%.3f", n / 1e6 / s * 10 }')"
    idle_wake[$key]+=" $(awk -v w="$w" -v s="$s" 'BEGIN { printf "%.1f", w / s }')"
    idle_server[$key]+=" $(awk -v t="$st" -v s="$s" -v hz="$hz" 'BEGIN { printf "%.2f", 100 * t / hz / s }')"
  }
  for r in $(seq 1 "$idle_runs"); do
    # "button": resting on the launcher's Play button (centre 236, 474 of the centred window),
    # where the launcher asks the system to report the pointer leaving; the minimal window has none.
    for pointer in away over button; do
      case $pointer in
        away) xdotool mousemove 5 5 ;;
        over) xdotool mousemove 640 400 ;;
        button) xdotool mousemove 386 569 ;;
      esac
      # The minimal window idles right after its frame (it has no button to rest on); the launcher
      # once its update has put the last file in place (and the final status has been painted).
      if [ "$pointer" != button ]; then
        if probe "$window_title" 60 --idle "$bin_dir/bench_min_window.exe" 1 "$idle_seconds" "$wineserver_pid" -- \
          wine "$bin_dir/bench_min_window.exe"; then
          record_idle "window_$pointer"
        else
          log "minimal window idle run: $(cat "$work_dir/probe.err")"
        fi
      fi
      if [ "$have_launcher" = 1 ]; then
        prepare_launcher
        if probe "$launcher_title" 90 --idle "$launcher_dir/$last_launcher_file" 2 "$idle_seconds" "$wineserver_pid" -- \
          wine "$launcher_dir/QuorvelLauncher.exe"; then
          record_idle "launcher_$pointer"
        else
          log "launcher idle run: $(cat "$work_dir/probe.err")"
        fi
      fi
    done
  done
  xdotool mousemove 5 5
  kill "$keeper_pid" 2>/dev/null; wait "$keeper_pid" 2>/dev/null; keeper_pid=""
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=""
  {
    echo "## 4. Start-up and idle CPU ($start_runs start-ups, $idle_runs idle runs of $idle_seconds s)"
    echo
    echo "Process start (exec of \`wine\`) to the first painted frame on the X server (Xvfb)."
    echo
    echo "| What | First frame, seconds |"
    echo "|---|---|"
    if [ "${#lau_f[@]}" -gt 0 ]; then
      echo "| Launcher (QuorvelLauncher.exe) | $(spread "${lau_f[@]}") |"
    else
      echo "| Launcher | not measured: $([ "$have_launcher" = 1 ] && echo 'no frame seen' || echo 'build/bin/QuorvelLauncher.exe not built') |"
    fi
    echo "| Minimal Win32 window program (bench_min_window.exe) | $(spread_or_none "${win_f[@]}") |"
    echo "| Launcher / minimal window, each turn on its own (ratio) | $(spread_or_none "${pair_f[@]}") |"
    echo "| Load average of the machine, at the start and the end of the start-ups | $load_before, $(cut -d' ' -f1 /proc/loadavg) |"
    echo
    echo "Where the launcher's own part of it goes: each step timed in bench_start_steps.exe (the launcher's library, a fresh process each run, the same pictures)."
    echo
    echo "| Step | Milliseconds |"
    echo "|---|---|"
    for k in $step_keys; do
      case $k in
        process_to_main_ms) what="Process created to \`main\` (loading the exe and its DLLs)" ;;
        gdiplus_start_ms) what="GDI+ start-up and the back buffer (\`ImageCompositor::Initialize\`)" ;;
        pictures_ms) what="Decoding both pictures; background, veil, panels and logo composed once (\`SetAppearance\`)" ;;
        first_compose_ms) what="Composing the first frame (\`ComposeFrame\`)" ;;
        first_present_ms) what="Its texts and the copy to the window's context (\`PresentTo\`)" ;;
        later_frame_ms) what="A later frame, composed and presented (a hover repaint)" ;;
      esac
      echo "| $what | $(spread_or_none ${step_ms[$k]:-}) |"
    done
    echo
    echo "Idle: CPU time of all the program's threads (schedstat) and their wake-ups over $idle_seconds s, the launcher once its update has ended."
    echo
    echo "| What | Pointer | CPU, ms per 10 s | Wake-ups per second | wineserver meanwhile, % of a core |"
    echo "|---|---|---|---|---|"
    for key in launcher_away launcher_over launcher_button window_away window_over; do
      name="Launcher"; [ "${key%_*}" = window ] && name="Minimal window"
      case ${key#*_} in
        away) where="away from the window" ;;
        over) where="over the window" ;;
        button) where="on a button (context)" ;;
      esac
      echo "| $name | $where | $(spread_or_none ${idle_ms[$key]:-}) | $(spread_or_none ${idle_wake[$key]:-}) | $(spread_or_none ${idle_server[$key]:-}) |"
    done
    echo
  } >>"$results"
  if [ "${#lau_f[@]}" -gt 0 ]; then
    factor=$(awk -v a="$(median "${lau_f[@]}")" -v b="$(median "${win_f[@]}")" 'BEGIN { printf "%.2f", a / b }')
    summary+=("| Start to first frame vs minimal window | ${factor} x (turns $(spread_or_none "${pair_f[@]}")) | <= 1.5 x | $(verdict "$factor <= 1.5") |")
    # Indistinguishable from zero: under 1 ms of CPU in 10 s (0.01 % of a core) in every run.
    for pointer in away over; do
      if [ -n "${idle_ms[launcher_$pointer]:-}" ]; then
          idle_max=$(printf '%s\n' ${idle_ms[launcher_$pointer]} | sort -g | tail -n 1)
        summary+=("| Launcher CPU while idle after an update, pointer $([ $pointer = away ] && echo 'away from' || echo 'over') the window | ${idle_max} ms per 10 s (highest run) | indistinguishable from 0 | $(verdict "$idle_max < 1") |")
      else
        summary+=("| Launcher CPU while idle after an update, pointer $pointer | not measured | indistinguishable from 0 | - |")
      fi
    done
  else
    summary+=("| Start to first frame vs minimal window | not measured | <= 1.5 x | - |")
    summary+=("| Launcher CPU while idle | not measured | 0 | - |")
  fi
fi

# --- 5. full update across a delaying link, in namespaces of its own -----------------------------
if want 5; then
  log "5. full update across a delaying link (bench/link-bench.sh)"
  if "$src_dir/bench/link-bench.sh" "$build_dir" >/dev/null; then
    cat "$bench_dir/link/results.md" >>"$results"
    mapfile -t -O "${#summary[@]}" summary <"$bench_dir/link/goals.md"
    # The platform's own cost: the run with the defaults against curl at 0 ms, from the link's
    # table (its "/ curl 8 parallel" column), unless the link bench wrote that goal itself.
    zero=$(awk -F' [|] ' '$1 ~ /^[|] 0 ms/ && $2 == "keeps alive" && $3 ~ /^Update run, the defaults/ { print $4 " s, " $5; exit }' \
      "$bench_dir/link/results.md")
    if [ -n "$zero" ] && ! printf '%s\n' "${summary[@]}" | grep -Eq -- '[^0-9]0 ms.*curl'; then
      summary+=("| Link, 0 ms round trip: update run with the defaults vs curl with 8 parallel connections (the platform's own cost; seconds, ratio) | $zero | our part halved | see the profile in docs/benchmarks.md |")
    fi
  else
    summary+=("| Full update across a delaying link | not measured (see the messages above) | | - |")
  fi
fi

# --- 6. chunking a player's copy of a big file for a patch --------------------------------------
if want 6; then
  big_file="$bench_dir/client-current/Data/Movie/Encerramento da Temporada.wmv"
  log "6. chunking the 128 MiB file against hashing it: $runs runs"
  declare -a hash6_s=() chunk6_s=() chunk6_peak=()
  for r in $(seq 1 "$runs"); do
    if wine_run "$bin_dir/bench_chunk_local.exe" "$(winpath "$big_file")" >"$work_dir/out" 2>&1; then
      hash6_s+=("$(kv "$work_dir/out" hash_seconds)")
      chunk6_s+=("$(kv "$work_dir/out" chunk_seconds)")
      chunk6_peak+=("$(kv "$work_dir/out" peak_working_set)")
      big_bytes=$(kv "$work_dir/out" bytes)
      big_chunks=$(kv "$work_dir/out" chunks)
      big_index=$(kv "$work_dir/out" index_bytes)
    else
      log "chunking failed: $(cat "$work_dir/out")"
    fi
  done
  if [ "${#chunk6_s[@]}" -gt 0 ]; then
    {
      echo "## 6. Chunking a player's copy of a big file for a patch ($runs runs)"
      echo
      echo "The 128 MiB file: $big_chunks chunks at the default sizes, an index of $big_index bytes."
      echo
      echo "| What | Seconds | MB/s |"
      echo "|---|---|---|"
      echo "| Chunking it, every chunk hashed (\`BuildChunkIndexOfFile\`, bench_chunk_local.exe) | $(spread "${chunk6_s[@]}") | $(mbps "$big_bytes" "$(median "${chunk6_s[@]}")") |"
      echo "| Hashing it as the check phase does (\`Sha256File\`) | $(spread "${hash6_s[@]}") | $(mbps "$big_bytes" "$(median "${hash6_s[@]}")") |"
      echo
    } >>"$results"
    ratio=$(ratio "$(median "${chunk6_s[@]}")" "$(median "${hash6_s[@]}")")
    summary+=("| Chunking the 128 MiB file vs hashing it | ${ratio} x | <= 1.0 x | $(verdict "$ratio <= 1.0") |")
  else
    summary+=("| Chunking the 128 MiB file vs hashing it | not measured | <= 1.0 x | - |")
  fi
fi

# --- 7. a server restart met by many launchers (simulated) ----------------------------------------
if want 7; then
  log "7. a server restart met by many launchers (bench/herd-bench.sh)"
  if "$src_dir/bench/herd-bench.sh" "$build_dir" >/dev/null; then
    cat "$bench_dir/herd/results.md" >>"$results"
    mapfile -t -O "${#summary[@]}" summary <"$bench_dir/herd/goals.md"
  else
    summary+=("| Server restart met by many launchers | not measured (see the messages above) | context | - |")
  fi
fi

# --- 8. a 2.5 GiB file from a server without validators ----------------------------------------
if want 8 && [ "$have_update" = 1 ]; then
  big_runs=${BENCH_BIG_RUNS:-1}
  big_size=2684354560
  log "8. a 2.5 GiB file without validators: $big_runs runs each (about two minutes a run)"
  "$tools_dir/big_file_server" "$big_size" "$work_dir/big.state" 3600 </dev/null >"$work_dir/big.log" 2>&1 &
  big_pid=$!
  for _ in $(seq 1 120); do
    [ -s "$work_dir/big.state" ] && grep -q '^sha256=' "$work_dir/big.state" && break
    kill -0 "$big_pid" 2>/dev/null || break
    sleep 0.5
  done
  big_port=$(kv "$work_dir/big.state" port)
  declare -a big_s=() bigcurl_s=() big_peak=()
  if [ -n "$big_port" ]; then
    big_url="http://127.0.0.1:$big_port/big/"
    for r in $(seq 1 "$big_runs"); do
      rm -rf "$work_dir/big-target"
      mkdir -p "$work_dir/big-target"
      if wine_run "$bin_dir/bench_update.exe" "$(winpath "$work_dir/big-target")" "$big_url" >"$work_dir/out" 2>&1 &&
        [ "$(kv "$work_dir/out" ok)" = 1 ]; then
        big_s+=("$(kv "$work_dir/out" seconds)")
        big_peak+=("$(kv "$work_dir/out" peak_working_set)")
      else
        log "the 2.5 GiB update failed: $(cat "$work_dir/out")"
      fi
      rm -rf "$work_dir/big-target"
      t0=$(now)
      curl -fsS -o "$work_dir/big-curl.bin" "${big_url}Data/Grande.pak" && bigcurl_s+=("$(elapsed "$t0" "$(now)")")
      rm -f "$work_dir/big-curl.bin"
    done
  else
    log "the big file server did not start: $(cat "$work_dir/big.log")"
  fi
  kill "$big_pid" 2>/dev/null || true
  wait "$big_pid" 2>/dev/null || true
  big_pid=""
  {
    echo "## 8. A 2.5 GiB file from a server without validators ($big_runs runs)"
    echo
    echo "One file of $big_size bytes, generated, from \`bench/native/big_file_server\` over HTTP on loopback: no ETag, no Last-Modified, exact \`Range\` answers, each connection on a thread of its own. The update run (8 downloads in flight) fetches it as ranged pieces of at most 1 GiB, side by side over the slots no other file needs, and checks its SHA-256 at the end."
    echo
    echo "| What | Seconds | MB/s |"
    echo "|---|---|---|"
    echo "| Update run into an empty folder (\`UpdateClient\`, bench_update.exe) | $(spread_or_none "${big_s[@]}") | $([ "${#big_s[@]}" -gt 0 ] && mbps "$big_size" "$(median "${big_s[@]}")") |"
    echo "| \`curl\`, native, one request | $(spread_or_none "${bigcurl_s[@]}") | $([ "${#bigcurl_s[@]}" -gt 0 ] && mbps "$big_size" "$(median "${bigcurl_s[@]}")") |"
    echo
  } >>"$results"
  if [ "${#big_s[@]}" -gt 0 ] && [ "${#bigcurl_s[@]}" -gt 0 ]; then
    big_ratio=$(ratio "$(median "${big_s[@]}")" "$(median "${bigcurl_s[@]}")")
    summary+=("| A 2.5 GiB file without validators arrives right: update run vs curl | ${big_ratio} x | <= 3 x | $(verdict "$big_ratio <= 3") |")
    summary+=("| Peak working set of that run | $(fmt "$(awk -v b="$(median "${big_peak[@]}")" 'BEGIN { print b / 1048576 }')" 1) MiB | context | - |")
  else
    summary+=("| A 2.5 GiB file without validators: update run vs curl | not measured | <= 3 x | - |")
  fi
fi

# --- 9. the peak working set of a 100,000-file client ------------------------------------------
if want 9 && [ "$have_update" = 1 ]; then
  many_client="$bench_dir/many-client"
  many_stamp=$(sha256sum "$src_dir/bench/native/make_many.cpp" | cut -c1-16)
  if [ "$(cat "$many_client/.generated" 2>/dev/null)" != "$many_stamp" ]; then
    log "generating a client of 100,000 small files (once) in $many_client"
    rm -rf "$many_client" "$site_dir/many"
    mkdir -p "$site_dir/many"
    "$tools_dir/make_many" "$many_client" "$site_dir/many/manifest.txt" 100000 || die "make_many failed"
    echo "$many_stamp" >"$many_client/.generated"
  fi
  log "9. peak working set over 100,000 files: $runs runs each"
  # Not counted: files written within 2 s of a run's start are hashed again at the next one, so a
  # freshly generated client needs one run before the record holds it.
  wine_run "$bin_dir/bench_update.exe" --full-check "$(winpath "$many_client")" "$site_url/many/" >/dev/null 2>&1
  declare -a many_full_s=() many_full_peak=() many_rec_s=() many_rec_peak=()
  for r in $(seq 1 "$runs"); do
    if wine_run "$bin_dir/bench_update.exe" --full-check "$(winpath "$many_client")" "$site_url/many/" >"$work_dir/out" 2>&1 &&
      [ "$(kv "$work_dir/out" downloads)" = 0 ]; then
      many_full_s+=("$(kv "$work_dir/out" seconds)")
      many_full_peak+=("$(kv "$work_dir/out" peak_working_set)")
    else
      log "the full check of the 100,000 files failed: $(cat "$work_dir/out")"
    fi
    if wine_run "$bin_dir/bench_update.exe" "$(winpath "$many_client")" "$site_url/many/" >"$work_dir/out" 2>&1 &&
      [ "$(kv "$work_dir/out" downloads)" = 0 ]; then
      many_rec_s+=("$(kv "$work_dir/out" seconds)")
      many_rec_peak+=("$(kv "$work_dir/out" peak_working_set)")
    else
      log "the start with the record over the 100,000 files failed: $(cat "$work_dir/out")"
    fi
  done
  mib_of() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
  {
    echo "## 9. A client of 100,000 files ($runs runs)"
    echo
    echo "100,000 files of 64 to 320 bytes in 100 folders (\`bench/native/make_many\`), every one current; the manifest over HTTPS from nginx."
    echo
    echo "| Run | Seconds | Peak working set, MiB |"
    echo "|---|---|---|"
    echo "| Every file hashed (\`--full-check\`, as a first start) | $(spread_or_none "${many_full_s[@]}") | $([ "${#many_full_peak[@]}" -gt 0 ] && mib_of "$(median "${many_full_peak[@]}")") |"
    echo "| A start with the record of verified files | $(spread_or_none "${many_rec_s[@]}") | $([ "${#many_rec_peak[@]}" -gt 0 ] && mib_of "$(median "${many_rec_peak[@]}")") |"
    echo
  } >>"$results"
  if [ "${#many_full_peak[@]}" -gt 0 ] && [ "${#many_rec_peak[@]}" -gt 0 ]; then
    many_peak=$(printf '%s\n' "${many_full_peak[@]}" "${many_rec_peak[@]}" | sort -g | tail -n 1)
    summary+=("| Peak working set of a 100,000-file client (highest run) | $(mib_of "$many_peak") MiB | < 48 MiB | $(verdict "$many_peak < 48 * 1048576") |")
  else
    summary+=("| Peak working set of a 100,000-file client | not measured | < 48 MiB | - |")
  fi
fi

# --- 10. a 6 GiB file checked by its chunk digests, side by side --------------------------------
if want 10 && [ "$have_update" = 1 ]; then
  big6_client="$bench_dir/big6-client"
  big6_size=6442450944
  big6_stamp="openssl-aes-128-ctr $big6_size 1"
  if [ "$(cat "$big6_client/.generated" 2>/dev/null)" != "$big6_stamp" ] || [ ! -f "$site_dir/big6/manifest-chunks.txt" ]; then
    log "generating a client of one 6 GiB file with its chunk index (once) in $big6_client"
    rm -rf "$big6_client" "$site_dir/big6"
    mkdir -p "$big6_client/Data" "$site_dir/big6/Data"
    openssl enc -aes-128-ctr -nosalt -pass pass:quorvel-big6 -pbkdf2 </dev/zero 2>/dev/null |
      head -c "$big6_size" >"$big6_client/Data/Grande.pak"
    "$build_dir/native/bin/quorvel-manifest" generate "$big6_client" -o "$site_dir/big6/manifest-chunks.txt" \
      --chunks-min-size 1073741824 >/dev/null 2>&1 || die "generate failed for the 6 GiB client"
    mv "$big6_client/Data/Grande.pak.quorvel-chunks" "$site_dir/big6/Data/"
    grep -v '^#quorvel-chunks:' "$site_dir/big6/manifest-chunks.txt" >"$site_dir/big6/manifest-whole.txt"
    echo "$big6_stamp" >"$big6_client/.generated"
  fi
  log "10. a 6 GiB file checked by its chunks and hashed whole: $runs runs each"
  # Warm: the file read once before, as every run after the first finds it.
  cat "$big6_client/Data/Grande.pak" >/dev/null
  declare -a big6_chunks_s=() big6_whole_s=() big6_chunks_peak=() big6_whole_peak=()
  for r in $(seq 1 "$runs"); do
    for way in chunks whole; do
      if wine_run "$bin_dir/bench_update.exe" --full-check "$(winpath "$big6_client")" "$site_url/big6/" \
        "manifest-$way.txt" >"$work_dir/out" 2>&1 && [ "$(kv "$work_dir/out" ok)" = 1 ] &&
        [ "$(kv "$work_dir/out" downloads)" = 0 ]; then
        if [ "$way" = chunks ]; then
          big6_chunks_s+=("$(kv "$work_dir/out" seconds)")
          big6_chunks_peak+=("$(kv "$work_dir/out" peak_working_set)")
        else
          big6_whole_s+=("$(kv "$work_dir/out" seconds)")
          big6_whole_peak+=("$(kv "$work_dir/out" peak_working_set)")
        fi
      else
        log "the 6 GiB check ($way) failed: $(cat "$work_dir/out")"
      fi
    done
  done
  {
    echo "## 10. A 6 GiB file checked side by side ($runs runs each)"
    echo
    echo "One generated file of $big6_size bytes with its chunk index (the default chunk sizes), current, warm in the page cache; \`bench_update.exe --full-check\` over HTTPS from nginx. With the index line the run fetches the index and hashes runs of chunks of about 32 MiB on the run's threads; without it the file is hashed whole on one thread."
    echo
    echo "| What | Seconds | MB/s | Peak working set (MiB) |"
    echo "|---|---|---|---|"
    echo "| Update run, the file checked by its chunk digests | $(spread_or_none "${big6_chunks_s[@]}") | $([ "${#big6_chunks_s[@]}" -gt 0 ] && mbps "$big6_size" "$(median "${big6_chunks_s[@]}")") | $([ "${#big6_chunks_peak[@]}" -gt 0 ] && mib "$(median "${big6_chunks_peak[@]}")") |"
    echo "| Update run, the same file hashed whole (no index line) | $(spread_or_none "${big6_whole_s[@]}") | $([ "${#big6_whole_s[@]}" -gt 0 ] && mbps "$big6_size" "$(median "${big6_whole_s[@]}")") | $([ "${#big6_whole_peak[@]}" -gt 0 ] && mib "$(median "${big6_whole_peak[@]}")") |"
    echo
  } >>"$results"
  if [ "${#big6_chunks_s[@]}" -gt 0 ] && [ "${#big6_whole_s[@]}" -gt 0 ]; then
    big6_ratio=$(ratio "$(median "${big6_whole_s[@]}")" "$(median "${big6_chunks_s[@]}")")
    summary+=("| A 6 GiB file: hashed whole on one thread vs by its chunks side by side (speed-up) | ${big6_ratio} x | >= 3 x | $(verdict "$big6_ratio >= 3") |")
  else
    summary+=("| A 6 GiB file: hashed whole on one thread vs by its chunks side by side | not measured | >= 3 x | - |")
  fi
fi

# --- one table of every goal, in one place --------------------------------------------------------
# Each goal takes the first row a measurement added to `summary` (link-bench.sh's goals.md rows
# included) whose text matches its pattern, in the order of claiming below, with the bracketed rows
# that follow it; a goal that no row
# matches is shown as not measured, and the rows that no goal took follow it as other figures.
# Key, pattern (grep -E over the whole row), the figure and the goal for a row nobody wrote.
goal_keys=(link20 link60 link0 one_at_a_time check_anchor check_one peak first_frame patch_bytes patch_time patch_peak chunking)
declare -A goal_pattern=(
  [link20]='[^0-9]20 ms.*curl' [link60]='60 ms.*curl' [link0]='[^0-9]0 ms.*curl'
  [one_at_a_time]='ParallelDownloads=1.*(before|earlier)'
  [check_anchor]='[Cc]heck phase.*(4-thread|four-thread|anchor)' [check_one]='[Cc]heck phase.*one.thread'
  [peak]='[Pp]eak working set' [first_frame]='[Ff]irst frame'
  [patch_peak]='[Pp]atch.*[Pp]eak|[Pp]eak.*[Pp]atch' [patch_time]='[Pp]atch.*([Tt]ime|1/20|whole|full)'
  [patch_bytes]='[Pp]atch.*bytes' [chunking]='[Cc]hunking')
declare -A goal_figure=(
  [link20]='Link, 20 ms round trip: update run with the defaults vs curl with 8 parallel connections'
  [link60]='Link, 60 ms round trip: update run with the defaults vs curl with 8 parallel connections'
  [link0]='Link, 0 ms round trip: update run vs curl with 8 parallel connections (the platform'"'"'s own cost)'
  [one_at_a_time]='ParallelDownloads=1 vs the update run before the transfer layer (same link, 0 ms)'
  [check_anchor]='Check phase, 4 threads, vs the bare 4-thread CNG hashing loop'
  [check_one]='Check phase vs the one-thread CNG hashing loop'
  [peak]='Peak working set of every update run, 8 downloads in flight included'
  [first_frame]='Start to first frame vs minimal window'
  [patch_bytes]='Patch of the 128 MiB file: bytes the server sends, index included'
  [patch_time]='Patch run vs the whole download of the same file at 20 Mbit/s and 20 ms'
  [patch_peak]='Peak working set of the patch run'
  [chunking]='Chunking the 128 MiB file vs hashing it')
declare -A goal_target=(
  [link20]='<= 1.25 x' [link60]='<= 1.15 x' [link0]='our part halved' [one_at_a_time]='<= 1.0 x'
  [check_anchor]='>= 0.9 x' [check_one]='>= 3 x' [peak]='< 32 MiB' [first_frame]='<= 1.5 x'
  [patch_bytes]='<= 2.5 MiB' [patch_time]='<= 1/20' [patch_peak]='< 32 MiB' [chunking]='<= 1.0 x')
declare -A goal_row=() taken=()
for key in first_frame patch_peak patch_time patch_bytes chunking one_at_a_time link0 link20 link60 check_anchor check_one peak; do
  for i in "${!summary[@]}"; do
    [ -n "${taken[$i]:-}" ] && continue
    if printf '%s\n' "${summary[$i]}" | grep -Eq -- "${goal_pattern[$key]}"; then
      taken[$i]=1
      goal_row[$key]=${summary[$i]}
      # Rows in brackets right after it ("(the same without ...)") belong to it.
      for ((j = i + 1; j < ${#summary[@]}; j++)); do
        [[ "${summary[$j]}" == "| ("* ]] || break
        taken[$j]=1
        goal_row[$key]+=$'\n'${summary[$j]}
      done
      break
    fi
  done
done
{
  echo "## Goals"
  echo
  echo "| Figure | Measured | Goal | |"
  echo "|---|---|---|---|"
  for key in "${goal_keys[@]}"; do
    if [ -n "${goal_row[$key]:-}" ]; then
      printf '%s\n' "${goal_row[$key]}"
    else
      echo "| ${goal_figure[$key]} | not measured | ${goal_target[$key]} | - |"
    fi
  done
  others=()
  for i in "${!summary[@]}"; do [ -n "${taken[$i]:-}" ] || others+=("${summary[$i]}"); done
  if [ "${#others[@]}" -gt 0 ]; then
    echo
    echo "Other figures of this run held against a goal:"
    echo
    echo "| Figure | Measured | Goal | |"
    echo "|---|---|---|---|"
    printf '%s\n' "${others[@]}"
  fi
} >>"$results"

echo
cat "$results"
echo
echo "Written to $results"

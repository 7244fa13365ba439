# Serving an update site on this machine with nginx and the guide's configuration
# (docs/nginx-update-site.conf), for the tests and `make run`. Source it from bash.
#
#   site_make_tls DIR                     a local CA and a certificate for "localhost" (kept if present)
#   site_start DIR SITE_ROOT TLS_DIR SECS nginx on 127.0.0.1, a free port, for at most SECS seconds;
#                                         sets SITE_PORT and SITE_PID
#   site_stop                             stops that nginx by its process id
#
# Everything lives in the given folders; nothing outside them is written.

SITE_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SITE_CONF_TEMPLATE="$SITE_LIB_DIR/../../docs/nginx-update-site.conf"
SITE_PORT=""
SITE_PID=""
SITE_DIR=""

site_make_tls() {
  local dir=$1
  mkdir -p "$dir"
  (
    # Parallel runs share one CA per build; the first makes it.
    flock 9
    [ -s "$dir/ca.pem" ] && [ -s "$dir/localhost.pem" ] && [ -s "$dir/localhost.key" ] && exit 0
    set -e
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Quorvel Local Test CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
      -keyout "$dir/localhost.key" -out "$dir/localhost.csr" 2>/dev/null
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost" > "$dir/localhost.ext"
    openssl x509 -req -in "$dir/localhost.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
      -days 825 -sha256 -extfile "$dir/localhost.ext" -out "$dir/localhost.pem" 2>/dev/null
    chmod 600 "$dir/ca.key" "$dir/localhost.key"
  ) 9>"$dir/.lock"
}

# The guide's server block with this site's values, and the few lines nginx needs around it to run
# unprivileged in the foreground from a folder of its own.
site_write_conf() {
  local dir=$1 root=$2 tls=$3 port=$4
  sed -e "s|@LISTEN@|127.0.0.1:$port|" -e "s|@SERVER_NAME@|localhost|" \
      -e "s|@TLS_CERTIFICATE@|$tls/localhost.pem|" -e "s|@TLS_CERTIFICATE_KEY@|$tls/localhost.key|" \
      -e "s|@SITE_ROOT@|$root|" "$SITE_CONF_TEMPLATE" > "$dir/update-site.conf"
  if grep -q '@[A-Z_]*@' "$dir/update-site.conf"; then
    echo "update-site: a value of $SITE_CONF_TEMPLATE was left unfilled" >&2
    return 1
  fi
  cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 64; }
http {
    access_log $dir/access.log;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    include $dir/update-site.conf;
}
CONF
}

site_port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

site_start() {
  local dir=$1 root=$2 tls=$3 lifetime=$4 attempt port
  SITE_DIR=$dir
  mkdir -p "$dir/tmp"
  for attempt in $(seq 1 20); do
    port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    site_port_busy "$port" && continue
    site_write_conf "$dir" "$root" "$tls" "$port" || return 1
    rm -f "$dir/nginx.pid"
    timeout "$lifetime" /usr/sbin/nginx -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" \
      </dev/null >>"$dir/nginx.out" 2>&1 &
    SITE_PID=$!
    local _
    for _ in $(seq 1 100); do
      kill -0 "$SITE_PID" 2>/dev/null || break
      if [ -s "$dir/nginx.pid" ] && site_port_busy "$port"; then SITE_PORT=$port; return 0; fi
      sleep 0.05
    done
    # Another program took the port first (nginx has exited), or nginx hangs: try again.
    site_stop
  done
  echo "update-site: nginx did not start; see $dir/error.log" >&2
  return 1
}

site_stop() {
  [ -n "$SITE_PID" ] || return 0
  # $SITE_PID is the `timeout` that runs nginx; stopping it stops nginx, then wait for both.
  kill "$SITE_PID" 2>/dev/null || true
  wait "$SITE_PID" 2>/dev/null || true
  SITE_PID=""
  SITE_PORT=""
}

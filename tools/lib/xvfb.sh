# Sourced by the test, demo and bench scripts: starts one Xvfb screen of 1280 x 800 on a free display.
#
# start_xvfb FIRST LAST [Xvfb options...]: tries the display numbers FIRST..LAST that have neither a
# lock file nor a socket; another run may take the same number at the same moment, so a server that
# dies at start moves on to the next one. On success sets xvfb_pid and exports DISPLAY; returns 1
# when no display could be started. The caller stops the server by xvfb_pid.
start_xvfb() {
  local first=$1 last=$2 n
  shift 2
  xvfb_pid=""
  for n in $(seq "$first" "$last"); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp "$@" >/dev/null 2>&1 </dev/null &
    xvfb_pid=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n"
      return 0
    fi
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  return 1
}

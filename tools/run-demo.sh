#!/usr/bin/env bash
# make run: the launcher's main job on this machine. Builds a demo update site (nested folders, a
# name with a space and one with an accented letter, five news entries, a demo game as Main.exe),
# publishes it with quorvel-manifest, serves it over HTTPS with nginx and the guide's configuration
# under a local CA that the demo's own Wine prefix trusts, and starts the launcher in a fresh client
# folder whose settings file points at the site.
#
# With DISPLAY set the launcher opens there: play with it, then close the game and the launcher.
# Without it the demo runs on its own Xvfb display, lets the automatic update finish, saves a
# screenshot of the window and closes it. Either way every process it started is stopped by its
# process id at the end.
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
repo_dir=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/update-site.sh
source "$repo_dir/tools/lib/update-site.sh"
source "$repo_dir/tools/lib/xvfb.sh"

demo="$build_dir/demo"
bin="$build_dir/bin"
tool="$build_dir/native/bin/quorvel-manifest"
for needed in "$bin/QuorvelLauncher.exe" "$bin/QuorvelDemoGame.exe" "$bin/quorvel-trust-ca.exe" "$tool"; do
  if [ ! -x "$needed" ] && [ ! -f "$needed" ]; then
    echo "run-demo: $needed is missing; run 'make build' first" >&2
    exit 1
  fi
done

export WINEPREFIX="$demo/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine maps Unix file names through the locale: UTF-8 keeps the accented names intact.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

xvfb_pid="" server_pid="" launcher_pid="" prefix_used=0
stop_all() {
  set +e
  if [ -n "$launcher_pid" ]; then kill "$launcher_pid" 2>/dev/null; wait "$launcher_pid" 2>/dev/null; fi
  # What still runs in the demo prefix (the game, if it was left open) and its wineserver.
  if [ "$prefix_used" = 1 ]; then wineserver -k 2>/dev/null; fi
  if [ -n "$server_pid" ]; then wait "$server_pid" 2>/dev/null; fi
  site_stop
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  launcher_pid="" server_pid="" xvfb_pid=""
}
trap stop_all EXIT
trap 'exit 130' INT TERM

step() { echo "==> $*"; }

# --- The update site: what the operator publishes.
step "Building the demo update site in $demo/site"
rm -rf "$demo/site" "$demo/master" "$demo/client" "$demo/nginx"
master="$demo/master"
mkdir -p "$master/Data/Config" "$master/Data/Textos" "$master/Data/Mapas/Campina/Objetos" "$demo/site/dados"
cp "$bin/QuorvelDemoGame.exe" "$master/Main.exe"
printf '[Servidor]\nNome=Quorvel\nTaxaExperiencia=10\n' > "$master/Data/Config/Servidor Principal.cfg"
printf 'Bem-vindo a Quorvel! Esta e a introducao do jogo de demonstracao.\n' > "$master/Data/Textos/Introdução.txt"
head -c 300000 /dev/urandom > "$master/Data/Mapas/Campina/terreno.map"
head -c 4096 /dev/urandom > "$master/Data/Mapas/Campina/Objetos/arvores.obj"
cat > "$demo/site/dados/noticias.txt" <<'NEWS'
# Notícias do servidor de demonstração, a mais recente primeiro
Novo|Temporada 6 chegou: novos mapas e itens|2026-03-01
Evento|Dobro de experiência neste fim de semana|sexta a domingo
Aviso|Manutenção na terça às 6h (1 hora)|
Loja|Pacote de boas-vindas para novos jogadores|
Guia|Como configurar a resolução do jogo|
NEWS

step "Publishing it: quorvel-manifest generate, files first, manifest last"
mkdir -p "$demo/site/update"
"$tool" generate "$master" > "$demo/manifest.txt"
cp -r "$master/." "$demo/site/update/"
cp "$demo/manifest.txt" "$demo/site/update/manifest.txt"
sed 's/^/    /' "$demo/manifest.txt"

step "Serving it over HTTPS with nginx (docs/nginx-update-site.conf)"
site_make_tls "$demo/tls"
site_start "$demo/nginx" "$demo/site" "$demo/tls" 3600
origin="https://localhost:$SITE_PORT"
echo "    $origin/update/ (nginx pid file $demo/nginx/nginx.pid)"
"$tool" check-site "$origin/update/" --ca-file "$demo/tls/ca.pem" | sed 's/^/    /'

# --- The player's side: a Wine prefix that trusts the demo CA, a fresh client folder.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "Creating the demo Wine prefix $WINEPREFIX (once)"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 </dev/null
  wineserver -w
fi

display_mode=player
if [ -z "${DISPLAY:-}" ]; then
  display_mode=screenshot
  start_xvfb 120 190 || { echo "run-demo: could not start Xvfb" >&2; exit 1; }
  step "No DISPLAY: running on Xvfb $DISPLAY"
fi

prefix_used=1
if [ "$display_mode" = screenshot ]; then
  # One persistent server for the whole run, stopped at the end. For a player the server comes and
  # goes with the programs, so that waiting for it below ends when the game and launcher are closed.
  wineserver -p -f </dev/null >/dev/null 2>&1 &
  server_pid=$!
fi
wine "$bin/quorvel-trust-ca.exe" "Z:$demo/tls/ca.pem" </dev/null
echo "    the demo CA is trusted in the prefix's Root store"

client="$demo/client"
mkdir -p "$client/LauncherAssets"
cp "$bin/QuorvelLauncher.exe" "$client/"
convert -size 980x610 radial-gradient:'#3b3157'-'#090b14' -quality 92 "$client/LauncherAssets/background.jpg"
cat > "$client/LauncherOption.ini" <<INI
[Update]
BaseUrl=$origin/update/
AutoUpdate=1
[News]
Url=$origin/dados/noticias.txt
[Links]
Site=$origin/
Discord=$origin/ranking
INI

step "Starting the launcher in $client"
(cd "$client" && exec wine "$client/QuorvelLauncher.exe" </dev/null >"$demo/launcher.log" 2>&1) &
launcher_pid=$!

if [ "$display_mode" = player ]; then
  echo "    The launcher is open on $DISPLAY. Click JOGAR AGORA to start the demo game;"
  echo "    close the game and the launcher to end the demo (Ctrl+C stops everything)."
  wait "$launcher_pid" || true
  launcher_pid=""
  # The game may still be open: wait until every program of the demo prefix has ended.
  wineserver -w
  prefix_used=0
  echo "==> Demo finished."
  exit 0
fi

# Screenshot mode: the update is done when the client folder matches the published manifest.
title="Quorvel Season 6 - Launcher"
window=""
for _ in $(seq 1 300); do
  window=$(xdotool search --name "^$title\$" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$window" ] || { echo "run-demo: the launcher window did not appear (see $demo/launcher.log)" >&2; exit 1; }
updated=0
for _ in $(seq 1 600); do
  if "$tool" verify "$client" "$demo/manifest.txt" >/dev/null 2>&1; then updated=1; break; fi
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.2
done
[ "$updated" = 1 ] || { echo "run-demo: the automatic update did not finish" >&2; exit 1; }
# Let the final status line and the news reach the screen.
sleep 3
shot="$demo/launcher.png"
import -window "$window" "$shot"
step "Update finished; screenshot saved: $shot"
"$tool" verify "$client" "$demo/manifest.txt" 2>&1 | sed 's/^/    /'

# Close it as a player would: the window's close button.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove "$((X + 943))" "$((Y + 32))" click 1 || true
for _ in $(seq 1 50); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
echo "==> Demo finished. Screenshot: $shot"

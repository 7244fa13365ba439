#!/usr/bin/env bash
# Installs the packages the build, the tests and the demo need, only when something is missing.
set -euo pipefail

packages=(
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 cmake make
  wine wine32:i386 xvfb xauth xdotool x11-apps imagemagick
  nginx openssl googletest curl libcurl4-openssl-dev libssl-dev g++ libx11-dev
  zip unzip
)

need_arch=0
dpkg --print-foreign-architectures | grep -qx i386 || need_arch=1

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "$need_arch" = 0 ] && [ "${#missing[@]}" = 0 ]; then
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" = 0 ] || sudo_cmd=(sudo)

if [ "$need_arch" = 1 ]; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

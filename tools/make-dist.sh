#!/usr/bin/env bash
# Packages a built tree as a release:  tools/make-dist.sh BUILD_DIR OUT_DIR
#   QuorvelLauncher-VERSION-HOST-win32.zip       the stripped launcher, LauncherOption.ini.example, LEIA-ME.txt;
#                                                HOST is its primary host (HOST_PORT with a port)
#   quorvel-manifest-VERSION-win32.zip           the operator tool for Windows
#   quorvel-manifest-VERSION-linux-x86_64.tar.gz the operator tool for Linux
#   RELEASE.txt                                  the commit, hosts and key the launcher was built with
#   SHA256SUMS                                   over the three packages and RELEASE.txt
# The same commit gives the same bytes in any folder: fixed file times (the commit's time, or
# SOURCE_DATE_EPOCH), order, owners and modes, no time stamps in the exes or the archives.
# OUT_DIR is replaced as a whole only when every package was made.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
[ $# = 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
out=$2

fail() { echo "make-dist: $*" >&2; exit 1; }

version=$(tr -d ' \r\n' < "$repo/VERSION")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "VERSION must hold MAJOR.MINOR.PATCH, found '$version'"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  # Without git (an exported archive) a fixed date keeps the bytes the same.
  SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || echo 1577836800)
fi
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH must be a number of seconds"
# Zip stores local DOS times from 1980 on.
[ "$SOURCE_DATE_EPOCH" -ge 315532800 ] || SOURCE_DATE_EPOCH=315532800
# UTC for the local times in zip entries; a UTF-8 locale so Wine can map any folder name.
export TZ=UTC LC_ALL=C.UTF-8

launcher_exe=$build/bin/QuorvelLauncher.exe
tool_exe=$build/bin/quorvel-manifest.exe
tool_linux=$build/native/bin/quorvel-manifest
example_tool=$build/bin/quorvel-example-settings.exe
for f in "$launcher_exe" "$tool_exe" "$tool_linux" "$example_tool" "$build/wine-run"; do
  [ -f "$f" ] || fail "$f is missing: build first (make build)"
done
mingw_strip=i686-w64-mingw32-strip
command -v "$mingw_strip" >/dev/null || fail "$mingw_strip not found (make deps)"
for tool in zip strip sha256sum tar gzip; do
  command -v "$tool" >/dev/null || fail "$tool not found (make deps)"
done

mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
work=$(mktemp -d "$out.partial.XXXXXX")
trap 'rm -rf "$work"' EXIT
launcher=$work/launcher
tool_win=$work/tool-win32
tool_lin=$work/tool-linux
packages=$work/packages
mkdir -p "$launcher" "$tool_win" "$tool_lin" "$packages"

# strip writes the current time into a PE header unless told the date; 0 matches the linker's.
SOURCE_DATE_EPOCH=0 "$mingw_strip" -o "$launcher/QuorvelLauncher.exe" "$launcher_exe"
SOURCE_DATE_EPOCH=0 "$mingw_strip" -o "$tool_win/quorvel-manifest.exe" "$tool_exe"
strip -o "$tool_lin/quorvel-manifest" "$tool_linux"

# The example comes from the launcher's own defaults, so it runs under Wine in the build's prefix.
WINEDEBUG=-all "$build/wine-run" "$example_tool" "Z:$launcher/LauncherOption.ini.example" </dev/null >/dev/null \
  || fail "could not write the example settings file"
[ -s "$launcher/LauncherOption.ini.example" ] || fail "the example settings file is empty"

# Players open it with Notepad: UTF-8 with a byte order mark, CR LF.
{
  printf '\xef\xbb\xbf'
  sed -e "s/@VERSION@/$version/g" -e 's/\r$//' -e 's/$/\r/' "$repo/tools/dist/LEIA-ME.txt"
} > "$launcher/LEIA-ME.txt"

# Fixed modes and times for everything that goes into an archive.
chmod 0644 "$launcher"/* "$tool_win"/*
chmod 0755 "$tool_lin"/*
find "$work" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# The hosts the release was built for, read back from what it holds: the primary from the example's
# default, every update address from the exe's own text. A launcher for other hosts is another
# package: its name carries the primary host.
primary=$(sed -n 's/^BaseUrl=\(.*\)\r$/\1/p' "$launcher/LauncherOption.ini.example")
primary_host=$(printf '%s' "$primary" | sed -n 's|^https://\([^/]*\)/.*$|\1|p' | sed 's/[^A-Za-z0-9.-]/_/g')
[ -n "$primary_host" ] || fail "no primary host in the example settings file (BaseUrl=$primary)"
addresses=$(strings -e l "$launcher/QuorvelLauncher.exe" | grep -E '^https://[^/]+/update/$' | sort -u | tr '\n' ' ')
commit=$(sed -n 's/^#define QUORVEL_COMMIT "\(.*\)"$/\1/p' "$build/generated/quorvel_build_info.h" 2>/dev/null || true)
former=$(sed -n 's/^QUORVEL_FORMER_ORIGINS:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
key=$(sed -n 's/^QUORVEL_MANIFEST_PUBLIC_KEY:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -n "$key" ]; then
  key_line="manifest signing key: $key (only signed manifests are taken)"
else
  key_line="manifest signing key: none (unsigned manifests are taken)"
fi
# Beside SHA256SUMS and in it: what this launcher was built with, for whoever holds two releases.
printf '%s\n' "Quorvel Launcher $version" "commit: ${commit:-unknown}" "primary update address: ${primary:-?}" \
  "update addresses in the exe: ${addresses% }" "former hosts moved to the primary at start-up: ${former:-none}" \
  "$key_line" > "$packages/RELEASE.txt"
chmod 0644 "$packages/RELEASE.txt"

# zip -X leaves out owners and extra time fields; names are given in a fixed order.
make_zip() {  # archive folder file...
  local archive=$1 folder=$2
  shift 2
  (cd "$folder" && zip -q -X -D -9 "$archive" "$@")
}
launcher_zip=QuorvelLauncher-$version-$primary_host-win32.zip
tool_zip=quorvel-manifest-$version-win32.zip
tool_tar=quorvel-manifest-$version-linux-x86_64.tar.gz
make_zip "$packages/$launcher_zip" "$launcher" QuorvelLauncher.exe LauncherOption.ini.example LEIA-ME.txt
make_zip "$packages/$tool_zip" "$tool_win" quorvel-manifest.exe
tar --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  -C "$tool_lin" -cf - quorvel-manifest | gzip -9 -n > "$packages/$tool_tar"
(cd "$packages" && sha256sum "$launcher_zip" "$tool_zip" "$tool_tar" RELEASE.txt > SHA256SUMS)

# Only a folder that holds a former release (or nothing) is replaced.
if [ -e "$out" ]; then
  if [ ! -d "$out" ] || { [ ! -f "$out/SHA256SUMS" ] && [ -n "$(ls -A "$out")" ]; }; then
    fail "$out exists and is not a former release; not replacing it"
  fi
  rm -rf "$out"
fi
mv "$packages" "$out"

echo "Release $version in $out"
echo "  commit: ${commit:-unknown}"
case $commit in
  *-modified) echo "  warning: built from files that differ from the commit; release only a clean, committed tree" >&2 ;;
esac
echo "  primary update address: ${primary:-?}"
echo "  update addresses in the exe: ${addresses:-none found}"
echo "  former hosts moved to the primary at start-up: ${former:-none}"
if [ -n "$key" ]; then
  echo "  manifest signing key: ${key:0:16}... (only signed manifests are taken)"
else
  echo "  manifest signing key: none (unsigned manifests are taken)"
fi
echo "  (the same in RELEASE.txt beside SHA256SUMS)"
(cd "$out" && sed 's/^/  /' SHA256SUMS)

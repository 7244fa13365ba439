#!/usr/bin/env bash
# The release of this build, made and checked:  dist_test.sh CHECK BUILD_DIR WORK_DIR
#   make: tools/make-dist.sh into WORK_DIR/first, each package unpacked into WORK_DIR/unpacked/,
#         the commit HEAD names in WORK_DIR/expected-commit (for dist_package_test.cpp)
#   any other CHECK: one of the checks below, on what `make` left in WORK_DIR.
set -euo pipefail

check=$1
build=$(cd "$2" && pwd)
work=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)
version=$(tr -d ' \r\n' < "$repo/VERSION")
first=$work/first
unpacked=$work/unpacked
# The launcher's package carries its primary host; which one is checked against what it holds.
launcher_zip=$( (cd "$first" 2>/dev/null && ls QuorvelLauncher-"$version"-*-win32.zip) 2>/dev/null | head -1 || true)
tool_zip=quorvel-manifest-$version-win32.zip
tool_tar=quorvel-manifest-$version-linux-x86_64.tar.gz

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# Exact text comparison with both sides shown on a difference.
expect_same() {  # what expected actual
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || true
  fi
}

make_packages() {
  rm -rf "$work"
  mkdir -p "$work"
  "$repo/tools/make-dist.sh" "$build" "$first"
  launcher_zip=$(cd "$first" && ls QuorvelLauncher-"$version"-*-win32.zip)
  mkdir -p "$unpacked/launcher" "$unpacked/tool-win32" "$unpacked/tool-linux"
  unzip -q "$first/$launcher_zip" -d "$unpacked/launcher"
  unzip -q "$first/$tool_zip" -d "$unpacked/tool-win32"
  tar -xzf "$first/$tool_tar" -C "$unpacked/tool-linux"
  git -C "$repo" rev-parse HEAD > "$work/expected-commit" 2>/dev/null || echo unknown > "$work/expected-commit"
}

packages_hold_exactly_the_listed_files() {
  expect_same "files of the release folder" \
    "$(printf '%s\n' RELEASE.txt SHA256SUMS "$launcher_zip" "$tool_tar" "$tool_zip" | sort)" \
    "$(ls -A "$first" | sort)"
  expect_same "files of $launcher_zip" \
    "$(printf '%s\n' QuorvelLauncher.exe LauncherOption.ini.example LEIA-ME.txt)" \
    "$(unzip -Z1 "$first/$launcher_zip")"
  expect_same "files of $tool_zip" quorvel-manifest.exe "$(unzip -Z1 "$first/$tool_zip")"
  expect_same "files of $tool_tar" quorvel-manifest "$(tar -tzf "$first/$tool_tar")"

  expect_same "packages listed in SHA256SUMS" \
    "$(printf '%s\n' "$launcher_zip" "$tool_zip" "$tool_tar" RELEASE.txt)" \
    "$(awk '{print $2}' "$first/SHA256SUMS")"
  (cd "$first" && sha256sum --check --strict --quiet SHA256SUMS) || fail "SHA256SUMS does not match the packages"

  # Owners and modes are fixed; every entry carries the same time.
  expect_same "owner and mode in $tool_tar" "-rwxr-xr-x 0/0" \
    "$(tar -tvzf "$first/$tool_tar" --numeric-owner | awk '{print $1, $2}')"
  local times
  times=$(for z in "$first/$launcher_zip" "$first/$tool_zip"; do unzip -Z -T "$z" | awk '/^-/ {print $7}'; done | sort -u)
  [ "$(printf '%s\n' "$times" | wc -l)" = 1 ] || fail "zip entries carry different times: $times"
  expect_same "modes in the zips" "$(printf '%s\n' -rw-r--r-- -rw-r--r-- -rw-r--r-- -rw-r--r--)" \
    "$(for z in "$first/$launcher_zip" "$first/$tool_zip"; do unzip -Z "$z" | awk '/^-/ {print $1}'; done)"

  # The players' text opens right in Notepad: UTF-8 with its mark, CR LF, the release's version.
  local readme=$unpacked/launcher/LEIA-ME.txt
  [ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "LEIA-ME.txt has no UTF-8 byte order mark"
  iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null || fail "LEIA-ME.txt is not UTF-8"
  [ "$(grep -c $'\r$' "$readme")" = "$(wc -l < "$readme")" ] || fail "LEIA-ME.txt has lines without CR LF"
  grep -q "Quorvel Launcher $version" "$readme" || fail "LEIA-ME.txt does not name version $version"
  if grep -q '@[A-Z]*@' "$readme"; then fail "LEIA-ME.txt keeps a placeholder"; fi
}

# Two launchers built for other hosts never share a name: the launcher's package names its primary
# host, and RELEASE.txt beside SHA256SUMS names the hosts and key it was built with.
names_carry_the_hosts() {
  local primary
  primary=$(sed -n 's/^BaseUrl=\(.*\)\r$/\1/p' "$unpacked/launcher/LauncherOption.ini.example")
  local host=${primary#https://}
  host=${host%%/*}
  expect_same "the launcher's package name" "QuorvelLauncher-$version-${host//:/_}-win32.zip" "$launcher_zip"
  grep -qxF "primary update address: $primary" "$first/RELEASE.txt" || { fail "RELEASE.txt does not name $primary"; cat "$first/RELEASE.txt" >&2; }
  grep -qxF "commit: $(sed -n 's/^#define QUORVEL_COMMIT "\(.*\)"$/\1/p' "$build/generated/quorvel_build_info.h")" "$first/RELEASE.txt" ||
    fail "RELEASE.txt does not name the commit"
  grep -qE '^manifest signing key: ' "$first/RELEASE.txt" || fail "RELEASE.txt does not say whether a key is built in"
  grep -qE '^update addresses in the exe: https://' "$first/RELEASE.txt" || fail "RELEASE.txt names no update address"

  # A build for a host with a port: the example settings of such a build, from a stand-in for Wine.
  local fake=$work/other-host/build out=$work/other-host/dist
  rm -rf "$work/other-host"
  mkdir -p "$fake/bin" "$fake/native/bin" "$fake/generated"
  local f
  for f in QuorvelLauncher.exe quorvel-manifest.exe quorvel-example-settings.exe; do ln -s "$build/bin/$f" "$fake/bin/$f"; done
  ln -s "$build/native/bin/quorvel-manifest" "$fake/native/bin/quorvel-manifest"
  printf '#!/bin/sh\nprintf "[Update]\\r\\nBaseUrl=https://www.example.org:8443/update/\\r\\n" > "${2#Z:}"\n' > "$fake/wine-run"
  chmod +x "$fake/wine-run"
  "$repo/tools/make-dist.sh" "$fake" "$out" >/dev/null || { fail "the packaging for another host failed"; return; }
  [ -f "$out/QuorvelLauncher-$version-www.example.org_8443-win32.zip" ] || { fail "no package named for www.example.org:8443"; ls "$out" >&2; }
  grep -qxF "primary update address: https://www.example.org:8443/update/" "$out/RELEASE.txt" || fail "RELEASE.txt of the other host"
  rm -rf "$work/other-host"
}

# PE header field TimeDateStamp, read from the bytes.
pe_time_stamp() {
  local offset
  offset=$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -tu4 -j $((offset + 8)) -N 4 "$1" | tr -d ' '
}

exes_are_stripped_and_need_only_system_libraries() {
  # What a plain Windows 7 or later has; nothing from the compiler's runtime (libstdc++, libgcc,
  # winpthread) or any other DLL a player would have to put beside the exe.
  local system_dlls='^(advapi32|bcrypt|comctl32|comdlg32|crypt32|dwmapi|gdi32|gdiplus|imm32|kernel32|msvcrt|ncrypt|ole32|oleaut32|psapi|rpcrt4|secur32|shell32|shlwapi|user32|userenv|uxtheme|version|winhttp|winmm|ws2_32)\.dll$'
  local exe dll
  for exe in "$unpacked/launcher/QuorvelLauncher.exe" "$unpacked/tool-win32/quorvel-manifest.exe"; do
    local name=${exe##*/}
    i686-w64-mingw32-nm "$exe" 2>&1 | grep -q 'no symbols' || fail "$name keeps a symbol table"
    if i686-w64-mingw32-objdump -h "$exe" | grep -q '\.debug'; then fail "$name keeps debug sections"; fi
    [ "$(pe_time_stamp "$exe")" = 0 ] || fail "$name has a time stamp in its PE header: $(pe_time_stamp "$exe")"
    local dlls
    dlls=$(i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}')
    [ -n "$dlls" ] || fail "$name lists no imports"
    for dll in $dlls; do
      [[ $dll =~ $system_dlls ]] || fail "$name imports $dll, which is no Windows system library"
    done
  done

  # The Linux tool needs only what docs/operators.md names for Debian 12 and Ubuntu 22.04 or later.
  local tool=$unpacked/tool-linux/quorvel-manifest
  if readelf -S "$tool" | grep -qE '\.symtab|\.debug'; then fail "the Linux tool keeps symbols or debug sections"; fi
  local needed
  needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for lib in $needed; do
    [[ $lib =~ ^(libcrypto\.so\.3|libssl\.so\.3|libcurl\.so\.4|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libc\.so\.6|libm\.so\.6)$ ]] \
      || fail "the Linux tool needs $lib, which the guide does not name"
  done
  local glibc
  glibc=$(objdump -T "$tool" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
  [ "$(printf '%s\n' "$glibc" 2.34 | sort -V | tail -1)" = 2.34 ] \
    || fail "the Linux tool needs glibc $glibc; the guide promises 2.34 (Ubuntu 22.04)"
}

tools_print_the_repository_version() {
  local commit
  commit=$(cat "$work/expected-commit")
  local pattern="^quorvel-manifest $version \\(commit $commit(-modified)?\\)\$"
  local out
  out=$("$unpacked/tool-linux/quorvel-manifest" --version)
  [[ $out =~ $pattern ]] || fail "Linux tool --version says '$out', expected version $version, commit $commit (a build older than the last commit: make build)"
  out=$("$build/wine-run" "$unpacked/tool-win32/quorvel-manifest.exe" --version | tr -d '\r')
  [[ $out =~ $pattern ]] || fail "Windows tool --version says '$out', expected version $version, commit $commit (a build older than the last commit: make build)"
}

# The exe's own link line from CMake, run again into another file.
second_link_of_the_exe_is_byte_identical() {
  local link_dir=$build/src
  local link_txt=$link_dir/CMakeFiles/QuorvelLauncher.dir/link.txt
  [ -f "$link_txt" ] || { fail "no $link_txt (only CMake's Makefile generator writes it)"; return; }
  local line
  line=$(grep -- ' -o \.\./bin/QuorvelLauncher\.exe ' "$link_txt") || { fail "no link line in $link_txt"; return; }
  local relink=$work/relink
  mkdir -p "$relink"
  line=${line/ -o ..\/bin\/QuorvelLauncher.exe / -o $relink\/QuorvelLauncher.exe }
  line=${line/--out-implib,libQuorvelLauncher.dll.a/--out-implib,$relink\/libQuorvelLauncher.dll.a}
  (cd "$link_dir" && eval "$line") || { fail "the second link failed"; return; }
  cmp "$build/bin/QuorvelLauncher.exe" "$relink/QuorvelLauncher.exe" || fail "the second link gave other bytes"
}

second_packaging_is_byte_identical() {
  # A later run at another time of day: only the commit's time may show.
  "$repo/tools/make-dist.sh" "$build" "$work/second" >/dev/null
  local f
  for f in SHA256SUMS RELEASE.txt "$launcher_zip" "$tool_zip" "$tool_tar"; do
    cmp "$first/$f" "$work/second/$f" || fail "$f differs between two packagings of the same build"
  done
}

# A packaging that cannot finish says why and leaves the release folder as it was, with no partial
# folder beside it; a folder that holds something else is never replaced.
failed_packaging_keeps_what_was_there() {
  local cases=$work/failures
  rm -rf "$cases"
  mkdir -p "$cases"
  # A build tree of links to the real one, which each case then breaks in one place.
  fake_build() {  # folder
    mkdir -p "$1/bin" "$1/native/bin" "$1/generated"
    local f
    for f in QuorvelLauncher.exe quorvel-manifest.exe quorvel-example-settings.exe; do ln -s "$build/bin/$f" "$1/bin/$f"; done
    ln -s "$build/native/bin/quorvel-manifest" "$1/native/bin/quorvel-manifest"
    ln -s "$build/wine-run" "$1/wine-run"
  }
  local name
  for name in no-linux-tool example-fails foreign-folder; do
    local fake=$cases/$name/build out=$cases/$name/dist
    fake_build "$fake"
    mkdir -p "$out"
    echo "former" > "$out/SHA256SUMS"
    case $name in
      no-linux-tool) rm "$fake/native/bin/quorvel-manifest" ;;
      example-fails) rm "$fake/wine-run"; printf '#!/bin/sh\nexit 1\n' > "$fake/wine-run"; chmod +x "$fake/wine-run" ;;
      foreign-folder) rm "$out/SHA256SUMS"; echo "notes" > "$out/notes.txt" ;;
    esac
    local before
    before=$(cd "$out" && ls -A | while read -r f; do printf '%s %s\n' "$f" "$(cat "$f")"; done)
    local message
    if message=$("$repo/tools/make-dist.sh" "$fake" "$out" 2>&1 >/dev/null); then
      fail "$name: the packaging succeeded"
    fi
    [[ $message == make-dist:* ]] || fail "$name: no clear message, got: $message"
    expect_same "$name: the release folder" "$before" \
      "$(cd "$out" && ls -A | while read -r f; do printf '%s %s\n' "$f" "$(cat "$f")"; done)"
    expect_same "$name: what lies beside the release folder" dist "$(ls -A "$cases/$name" | grep -v '^build$')"
  done
  rm -rf "$cases"
}

case $check in
  make) make_packages ;;
  PackagesHoldExactlyTheListedFiles) packages_hold_exactly_the_listed_files ;;
  NamesCarryTheHosts) names_carry_the_hosts ;;
  ExesAreStrippedAndNeedOnlySystemLibraries) exes_are_stripped_and_need_only_system_libraries ;;
  ToolsPrintTheRepositoryVersion) tools_print_the_repository_version ;;
  SecondLinkOfTheExeIsByteIdentical) second_link_of_the_exe_is_byte_identical ;;
  SecondPackagingIsByteIdentical) second_packaging_is_byte_identical ;;
  FailedPackagingKeepsWhatWasThere) failed_packaging_keeps_what_was_there ;;
  *) echo "unknown check $check" >&2; exit 2 ;;
esac
exit $status

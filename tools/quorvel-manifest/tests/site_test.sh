#!/usr/bin/env bash
# The operator's round trip with the real tool: generate a manifest for a client folder, verify
# client folders against it, publish both to nginx (HTTPS, the guide's configuration) and run
# check-site on a good publish and on broken ones.
#
#   site_test.sh --work DIR [--windows --trust-ca TRUST_EXE --signer LINUX_TOOL --player PROBE] -- TOOL_COMMAND...
#
# With --windows the tool is a Windows program under Wine: paths are handed over as Z: paths and
# the test CA is trusted in the prefix's certificate store instead of passed with --ca-file. Keys
# and signatures of the publish are made by the Linux tool (the tool itself on Linux, --signer on
# Windows), so the Windows run checks Linux-made signatures with CNG; the Windows run then makes keys
# and signatures of its own and checks them against the Linux tool and openssl both ways.
# The guide's publishing recipe runs as written (generate master/ -o manifest.txt, diff against the
# served site, upload); with --player a player's update run (the launcher's own code) then updates
# from the site, and diff's forecast is held against the bytes nginx sent it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../lib/update-site.sh
source "$here/../../lib/update-site.sh"
# Wine maps Unix file names through the locale: keep it UTF-8 for the accented names.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

work_root="" windows=0 trust_ca="" signer="" player_probe=""
while [ $# -gt 0 ]; do
  case $1 in
    --work) work_root=$2; shift 2 ;;
    --windows) windows=1; shift ;;
    --trust-ca) trust_ca=$2; shift 2 ;;
    --signer) signer=$2; shift 2 ;;
    --player) player_probe=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "site_test: unknown argument $1" >&2; exit 2 ;;
  esac
done
tool=("$@")
signer_cmd=("${tool[@]}")
[ -n "$signer" ] && signer_cmd=("$signer")
[ -n "$work_root" ] && [ ${#tool[@]} -gt 0 ] || { echo "usage: site_test.sh --work DIR [--windows --trust-ca EXE] -- TOOL..." >&2; exit 2; }

mkdir -p "$work_root"
work=$(mktemp -d "$work_root/run.XXXXXX")
tls="$work_root/tls"
failures=0
cleanup() { site_stop; rm -rf "$work"; }
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
host_path() { if [ "$windows" = 1 ]; then echo "Z:$1"; else echo "$1"; fi; }

# tool_call NAME OUT ERR ARGS...: one call of the tool, stdout in OUT, stderr in ERR, status in
# $status. Under load Wine now and then ends the Windows tool with a segmentation fault of its own
# process (status 139) once the tool's work is done; only such a call runs once more. Each second
# run is named on stderr and, when every check passed, in the file $QUORVEL_SECOND_RUNS, whose
# lines the test runner counts in its summary.
second_runs=()
tool_call() {
  local name=$1 out=$2 err=$3
  shift 3
  "${tool[@]}" "$@" >"$out" 2>"$err" </dev/null
  status=$?
  [ "$windows" = 1 ] && [ "$status" = 139 ] || return 0
  echo "site_test: $name: the Wine process of the tool died (exit status 139); second run" >&2
  second_runs+=("$name")
  "${tool[@]}" "$@" >"$out" 2>"$err" </dev/null
  status=$?
}
# run NAME ARGS...: the tool's stdout in $work/NAME.out, stderr in $work/NAME.err, status in $status.
run() {
  local name=$1
  shift
  tool_call "$name" "$work/$name.out" "$work/$name.err" "$@"
}
# run_in DIR NAME ARGS...: run from the folder DIR, with paths relative to it as an operator types them.
run_in() {
  local dir=$1 name=$2; shift 2
  (cd "$dir" && "${tool[@]}" "$@") >"$work/$name.out" 2>"$work/$name.err" </dev/null
  status=$?
}
expect_status() {
  local name=$1 wanted=$2
  if [ "$status" != "$wanted" ]; then
    fail "$name: exit status $status, expected $wanted"
    sed 's/^/    out: /' "$work/$name.out" >&2
    sed 's/^/    err: /' "$work/$name.err" >&2
  fi
}
expect_line() {
  local name=$1 stream=$2 text=$3
  grep -qxF -- "$text" "$work/$name.$stream" || { fail "$name: no line '$text' in its $stream"; sed 's/^/    /' "$work/$name.$stream" >&2; }
}
expect_text() {
  local name=$1 stream=$2 text=$3
  grep -qF -- "$text" "$work/$name.$stream" || { fail "$name: no '$text' in its $stream"; sed 's/^/    /' "$work/$name.$stream" >&2; }
}

# openssl_verify MANIFEST SIGNATURE_FILE PUBLIC_KEY_BASE64: openssl's own check of a tool signature.
openssl_verify() {
  local d
  d=$(mktemp -d "$work/openssl.XXXXXX")
  { printf '\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x03\x42\x00\x04'
    printf '%s' "$3" | base64 -d; } > "$d/pub.der"
  local hex
  hex=$(base64 -d < "$2" | od -An -tx1 -v | tr -d ' \n')
  printf 'asn1=SEQUENCE:sig\n[sig]\nr=INTEGER:0x%s\ns=INTEGER:0x%s\n' "${hex:0:64}" "${hex:64:64}" > "$d/sig.conf"
  openssl asn1parse -genconf "$d/sig.conf" -out "$d/sig.der" >/dev/null &&
    openssl dgst -sha256 -verify "$d/pub.der" -keyform DER -signature "$d/sig.der" "$1" >/dev/null
}
# openssl_sign MANIFEST KEY_PEM SIGNATURE_FILE: an openssl signature in the tool's form (base64 of r || s).
openssl_sign() {
  local der hex=""
  der=$(mktemp "$work/openssl-sig.XXXXXX")
  openssl dgst -sha256 -sign "$2" -out "$der" "$1" || return 1
  local part
  for part in $(openssl asn1parse -inform DER -in "$der" | sed -n 's/.*INTEGER *:\([0-9A-F]*\)$/\1/p'); do
    # A short integer (about 1 in 128 signatures) is padded; bash gives nothing for ${part: -64}
    # when the text is shorter than 64.
    [ ${#part} -gt 64 ] && part=${part: -64}
    part=$(printf '%064s' "$part" | tr ' ' 0)
    hex+=$part
  done
  [ ${#hex} = 128 ] || return 1
  printf "$(printf '%s' "$hex" | sed 's/../\\x&/g')" | base64 -w0 > "$3"
}

# --- A master client folder: nested folders, a space, an accented letter, a file over one
#     transfer chunk, and files the operator keeps out of the manifest.
client="$work/client"
accented=$(printf 'Dados/caf\xc3\xa9.txt')
mkdir -p "$client/Data/Local" "$client/Dados" "$client/Data/Sub/Deep" "$client/Logs"
printf 'MZ demo game' > "$client/Main.exe"
printf 'texto local' > "$client/Data/Local/Text File.bmd"
printf 'bem-vindo ao servidor' > "$client/$accented"
head -c 200000 /dev/urandom > "$client/Data/Sub/Deep/big.bin"
: > "$client/Data/empty.bmd"
printf '[Update]\n' > "$client/LauncherOption.ini"
printf 'log\n' > "$client/Logs/today.log"

# The reference manifest, made independently with coreutils: byte order of the '/' paths.
expected="$work/expected-manifest.txt"
(cd "$client" && find . -type f ! -name LauncherOption.ini ! -path './Logs/*' -printf '%P\n' | LC_ALL=C sort |
  while IFS= read -r f; do printf '%s|%s|%s\n' "$f" "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)"; done) > "$expected"

# --- generate
run generate generate "$(host_path "$client")" --exclude LauncherOption.ini --exclude /Logs
expect_status generate 0
cmp -s "$work/generate.out" "$expected" || { fail "generate: the manifest differs from the reference"; diff "$expected" "$work/generate.out" >&2; }
expect_text generate err "5 files listed"

# Writing the manifest into the folder being listed does not list the manifest itself, with -o
# (the guide's form) and through standard output.
cp -r "$client" "$work/inplace"
rm -rf "$work/inplace/Logs" "$work/inplace/LauncherOption.ini"
printf 'Old.bin|1|%064d\n' 0 > "$work/inplace/manifest.txt"
run inplace generate "$(host_path "$work/inplace")" -o "$(host_path "$work/inplace/manifest.txt")"
expect_status inplace 0
cmp -s "$work/inplace/manifest.txt" "$expected" || { fail "generate -o into its own folder listed something else"; cat "$work/inplace/manifest.txt" >&2; }
tool_call inplace-stdout "$work/inplace/manifest.txt" "$work/inplace.err" generate "$(host_path "$work/inplace")"
[ "$status" = 0 ] || fail "generate into its own folder: exit status $status"
cmp -s "$work/inplace/manifest.txt" "$expected" || { fail "generate into its own folder listed something else"; cat "$work/inplace/manifest.txt" >&2; }
# A refused generate leaves the served manifest byte for byte.
cp "$work/inplace/manifest.txt" "$work/inplace-before.txt"
printf 'x' > "$work/inplace/Data/pipe|name"
run inplace-refused generate "$(host_path "$work/inplace")" -o "$(host_path "$work/inplace/manifest.txt")"
expect_status inplace-refused 1
cmp -s "$work/inplace/manifest.txt" "$work/inplace-before.txt" || fail "a refused generate changed the manifest"
ls "$work/inplace" | grep -q '\.tmp$' && fail "a refused generate left a temporary file"

# A name a player's Windows cannot store: refused, nothing written.
if [ "$windows" = 0 ]; then
  cp -r "$client" "$work/badnames"
  printf 'x' > "$work/badnames/Data/aux.txt"
  printf 'x' > "$work/badnames/Data/main.exe:stream"
  printf 'x' > "$work/badnames/Data/COM"$'\xc2\xb9'".txt"
  run badnames generate "$(host_path "$work/badnames")"
  expect_status badnames 1
  [ -s "$work/badnames.out" ] && fail "badnames: a manifest was written"
  expect_text badnames err "Data/aux.txt: an element is a reserved device name on Windows"
  expect_text badnames err "use -o FILE, which keeps the old manifest when generate refuses"
  expect_text badnames err "Data/main.exe:stream: the name holds ':'"
  expect_text badnames err "Data/COM"$'\xc2\xb9'".txt: an element is a reserved device name on Windows"
fi

# --- verify: a current client, then a player's client with three kinds of difference.
run verify-current verify "$(host_path "$client")" "$(host_path "$expected")"
expect_status verify-current 0
[ -s "$work/verify-current.out" ] && fail "verify-current: listed files to download"

player="$work/player"
cp -r "$client" "$player"
rm "$player/$accented"                                  # missing
printf 'texto local!' > "$player/Data/Local/Text File.bmd"  # another size
printf 'NZ demo game' > "$player/Main.exe"                # same size, other content
run verify-player verify "$(host_path "$player")" "$(host_path "$expected")"
expect_status verify-player 1
printf '%s\n' "$accented" "Data/Local/Text File.bmd" "Main.exe" > "$work/verify-wanted"
cmp -s "$work/verify-player.out" "$work/verify-wanted" || { fail "verify-player: wrong list"; cat "$work/verify-player.out" >&2; }
expect_text verify-player err "3 of 5 listed files would be downloaded (1 missing or unreadable, 1 of another size, 1 with another digest)"

# --- publish: upload the files, then the manifest, and serve them with the guide's nginx block.
site="$work/site"
mkdir -p "$site/update" "$site/dados"
(cd "$client" && cp --parents Main.exe "Data/Local/Text File.bmd" "$accented" Data/Sub/Deep/big.bin Data/empty.bmd "$site/update/")
cp "$work/generate.out" "$site/update/manifest.txt"
printf 'Aviso|Servidor no ar|\n' > "$site/dados/noticias.txt"

site_make_tls "$tls" || { fail "could not make the test CA"; exit 1; }
check_args=()
if [ "$windows" = 1 ]; then
  "${tool[0]}" "$trust_ca" "$(host_path "$tls/ca.pem")" || { fail "could not trust the test CA in the prefix"; exit 1; }
else
  check_args=(--ca-file "$tls/ca.pem")
fi
site_start "$work/nginx" "$site" "$tls" 200 || { fail "nginx did not start"; exit 1; }
base="https://localhost:$SITE_PORT/update/"

run check-good check-site "$base" "${check_args[@]}"
expect_status check-good 0
expect_line check-good out "check-site: 5 listed files are served as listed: a player's update would succeed."
# Requested as the launcher requests them: percent-encoded UTF-8, its user agent.
grep -qF '"GET /update/Dados/caf%C3%A9.txt HTTP/1.1" 200' "$work/nginx/access.log" || fail "the accented name was not requested percent-encoded"
grep -qF '"GET /update/Data/Local/Text%20File.bmd HTTP/1.1" 200' "$work/nginx/access.log" || fail "the name with a space was not requested percent-encoded"
# The tool's own user agent, so an operator tells its checks from players in the logs.
agent="quorvel-manifest/$(cat "$here/../../../VERSION")"
grep -qF "\"$agent\"" "$work/nginx/access.log" || fail "the requests did not carry the user agent $agent"
grep -vF "\"$agent\"" "$work/nginx/access.log" | grep -q . && { fail "a request carried another user agent"; tail -3 "$work/nginx/access.log" >&2; }
grep -F "\"$agent\"" "$work/nginx/access.log" | grep -q 'GET /update/manifest.txt.sig' ||
  fail "check-site did not look for a signature"
run check-unsigned-keyless check-site "$base" "${check_args[@]}"
grep -q 'signature not checked' "$work/check-unsigned-keyless.out" && fail "an unsigned site was reported as signed"

# Sizes only: HEAD requests, no bodies.
: > "$work/nginx/access.log"
run check-sizes check-site "$base" --sizes-only "${check_args[@]}"
expect_status check-sizes 0
expect_line check-sizes out "check-site: 5 listed files are served at the listed size; digests not checked (--sizes-only)."
[ "$(grep -c '"HEAD /update/' "$work/nginx/access.log")" = 5 ] || { fail "--sizes-only did not make one HEAD request per file"; cat "$work/nginx/access.log" >&2; }
grep -q '"GET /update/Data' "$work/nginx/access.log" && fail "--sizes-only downloaded a file"

# Chunk indexes: generated in the published folder itself, checked there, served and checked on the
# site; then an index from an earlier generate uploaded over the current one.
chunked="$site/chunked"
mkdir -p "$chunked/Data"
# Big enough for many chunks, so an edit costs a few of them whatever the random bytes: chunks are
# at most 256 KiB and a small edit touches at most three.
head -c 2000000 /dev/urandom > "$chunked/Data/Main.pak"
printf 'MZ chunked' > "$chunked/Main.exe"
run chunks-first generate "$(host_path "$chunked")" -o "$(host_path "$chunked/manifest.txt")" --chunks-min-size 65536
expect_status chunks-first 0
cp "$chunked/Data/Main.pak.quorvel-chunks" "$work/earlier-index"
cp -r "$chunked" "$work/chunked-v1"
# The next version overwrites 1000 bytes in the middle.
head -c 1000 /dev/urandom | dd of="$chunked/Data/Main.pak" bs=1 seek=1000000 conv=notrunc status=none
run chunks-generate generate "$(host_path "$chunked")" -o "$(host_path "$chunked/manifest.txt")" --chunks-min-size 65536
expect_status chunks-generate 0
expect_text chunks-generate err "1 chunk index written"
expect_text chunks-generate err "2 files listed"
grep -qx "#quorvel-chunks: Data/Main.pak|$(stat -c %s "$chunked/Data/Main.pak.quorvel-chunks")|$(sha256sum "$chunked/Data/Main.pak.quorvel-chunks" | cut -d' ' -f1)" \
  "$chunked/manifest.txt" || { fail "the manifest does not name the index by its size and digest"; cat "$chunked/manifest.txt" >&2; }
run chunks-verify verify "$(host_path "$chunked")" "$(host_path "$chunked/manifest.txt")"
expect_status chunks-verify 0
expect_text chunks-verify err "1 chunk index matches its file"
chunked_base="https://localhost:$SITE_PORT/chunked/"
run chunks-check check-site "$chunked_base" "${check_args[@]}"
expect_status chunks-check 0
expect_line chunks-check out "check-site: 1 chunk index is served as named and describes its file."
expect_line chunks-check out "check-site: 2 listed files are served as listed: a player's update would succeed."
grep -qF '"GET /chunked/Data/Main.pak.quorvel-chunks HTTP/1.1" 200' "$work/nginx/access.log" || fail "check-site did not fetch the index"
# diff against the earlier version's folder, the new index fetched from the site: the patch costs
# the index and the chunks around the edit, well below the whole file.
run chunks-diff diff "$(host_path "$work/chunked-v1")" "$chunked_base" "${check_args[@]}"
expect_status chunks-diff 0
patch_bytes=$(sed -n 's/^CHANGED Data\/Main.pak: 2000000 bytes, 2000000 to download whole, \([0-9]*\) with its chunk index$/\1/p' "$work/chunks-diff.out")
if [ -z "$patch_bytes" ] || [ "$patch_bytes" -ge 1000000 ]; then
  fail "chunks-diff: no patch figure well below the whole file"; cat "$work/chunks-diff.out" >&2
fi
expect_text chunks-diff out "bytes with the chunk indexes of 1 file"
run chunks-sizes check-site "$chunked_base" --sizes-only "${check_args[@]}"
expect_status chunks-sizes 0
expect_line chunks-sizes out "check-site: 1 chunk index is served at the named size."
cp "$work/earlier-index" "$chunked/Data/Main.pak.quorvel-chunks"
run chunks-stale check-site "$chunked_base" "${check_args[@]}"
expect_status chunks-stale 1
expect_text chunks-stale out "INDEX Data/Main.pak: index of another version of Data/Main.pak: published before the file?"
expect_line chunks-stale out "check-site: 1 chunk index problem in 2 listed files: a player's update would succeed, but without patching the files named above."
run chunks-verify-stale verify "$(host_path "$chunked")" "$(host_path "$chunked/manifest.txt")"
expect_status chunks-verify-stale 1
expect_text chunks-verify-stale err "INDEX Data/Main.pak: index of another version of Data/Main.pak: published before the file?"
# An index far larger than its line names is refused after about that many bytes, not read whole.
head -c 3000000 /dev/zero > "$chunked/Data/Main.pak.quorvel-chunks"
run chunks-huge check-site "$chunked_base" "${check_args[@]}"
expect_status chunks-huge 1
expect_text chunks-huge out "INDEX Data/Main.pak: the chunk index does not match: the site sends more than the "
run chunks-huge-diff diff "$(host_path "$work/chunked-v1")" "$chunked_base" "${check_args[@]}"
expect_status chunks-huge-diff 0
expect_text chunks-huge-diff out "cannot be downloaded: the answer is larger than "

# diff: the published site against the reference manifest, and against one file changed.
run diff-same diff "$(host_path "$expected")" "$base" "${check_args[@]}"
expect_status diff-same 0
expect_line diff-same out "diff: 0 added (0 bytes), 0 changed (0 bytes), 5 unchanged (200044 bytes), 0 removed; a player holding the old version downloads 0 bytes in 0 files"
# --- The guide's publishing recipe, as written: a master copy, the manifest written beside it (not
#     into it), diff against the served site before the upload, then the upload, files first.
publish="$work/publish"
recipe_site="$site/recipe/update"
mkdir -p "$publish/master/Data/Local" "$recipe_site"
printf 'MZ recipe game v1' > "$publish/master/Main.exe"
head -c 3000000 /dev/urandom > "$publish/master/Data/Main.pak"
printf 'texto' > "$publish/master/Data/Local/Text.bmd"
printf '[Update]\n' > "$publish/master/LauncherOption.ini"
recipe_base="https://localhost:$SITE_PORT/recipe/update/"
# upload: what the guide's rsync line does, files first and the manifest last.
upload() {
  (cd "$publish/master" && find . -type f ! -name LauncherOption.ini -printf '%P\n' |
    while IFS= read -r f; do mkdir -p "$recipe_site/$(dirname "$f")" && cp "$f" "$recipe_site/$f"; done)
  cp "$publish/manifest.txt" "$recipe_site/manifest.txt"
}
run_in "$publish" recipe-generate-v1 generate master/ --exclude LauncherOption.ini -o manifest.txt
expect_status recipe-generate-v1 0
[ -f "$publish/master/Data/Main.pak.quorvel-chunks" ] || fail "recipe: generate wrote no chunk index beside the file"
upload
player_client="$work/player-client"
mkdir -p "$player_client"
if [ -n "$player_probe" ]; then
  "${tool[0]}" "$player_probe" "$(host_path "$player_client")" "$recipe_base" >"$work/player-v1.out" 2>&1 </dev/null ||
    { fail "recipe: the player's first update failed"; cat "$work/player-v1.out" >&2; }
fi
# The next version: 1000 bytes of the big file and the game change.
head -c 1000 /dev/urandom | dd of="$publish/master/Data/Main.pak" bs=1 seek=1500000 conv=notrunc status=none
printf 'MZ recipe game v2' > "$publish/master/Main.exe"
run_in "$publish" recipe-generate generate master/ --exclude LauncherOption.ini -o manifest.txt
expect_status recipe-generate 0
run_in "$publish" recipe-diff diff "$recipe_base" manifest.txt "${check_args[@]}"
expect_status recipe-diff 0
expect_text recipe-diff err "NEW's files and chunk indexes: master (the folder beside manifest.txt that holds the indexes it names)"
grep -q warning "$work/recipe-diff.err" && { fail "recipe-diff: a warning"; cat "$work/recipe-diff.err" >&2; }
expect_line recipe-diff out "diff: apart from these, each start of a launcher downloads the manifest, $(stat -c %s "$publish/manifest.txt") bytes (NEW has no signature beside it)"
forecast=$(sed -n 's/^diff: .* downloads 3000017 bytes in 2 files, \([0-9]*\) bytes with the chunk indexes of 1 file$/\1/p' "$work/recipe-diff.out")
[ -n "$forecast" ] && [ "$forecast" -lt 1000000 ] || { fail "recipe-diff: no patch forecast well below the whole file"; cat "$work/recipe-diff.out" >&2; }
# The same forecast as with the manifest inside the master folder, where the indexes lie beside it.
cp -r "$publish/master" "$work/master-inside"
run inside-generate generate "$(host_path "$work/master-inside")" --exclude LauncherOption.ini -o "$(host_path "$work/master-inside/manifest.txt")"
run inside-diff diff "$recipe_base" "$(host_path "$work/master-inside")" "${check_args[@]}"
cmp -s <(grep -v '^diff: apart' "$work/recipe-diff.out") <(grep -v '^diff: apart' "$work/inside-diff.out") ||
  { fail "recipe-diff: another forecast than with the manifest inside the master folder"; diff "$work/recipe-diff.out" "$work/inside-diff.out" >&2; }
upload
run recipe-check check-site "$recipe_base" "${check_args[@]}"
expect_status recipe-check 0
if [ -n "$player_probe" ]; then
  # What the server sent the player for the files, chunk index and ranges included; the manifest apart.
  : > "$work/nginx/access.log"
  "${tool[0]}" "$player_probe" "$(host_path "$player_client")" "$recipe_base" >"$work/player-v2.out" 2>&1 </dev/null ||
    { fail "recipe: the player's update failed"; cat "$work/player-v2.out" >&2; }
  cmp -s "$player_client/Data/Main.pak" "$publish/master/Data/Main.pak" || fail "recipe: the player's big file is not the new version"
  grep -q '"GET /recipe/update/Data/Main.pak HTTP/1.1" 206' "$work/nginx/access.log" ||
    { fail "recipe: the player did not patch with ranges"; cat "$work/nginx/access.log" >&2; }
  sent=$(awk -v agent='"QuorvelLauncher/1.0"' 'index($0, agent) && $7 !~ /\/manifest\.txt(\.sig)?$/ { sum += $10 } END { print sum + 0 }' "$work/nginx/access.log")
  manifest_sent=$(awk '$7 == "/recipe/update/manifest.txt" { print $10 }' "$work/nginx/access.log")
  [ "$manifest_sent" = "$(stat -c %s "$publish/manifest.txt")" ] || fail "recipe: nginx sent a manifest of $manifest_sent bytes"
  # Within 1 % of what nginx sent.
  if [ -z "$forecast" ] || [ $(( (sent > forecast ? sent - forecast : forecast - sent) * 100 )) -gt "$forecast" ]; then
    fail "recipe: diff forecast ${forecast:-nothing} bytes, nginx sent the player $sent"
    cat "$work/nginx/access.log" >&2
  else
    echo "site_test: the recipe's diff forecast $forecast bytes; nginx sent the player $sent besides the manifest"
  fi
fi

# The guide's cache rule reaches the players' side.
if command -v curl >/dev/null; then
  curl -sS -o /dev/null -D "$work/headers" --cacert "$tls/ca.pem" "${base}manifest.txt" &&
    grep -qi '^cache-control: no-cache' "$work/headers" || fail "the manifest is served without Cache-Control: no-cache"
fi

# --- signing: a key, a signed publish, and check-site with the public key on good and tampered sites.
keys="$work/keys"
mkdir -p "$keys"
"${signer_cmd[@]}" keygen "$keys" >"$work/keygen.out" 2>"$work/keygen.err" </dev/null || fail "keygen: exit status $?"
public_key=$(cat "$keys/manifest-public-key.txt" 2>/dev/null)
[ "${#public_key}" = 88 ] || fail "keygen: the public key file holds '$public_key'"
expect_line keygen out "QUORVEL_MANIFEST_PUBLIC_KEY=$public_key"
[ "$(stat -c %a "$keys/manifest-signing-key.pem")" = 600 ] || fail "keygen: the private key is readable by others"
"${signer_cmd[@]}" keygen "$keys" >/dev/null 2>&1 </dev/null && fail "keygen replaced an existing key"
cmp -s "$keys/manifest-public-key.txt" <(printf '%s\n' "$public_key") || fail "keygen changed the existing key"

"${signer_cmd[@]}" sign "$site/update/manifest.txt" --key "$keys/manifest-signing-key.pem" --version 4 --expires 30d \
  >"$work/sign.out" 2>"$work/sign.err" </dev/null || { fail "sign: exit status $?"; cat "$work/sign.err" >&2; }
head -n 2 "$site/update/manifest.txt" | grep -q '^#quorvel-version: 4$' || fail "sign: no version line at the top"
head -n 2 "$site/update/manifest.txt" | grep -qE '^#quorvel-expires: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$' ||
  fail "sign: no expiry line at the top"
tail -n +3 "$site/update/manifest.txt" | cmp -s - "$work/generate.out" || fail "sign: the file lines changed"

run verify-signed verify-signature "$(host_path "$site/update/manifest.txt")" --public-key "$public_key"
expect_status verify-signed 0
expect_text verify-signed out "SIGNED version 4, expires "
expect_text verify-signed out "(in 30 days)"
run check-signed check-site "$base" --public-key "$(host_path "$keys/manifest-public-key.txt")" "${check_args[@]}"
expect_status check-signed 0
expect_text check-signed out "SIGNED version 4, expires "
expect_line check-signed out "check-site: 5 listed files are served as listed: a player's update would succeed."
grep -qF '"GET /update/manifest.txt.sig HTTP/1.1" 200' "$work/nginx/access.log" || fail "check-site did not fetch the signature"
# Without the key check-site says what it did not check.
run check-signed-keyless check-site "$base" "${check_args[@]}"
expect_status check-signed-keyless 0
expect_line check-signed-keyless out "check-site: signed; signature not checked (pass --public-key)"

# Less than a week left: a warning, still a success. Three days, so the seconds the check takes
# after signing cannot round the figure down into hours.
cp "$site/update/manifest.txt" "$work/manifest-30d.txt"
cp "$site/update/manifest.txt.sig" "$work/manifest-30d.txt.sig"
"${signer_cmd[@]}" sign "$site/update/manifest.txt" --key "$keys/manifest-signing-key.pem" --expires 3d \
  >"$work/sign-3d.out" 2>"$work/sign-3d.err" </dev/null || fail "sign --expires 3d: exit status $?"
head -n 1 "$site/update/manifest.txt" | grep -q '^#quorvel-version: 5$' || fail "sign without --version did not take the record + 1"
grep -qF "warning: the signature expires in 3 days" "$work/sign-3d.err" || { fail "sign --expires 3d: no warning"; cat "$work/sign-3d.err" >&2; }
grep -q warning "$work/sign.err" && fail "sign --expires 30d: a warning"
run check-expiring check-site "$base" --public-key "$public_key" "${check_args[@]}"
expect_status check-expiring 0
expect_text check-expiring out "WARNING: the signature expires in 3 days; "
cp "$work/manifest-30d.txt" "$site/update/manifest.txt"
cp "$work/manifest-30d.txt.sig" "$site/update/manifest.txt.sig"

cp "$site/update/manifest.txt" "$work/signed-manifest.txt"
# One byte changed on the site after signing: a raised version without a new signature.
sed -i 's/^#quorvel-version: 4$/#quorvel-version: 9/' "$site/update/manifest.txt"
run check-tampered check-site "$base" --public-key "$public_key" "${check_args[@]}"
expect_status check-tampered 1
expect_line check-tampered out "SIGNATURE ${base}manifest.txt.sig: does not verify with this public key (the manifest changed after signing, or another key signed it)"
expect_line check-tampered out "check-site: the signature is refused: a player's update would fail, although the 5 listed files are served as listed."
run verify-tampered verify-signature "$(host_path "$site/update/manifest.txt")" --public-key "$public_key"
expect_status verify-tampered 1

# Signed by another key, and no signature at all.
cp "$work/signed-manifest.txt" "$site/update/manifest.txt"
mkdir -p "$work/other-keys"
"${signer_cmd[@]}" keygen "$work/other-keys" >/dev/null 2>&1 </dev/null || fail "keygen of a second key failed"
run check-other-key check-site "$base" --public-key "$(cat "$work/other-keys/manifest-public-key.txt")" "${check_args[@]}"
expect_status check-other-key 1
expect_text check-other-key out "SIGNATURE ${base}manifest.txt.sig: does not verify with this public key"
mv "$site/update/manifest.txt.sig" "$work/manifest.txt.sig"
run check-unsigned check-site "$base" --public-key "$public_key" "${check_args[@]}"
expect_status check-unsigned 1
expect_text check-unsigned out "SIGNATURE ${base}manifest.txt.sig: cannot be downloaded: "
mv "$work/manifest.txt.sig" "$site/update/manifest.txt.sig"

# Expired: counted apart from the files, alone and beside a file problem. The tool signs no past
# expiry, so openssl signs the manifest with the key.
{ printf '#quorvel-version: 6\n#quorvel-expires: 2020-01-01T00:00:00Z\n'; cat "$work/generate.out"; } > "$work/expired.txt"
if openssl_sign "$work/expired.txt" "$keys/manifest-signing-key.pem" "$work/expired.txt.sig"; then
  cp "$site/update/manifest.txt" "$work/manifest-good.txt"
  cp "$site/update/manifest.txt.sig" "$work/manifest-good.txt.sig"
  cp "$work/expired.txt" "$site/update/manifest.txt"
  cp "$work/expired.txt.sig" "$site/update/manifest.txt.sig"
  run check-expired check-site "$base" --public-key "$public_key" "${check_args[@]}"
  expect_status check-expired 1
  expect_line check-expired out "EXPIRED: the manifest expired at 2020-01-01T00:00:00Z; players refuse it until it is signed again"
  expect_line check-expired out "check-site: the manifest has expired: a player's update would fail, although the 5 listed files are served as listed."
  mv "$site/update/Data/empty.bmd" "$work/empty.bmd"
  run check-expired-missing check-site "$base" --public-key "$public_key" "${check_args[@]}"
  expect_status check-expired-missing 1
  expect_line check-expired-missing out "check-site: the manifest has expired, and 1 problem in 5 listed files: a player's update would fail."
  mv "$work/empty.bmd" "$site/update/Data/empty.bmd"
  cp "$work/manifest-good.txt" "$site/update/manifest.txt"
  cp "$work/manifest-good.txt.sig" "$site/update/manifest.txt.sig"
else
  fail "openssl could not sign the expired manifest"
fi

# A broken publish: files changed on the site after the manifest was made.
printf 'NZ demo game' > "$site/update/Main.exe"                     # same size, other bytes
printf 'bem-vindo ao servidor!' > "$site/update/$accented"          # another size
rm "$site/update/Data/empty.bmd"                                      # never uploaded
run check-broken check-site "$base" "${check_args[@]}"
expect_status check-broken 1
expect_text check-broken out "DIGEST Main.exe: the site sends SHA-256 "
expect_text check-broken out "SIZE $accented: the site sends 22 bytes, the manifest lists 21"
expect_text check-broken out "MISSING Data/empty.bmd: "
expect_line check-broken out "check-site: 3 problems in 5 listed files: a player's update would fail."
grep -q 'big.bin\|Text File' "$work/check-broken.out" && fail "check-broken: reported a file that is served as listed"

# A manifest the launcher refuses, a manifest that is not there, another manifest name.
printf 'Data/../../etc/passwd|1|%064d\n' 0 > "$site/update/evil.txt"
run check-evil check-site "$base" --manifest evil.txt "${check_args[@]}"
expect_status check-evil 1
expect_text check-evil out "the launcher refuses it: Caminho inseguro no manifesto: Data/../../etc/passwd"
# A U+0000 would make a player's download file the installed file itself.
printf 'Main.exe\0|12|%064d\n' 0 > "$site/update/nul.txt"
run check-nul check-site "$base" --manifest nul.txt "${check_args[@]}"
expect_status check-nul 1
expect_text check-nul out "the launcher refuses it: Caminho inseguro no manifesto: Main.exe<U+0000>"
# Two byte order marks: the launcher would read the second one as part of the first path.
{ printf '\xef\xbb\xbf\xef\xbb\xbf'; cat "$work/generate.out"; } > "$site/update/bom.txt"
run check-bom check-site "$base" --manifest bom.txt "${check_args[@]}"
expect_status check-bom 1
expect_text check-bom out "two byte order marks"
run check-nothing check-site "https://localhost:$SITE_PORT/nothing-here/" "${check_args[@]}"
expect_status check-nothing 1
expect_text check-nothing out "MANIFEST https://localhost:$SITE_PORT/nothing-here/manifest.txt: cannot be downloaded"

# The Linux tool checks the certificate: without the CA it must not talk to the site.
if [ "$windows" = 0 ]; then
  run check-untrusted check-site "$base"
  expect_status check-untrusted 1
  expect_text check-untrusted out "MANIFEST $base"manifest.txt
fi

# --- Keys and signatures across builds and openssl (the Windows run): a key made on either side
#     signs manifests the other side and openssl accept, and openssl's keys and signatures work too.
if [ "$windows" = 1 ]; then
  cross="$work/cross"
  mkdir -p "$cross"
  printf 'Main.exe|12|%s\n' "$(printf 'MZ demo game' | sha256sum | cut -d' ' -f1)" > "$cross/plain.txt"
  for name in a b c d; do cp "$cross/plain.txt" "$cross/$name.txt"; done

  # Made and signed on Windows (keygen makes the folder): the Linux tool and openssl accept it.
  run win-keygen keygen "$(host_path "$cross/winkey")"
  expect_status win-keygen 0
  win_public=$(cat "$cross/winkey/manifest-public-key.txt" 2>/dev/null)
  # On a Linux folder under Wine the key and its folder are the owner's to read (Wine gives the
  # owner's group the same bits), and nobody else's.
  key_mode=$(stat -c %a "$cross/winkey/manifest-signing-key.pem") folder_mode=$(stat -c %a "$cross/winkey")
  [[ $key_mode =~ ^[67][0-7]0$ ]] || fail "the Windows tool's key file has mode $key_mode"
  [[ $folder_mode =~ ^7[0-7]0$ ]] || fail "the Windows tool's key folder has mode $folder_mode"
  run win-sign sign "$(host_path "$cross/a.txt")" --key "$(host_path "$cross/winkey/manifest-signing-key.pem")" --expires 30d
  expect_status win-sign 0
  head -n 1 "$cross/a.txt" | grep -q '^#quorvel-version: 1$' || fail "the Windows tool's first signature is not version 1"
  "${signer_cmd[@]}" verify-signature "$cross/a.txt" --public-key "$win_public" >/dev/null 2>&1 ||
    fail "the Linux tool refuses a signature of the Windows tool"
  openssl_verify "$cross/a.txt" "$cross/a.txt.sig" "$win_public" || fail "openssl refuses a signature of the Windows tool"
  [ "$(openssl pkey -in "$cross/winkey/manifest-signing-key.pem" -pubout -outform DER 2>/dev/null | tail -c 64 | base64 -w0)" = "$win_public" ] ||
    fail "openssl reads another public key from the Windows tool's key file"

  # The Windows key with the Linux tool (its record beside the key: version 2), checked on Windows.
  "${signer_cmd[@]}" sign "$cross/b.txt" --key "$cross/winkey/manifest-signing-key.pem" --expires 30d >/dev/null 2>&1 ||
    fail "the Linux tool cannot sign with a key of the Windows tool"
  head -n 1 "$cross/b.txt" | grep -q '^#quorvel-version: 2$' || fail "the Linux tool did not continue the Windows key's record"
  run win-verify-linux verify-signature "$(host_path "$cross/b.txt")" --public-key "$win_public"
  expect_status win-verify-linux 0

  # A key of the Linux tool, and a SEC1 key of openssl, signed with on Windows.
  "${signer_cmd[@]}" keygen "$cross/linuxkey" >/dev/null 2>&1 || fail "keygen of the Linux tool failed"
  run win-sign-linux-key sign "$(host_path "$cross/c.txt")" --key "$(host_path "$cross/linuxkey/manifest-signing-key.pem")" --expires 30d
  expect_status win-sign-linux-key 0
  "${signer_cmd[@]}" verify-signature "$cross/c.txt" --public-key "$cross/linuxkey/manifest-public-key.txt" >/dev/null 2>&1 ||
    fail "the Linux tool refuses the Windows tool's signature with a Linux key"
  mkdir -p "$cross/opensslkey"
  openssl ecparam -name prime256v1 -genkey -noout -out "$cross/opensslkey/sec1.pem" 2>/dev/null
  openssl_public=$(openssl ec -in "$cross/opensslkey/sec1.pem" -pubout -outform DER 2>/dev/null | tail -c 64 | base64 -w0)
  run win-sign-sec1 sign "$(host_path "$cross/d.txt")" --key "$(host_path "$cross/opensslkey/sec1.pem")" --version 3 --expires 30d
  expect_status win-sign-sec1 0
  openssl_verify "$cross/d.txt" "$cross/d.txt.sig" "$openssl_public" || fail "openssl refuses the Windows tool's signature with an openssl key"
  # And openssl's own signature of those bytes, checked by the Windows tool.
  if openssl_sign "$cross/d.txt" "$cross/opensslkey/sec1.pem" "$cross/d.openssl.sig"; then
    run win-verify-openssl verify-signature "$(host_path "$cross/d.txt")" --public-key "$openssl_public" \
      --signature "$(host_path "$cross/d.openssl.sig")"
    expect_status win-verify-openssl 0
  else
    fail "openssl could not sign"
  fi
fi

site_stop
if [ "$failures" -gt 0 ]; then
  echo "site_test: $failures failed checks" >&2
  exit 1
fi
if [ -n "${QUORVEL_SECOND_RUNS:-}" ] && [ ${#second_runs[@]} -gt 0 ]; then
  printf 'site_test.sh --windows: tool call %s\n' "${second_runs[@]}" >>"$QUORVEL_SECOND_RUNS"
fi
echo "site_test: all checks passed${second_runs:+ (${#second_runs[@]} tool call(s) only on a second run: ${second_runs[*]})}"

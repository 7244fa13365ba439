#!/usr/bin/env bash
# Two throw-away P-256 key pairs for the signed-manifest tests, made once per build tree:
# NAME.pem (private, PKCS#8) and NAME.pub (base64 of the 64-byte X || Y) for "trusted" and "other".
# They exist only under the build folder; no product key is ever made or kept here.
set -euo pipefail
dir=$1
mkdir -p "$dir"
for name in trusted other; do
  [ -s "$dir/$name.pem" ] && [ -s "$dir/$name.pub" ] && continue
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/$name.pem.tmp" 2>/dev/null
  # The DER public key ends with the uncompressed point 04 || X || Y: its last 64 bytes are X || Y.
  openssl pkey -in "$dir/$name.pem.tmp" -pubout -outform DER 2>/dev/null | tail -c 64 | base64 -w0 > "$dir/$name.pub.tmp"
  chmod 600 "$dir/$name.pem.tmp"
  mv "$dir/$name.pem.tmp" "$dir/$name.pem"
  mv "$dir/$name.pub.tmp" "$dir/$name.pub"
done

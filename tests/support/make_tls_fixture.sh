#!/usr/bin/env bash
# The test CA and the certificate of "localhost" it signs, for the TLS test sites, made once per
# build tree: ca.pem, localhost.key and localhost.pem in DIR. The CA's key is thrown away at once,
# so nothing else can ever be signed with it.
set -euo pipefail
dir=$1
[ -s "$dir/ca.pem" ] && [ -s "$dir/localhost.key" ] && [ -s "$dir/localhost.pem" ] && exit 0
mkdir -p "$dir"
work=$(mktemp -d "$dir/gen.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj '/CN=Quorvel Test CA' -addext 'basicConstraints=critical,CA:TRUE' \
  -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout localhost.key -out localhost.csr -subj '/CN=localhost' 2>/dev/null
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' > ext.cnf
openssl x509 -req -in localhost.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out localhost.pem -days 825 \
  -extfile ext.cnf 2>/dev/null
mv ca.pem localhost.key "$dir/"
mv localhost.pem "$dir/"

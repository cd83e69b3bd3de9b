#!/bin/sh
# Makes a throw-away PKI for TLS tests in DIR (created if missing):
#   ca.pem                      test CA
#   server.pem, server.key      server certificate for the name "localhost" only, signed by ca.pem
#   other_ca.pem                an unrelated CA that signed nothing here
#   cn_only.pem, cn_only.key    signed by ca.pem, "localhost" in the common name only, no subjectAltName
# Keys are fresh on every run and never leave DIR.
set -eu
dir=${1:?usage: make_test_pki.sh DIR}
mkdir -p "$dir"
cd "$dir"
curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
ca_ext="-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
openssl req -x509 $curve -keyout ca.key -out ca.pem -days 2 -subj "/CN=MIVO test CA" $ca_ext 2>/dev/null
openssl req -x509 $curve -keyout other_ca.key -out other_ca.pem -days 2 -subj "/CN=MIVO other CA" $ca_ext 2>/dev/null
openssl req $curve -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem 2>/dev/null
openssl req $curve -keyout cn_only.key -out cn_only.csr -subj "/CN=localhost" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > cn_only.ext
openssl x509 -req -in cn_only.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile cn_only.ext -out cn_only.pem 2>/dev/null
rm -f server.csr server.ext cn_only.csr cn_only.ext ca.srl ca.key other_ca.key

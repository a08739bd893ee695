#!/usr/bin/env bash
# Builds the libFuzzer target over the DER reader and time-stamp decoders with clang 19
# (AddressSanitizer and UndefinedBehaviorSanitizer) and runs it.
# Usage: scripts/fuzz.sh [seconds, default 300]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"

if ! command -v clang++-19 >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-19-dev 2>/dev/null | grep -q "install ok installed"; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang-19 libclang-rt-19-dev
fi

out=build/fuzz
mkdir -p "$out/corpus"
clang++-19 -std=c++23 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Ic2pa/include -Ic2pa/src \
  fuzz/der_fuzz.cpp c2pa/src/crypto/der.cpp c2pa/src/crypto/time_stamp_decoder.cpp \
  c2pa/src/crypto/x509.cpp c2pa/src/crypto/openssl_handles.cpp c2pa/src/error.cpp \
  -lcrypto -o "$out/der_fuzz"

# Seed the corpus with a real time-stamp reply, made with a throwaway key.
seed=$(mktemp -d)
trap 'rm -rf "$seed"' EXIT
cat > "$seed/tsa.cnf" <<CNF
[ tsa ]
default_tsa = t
[ t ]
serial = $seed/serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1, millisecs:5
ordering = yes
tsa_name = yes
ess_cert_id_alg = sha256
[ req ]
distinguished_name = dn
[ dn ]
[ ext ]
extendedKeyUsage = critical, timeStamping
CNF
echo 01 > "$seed/serial"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=Fuzz \
  -config "$seed/tsa.cnf" -extensions ext -keyout "$seed/key.pem" -out "$seed/cert.pem" 2>/dev/null
printf seed > "$seed/data"
openssl ts -query -data "$seed/data" -sha256 -cert -out "$seed/q.tsq" 2>/dev/null
openssl ts -reply -config "$seed/tsa.cnf" -queryfile "$seed/q.tsq" -signer "$seed/cert.pem" \
  -inkey "$seed/key.pem" -out "$out/corpus/reply.tsr" 2>/dev/null

"$out/der_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 "$out/corpus"

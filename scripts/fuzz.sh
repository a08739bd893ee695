#!/usr/bin/env bash
# Builds a libFuzzer target (AddressSanitizer, UndefinedBehaviorSanitizer) and runs it:
#   scripts/fuzz.sh [target] [seconds]     targets: jumbf_boxes_fuzz (default), der_fuzz,
#                                          xmp_packet_parse_fuzz, cose_sign1_fuzz,
#                                          mpeg4_box_tree_fuzz
# The corpus grows in build/fuzz/corpus/<target>; a failing input is left in build/fuzz.
# The C++23 library needs clang 19 (Debian 12's default clang 14 lacks std::expected); it is
# installed on demand. CI never builds these targets.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-jumbf_boxes_fuzz}
seconds=${2:-300}

if ! command -v clang++-19 >/dev/null ||
   ! dpkg-query -W -f='${Status}' libclang-rt-19-dev 2>/dev/null | grep -q "install ok installed"; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    clang-19 libclang-rt-19-dev
fi

# A real time-stamp reply and its signer's certificate (DER), made with a throwaway key in a
# folder of their own: $seed/reply.tsr and $seed/cert.der.
make_time_stamp() {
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
    -inkey "$seed/key.pem" -out "$seed/reply.tsr" 2>/dev/null
  openssl x509 -in "$seed/cert.pem" -outform DER -out "$seed/cert.der"
}

# The head of a CBOR byte string of $1 bytes.
cbor_bytes_head() {
  local n=$1
  if [ "$n" -lt 24 ]; then
    printf "$(printf '\\x%02x' $((0x40 + n)))"
  elif [ "$n" -lt 256 ]; then
    printf "\\x58$(printf '\\x%02x' "$n")"
  else
    printf "\\x59$(printf '\\x%02x\\x%02x' $((n >> 8)) $((n & 255)))"
  fi
}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DPRYV_TESTS=OFF -DPRYV_FUZZ=ON
cmake --build build/fuzz --target "$target" -j4

corpus=build/fuzz/corpus/$target
mkdir -p "$corpus"
options=()
case $target in
  jumbf_boxes_fuzz)
    options=(-dict=fuzz/jumbf.dict)
    # Seed: an empty manifest store.
    printf '\x00\x00\x00\x26jumb\x00\x00\x00\x1ejumdc2pa\x00\x11\x00\x10\x80\x00\x00\xaa\x00\x38\x9b\x71\x03c2pa\x00' \
      > "$corpus/empty_store"
    ;;
  der_fuzz)
    # Seed: a real time-stamp reply.
    make_time_stamp
    cp "$seed/reply.tsr" "$corpus/"
    ;;
  cose_sign1_fuzz)
    options=(-dict=fuzz/cose.dict -max_len=16384)
    # Seed: a tagged COSE_Sign1 with {1: -7}, a real certificate and time-stamp reply, a null
    # payload and a signature of the right length.
    make_time_stamp
    cert_size=$(stat -c %s "$seed/cert.der")
    reply_size=$(stat -c %s "$seed/reply.tsr")
    {
      printf '\xd2\x84\x43\xa1\x01\x26\xa2\x67x5chain'
      cbor_bytes_head "$cert_size"
      cat "$seed/cert.der"
      printf '\x66sigTst\xa1\x69tstTokens\x81\xa1\x63val'
      cbor_bytes_head "$reply_size"
      cat "$seed/reply.tsr"
      printf '\xf6\x58\x40'
      head -c 64 /dev/zero
    } > "$corpus/signature"
    ;;
  mpeg4_box_tree_fuzz)
    # Seeds: the 'moov' content of movies with timecode tracks, after a byte for the file kind.
    cp fuzz/mpeg4_box_seeds/* "$corpus/"
    options=(-dict=fuzz/mpeg4.dict -max_len=65536)
    ;;
  xmp_packet_parse_fuzz)
    # Seeds: small packets in the RDF forms; the first byte of an input picks how it is fed.
    cp fuzz/xmp_packet_seeds/* "$corpus/"
    options=(-max_len=8192 -timeout=10)
    ;;
esac
"build/fuzz/fuzz/$target" "${options[@]}" -artifact_prefix=build/fuzz/ -rss_limit_mb=2048 \
  -max_total_time="$seconds" "$corpus"

#!/usr/bin/env bash
# Builds the libFuzzer targets over the CBOR record reader and the JSON readers with clang 19
# (AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a while. Not part of CI.
# Usage: scripts/fuzz_records.sh [seconds per target, default 300] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(cbor_record_fuzz json_record_fuzz)

if ! command -v clang++-19 >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-19-dev 2>/dev/null | grep -q "install ok installed"; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang-19 libclang-rt-19-dev
fi

readers=(
  c2pa/src/error.cpp c2pa/src/utils/utf8.cpp c2pa/src/utils/decode_messages.cpp
  c2pa/src/assertion.cpp c2pa/src/jumbf/labels.cpp
  c2pa/src/cbor/decoder.cpp c2pa/src/cbor/record_reader.cpp c2pa/src/cbor/encoder.cpp
  c2pa/src/utils/json_read.cpp c2pa/src/utils/json_value.cpp c2pa/src/utils/json_write.cpp
  c2pa/src/hashed_uri.cpp c2pa/src/validation_status.cpp c2pa/src/assertions/metadata.cpp
  c2pa/src/assertions/tst_container.cpp c2pa/src/assertions/ingredient.cpp
  c2pa/src/assertions/actions.cpp c2pa/src/assertions/schema_org.cpp c2pa/src/assertions/exif.cpp
  quelt_c2pa/src/c2pa_json.cpp quelt_c2pa/src/json_model.cpp
)
out=build/fuzz
symbolizer=$(command -v llvm-symbolizer-19 || true)
[ -z "$symbolizer" ] || export ASAN_SYMBOLIZER_PATH="$symbolizer"
mkdir -p "$out"
for target in "${targets[@]}"; do
  clang++-19 -std=c++23 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Ic2pa/include -Iquelt_c2pa/include "fuzz/$target.cpp" "${readers[@]}" -o "$out/$target"
done

for target in "${targets[@]}"; do
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  # Something to grow from: a manifest with an ingredient and an assertion, and a hashed URI map
  # behind the byte that picks the record.
  if [ -z "$(ls -A "$corpus")" ]; then
    printf '%s' '{"vendor":"v","claim_generator":"g","ingredients":[{"title":"t","format":"f","instance_id":"i","thumbnail":["p","q"],"validation_status":[{"code":"c"}],"metadata":{"reviewRatings":[{"explanation":"e","value":1}],"reference":{"url":"u","hash":[1]},"data_source":{"type":"t","actors":[{"identifier":"a","credentials":[["u",null,"ab"]]}]},"x":[1.5,-2,null]}}],"assertions":[{"label":"c2pa.actions","data":{"actions":[{"action":"a","parameters":{"p":1}}]},"kind":{"Json":null},"instance":1}],"credentials":[]}' > "$corpus/seed-json"
    printf '\x00\xa3\x63url\x61u\x63alg\x66sha256\x64hash\x43\x01\x02\x03' > "$corpus/seed-cbor"
  fi
  echo "== $target for ${seconds}s"
  "$out/$target" "$corpus" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
    -artifact_prefix="$out/$target-" -print_final_stats=1
done

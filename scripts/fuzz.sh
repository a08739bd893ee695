#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs one of them. Usage: scripts/fuzz.sh [seconds, default 600] [target, default
# xmp_packet_parse_fuzz]. Findings and the growing corpus stay under build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
target="${2:-xmp_packet_parse_fuzz}"
cxx=clang++
command -v clang++-19 >/dev/null && cxx=clang++-19
cc=clang
command -v clang-19 >/dev/null && cc=clang-19

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRYV_TESTS=OFF \
  -DPRYV_FUZZ=ON -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
cmake --build build/fuzz --target "$target" -j4

corpus="build/fuzz/corpus/$target"
mkdir -p "$corpus" build/fuzz/findings
# Seed the corpus with a packet of each form, so that the fuzzer starts from valid RDF.
if [ -z "$(ls -A "$corpus")" ]; then
  for seed in fuzz/seeds/*; do cp "$seed" "$corpus/"; done
fi
"build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build/fuzz/findings/ "$corpus"

#!/usr/bin/env bash
# Builds a libFuzzer target with clang and runs it: scripts/fuzz.sh [target] [seconds].
# The corpus grows in build/fuzz/corpus/<target>; a failing input is left in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-jumbf_boxes_fuzz}
seconds=${2:-300}

# The C++23 library needs a newer clang than Debian 12's default 14; clang 19 is packaged too.
cxx=$(command -v clang++-19 || command -v clang++)
cc=$(command -v clang-19 || command -v clang)
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DPRYV_TESTS=OFF -DPRYV_FUZZ=ON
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
esac
"build/fuzz/fuzz/$target" "${options[@]}" -artifact_prefix=build/fuzz/ \
  -max_total_time="$seconds" "$corpus"

#!/usr/bin/env bash
# Builds the benchmarks (release) and runs them; they print their own figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRYV_TESTS=OFF -DPRYV_BENCH=ON
cmake --build build/bench
for bench in build/bench/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench"
done

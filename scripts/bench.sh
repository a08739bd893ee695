#!/usr/bin/env bash
# Builds the benchmarks (release) and runs them; they print their own figures. The describe
# bench needs the tests' fake services, so the test support is configured too, though no test
# is built. Every bench runs in a network namespace of its own: the service's port is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRYV_TESTS=ON -DPRYV_BENCH=ON
cmake --build build/bench --target benches
for bench in build/bench/bench/*_bench; do
  echo "== $(basename "$bench")"
  unshare -n sh -c 'ip link set lo up; exec "$0"' "$bench"
done

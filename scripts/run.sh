#!/usr/bin/env bash
# Sets up, builds (release) and runs the service in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRYV_TESTS=OFF
cmake --build build/release --target pryv-helper
exec build/release/service/pryv-helper

#!/usr/bin/env bash
# Builds kqhal's command-line tool (the `demo` preset: no tests, no
# benchmarks) and runs its demo on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset demo >/dev/null
cmake --build --preset demo -j"$(nproc 2>/dev/null || echo 2)" --target kqhal_cli
./build/demo/bin/kqhal demo

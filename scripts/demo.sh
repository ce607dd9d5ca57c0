#!/usr/bin/env bash
# Builds kqhal and runs its demo on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc 2>/dev/null || echo 2)" --target kqhal_cli
./build/default/kqhal --sim demo

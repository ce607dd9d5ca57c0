#!/usr/bin/env bash
# The long lifetime run: the board's write pattern on a simulated board
# whose blocks wear out (rated for ENDURANCE erase cycles, failing ever more
# often past it, about 2 in 3 operations SPREAD cycles past it), with a
# power cut at a random operation every few hundred, until the bad-block
# manager has no spare left (tests/lifetime/lifetime_test.cpp). It prints
# the end (the failing write, `kqhal nand info --bbm`, `kqhal bbm show`)
# and the figures, keeps the board in build/default/lifetime-board and the
# output in build/default/lifetime.log, and fails when an acknowledged page
# or record was lost.
#
# usage: scripts/lifetime.sh [ENDURANCE [SPREAD [SEED]]]   (1000 100 1)
# KQHAL_LIFETIME_GO_ON=1 goes on to the end after a loss, counting them.
set -euo pipefail
cd "$(dirname "$0")/.."
endurance=${1:-1000}
spread=${2:-100}
seed=${3:-1}
cmake --preset default >/dev/null
cmake --build --preset default -j6 --target unit_lifetime kqhal_cli
log=build/default/lifetime.log
status=0
KQHAL_LIFETIME_ENDURANCE=$endurance KQHAL_LIFETIME_SPREAD=$spread KQHAL_LIFETIME_SEED=$seed \
  KQHAL_LIFETIME_MAX_CALLS=50000000 KQHAL_LIFETIME_DIR="$PWD/build/default/lifetime-board" \
  build/default/tests/unit_lifetime >"$log" 2>&1 || status=$?
grep -v '^\[LOG\]' "$log" | grep -v '^CNandBbm\|^NandBbm\|^NANDBBM\|^writewithSpare' || true
exit $status

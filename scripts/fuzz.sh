#!/usr/bin/env bash
# Runs every libFuzzer target of the `fuzz` preset for MINUTES minutes
# (default 10), JOBS targets at a time (default 6; each target is one
# process on one core), and prints each target's executions.
#
#   bash scripts/fuzz.sh [MINUTES] [JOBS]
#
# Each target starts from its committed seeds (tests/fuzz/corpus/<target>,
# read only) and keeps what it finds in build/fuzz/fuzz-runs/<target>/corpus,
# so a later run goes on from there. A target that crashes, leaks or times
# out leaves its input as build/fuzz/fuzz-runs/<target>/crash-* (or leak-*,
# timeout-*), its log beside it, and makes the script fail; put such an
# input into the seeds once the fault is fixed. CI runs the targets only a
# few seconds each, from the seeds (ctest --preset fuzz).
#
# Several targets keep one simulated board for the whole run and rewrite
# its fuzzed files at every input; boards live under TMPDIR, which this
# script points at /dev/shm (memory) when it is not set, as a disk-backed
# /tmp would make the file system the cost of every input.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-10}
jobs=${2:-6}
if ! [[ $minutes =~ ^[0-9]+$ && $minutes -gt 0 && $jobs =~ ^[0-9]+$ && $jobs -gt 0 ]]; then
  echo "usage: $0 [MINUTES] [JOBS]  (whole numbers above 0)" >&2
  exit 2
fi
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang is not installed (bash scripts/setup.sh installs it)" >&2
  exit 1
fi
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
  export TMPDIR=/dev/shm
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j6
targets=()
for binary in build/fuzz/tests/fuzz/fuzz_*; do
  [[ -x $binary && -f $binary ]] && targets+=("$binary")
done
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz.sh: no fuzz target was built" >&2
  exit 1
fi

runs=build/fuzz/fuzz-runs
seconds=$((minutes * 60))

# Runs one target for the whole time; its log is $runs/<target>/log.
run_target() {
  local binary=$1 name dir
  name=$(basename "$binary")
  dir=$runs/$name
  mkdir -p "$dir/corpus"
  rm -f "$dir/log"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$dir/corpus" "tests/fuzz/corpus/$name" >"$dir/log" 2>&1
}

echo "== ${#targets[@]} targets, $minutes min each, $jobs at a time (TMPDIR=${TMPDIR:-/tmp})"
declare -A status
running=0
for binary in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  name=$(basename "$binary")
  (run_target "$binary") &
  status[$name]=$!
  running=$((running + 1))
done

failed=0
printf '%-28s %14s %10s  %s\n' target executions exec/s result
for binary in "${targets[@]}"; do
  name=$(basename "$binary")
  result=ok
  wait "${status[$name]}" || result=failed
  log=$runs/$name/log
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [[ $result != ok ]]; then
    failed=1
    artifact=$(ls "$runs/$name"/crash-* "$runs/$name"/leak-* "$runs/$name"/timeout-* "$runs/$name"/oom-* 2>/dev/null | head -1 || true)
    result="FAILED: ${artifact:-see $log}"
  fi
  printf '%-28s %14s %10s  %s\n' "$name" "${executions:-?}" "${rate:-?}" "$result"
done
exit $failed

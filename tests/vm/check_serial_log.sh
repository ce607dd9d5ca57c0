#!/bin/bash
# Judges one guest run from its serial console log: passes only when the
# guest printed its closing line, the test program exited 0, GoogleTest
# reported no failed test and at least one passed, and the kernel reported
# no oops, BUG or panic. Prints the tests' outcome; on failure also the log.
#   check_serial_log.sh SERIAL_LOG
set -uo pipefail
log=$1
problems=()
[[ -s $log ]] || { echo "vm: no serial log at $log"; exit 1; }

grep -q '^kqhal-vm: setup failed' "$log" && problems+=("$(grep -m1 '^kqhal-vm: setup failed' "$log")")
closing=$(grep -a -m1 '^kqhal-vm: tests end rc=' "$log" | tr -d '\r')
if [[ -z $closing ]]; then
  problems+=("no closing line: the guest stopped or timed out before the tests finished")
elif [[ ${closing##*rc=} != 0 ]]; then
  problems+=("the test program exited with ${closing##*rc=}")
fi
# Counted per test from GoogleTest's result lines, which may follow text a
# test printed without a newline.
passed=$(grep -a -c '\[       OK \] [^ ]*\.[^ ]* (' "$log")
failed=$(grep -a -c '\[  FAILED  \] [^ ]*\.[^ ]* (' "$log")
skipped=$(grep -a -c '\[  SKIPPED \] [^ ]*\.[^ ]* (' "$log")
((failed)) && problems+=("$failed failed test(s): $(grep -a -o '\[  FAILED  \] [^ ]*\.[^ ]* (' "$log" | awk '{print $3}' | tr '\n' ' ')")
((passed)) || problems+=("no test passed")
if grep -a -q -E 'Oops|BUG:|Kernel panic|general protection fault' "$log"; then
  problems+=("the guest kernel reported: $(grep -a -m1 -E 'Oops|BUG:|Kernel panic|general protection fault' "$log")")
fi

if ((${#problems[@]})); then
  echo "---- guest serial log ($log) ----"
  cat "$log"
  echo "---- end of guest serial log ----"
  printf 'vm: %s\n' "${problems[@]}"
  echo "vm: $passed passed, $failed failed, $skipped skipped"
  exit 1
fi
grep -a -E '^kqhal-vm: disk' "$log"
grep -a -o -E '\[ *(OK|SKIPPED) *\] [^ ]*\.[^ ]* \([0-9]+ ms\)' "$log"
echo "vm: $passed passed, $failed failed, $skipped skipped"

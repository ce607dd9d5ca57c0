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

# The serial console ends lines with "\r\n".
results=$(tr -d '\r' <"$log")
grep -q '^kqhal-vm: setup failed' <<<"$results" && problems+=("$(grep -m1 '^kqhal-vm: setup failed' <<<"$results")")
closing=$(grep -a -m1 '^kqhal-vm: tests end rc=' <<<"$results")
if [[ -z $closing ]]; then
  problems+=("no closing line: the guest stopped or timed out before the tests finished")
elif [[ ${closing##*rc=} != 0 ]]; then
  problems+=("the test program exited with ${closing##*rc=}")
fi
# GoogleTest's result lines, one per test: "[  FAILED  ] Suite.Test (N ms)",
# where a failed parameterized test also names its parameter before the
# time (", where GetParam() = ..."). They may follow text a test printed
# without a newline; the summary repeats the failed names without a time.
# The names of the tests whose result line carries the given status.
tests_with() {
  sed -n -E "s/.*\[ *$1 *\] ([^ ,]+\.[^ ,]+)(, where .*)? \([0-9]+ ms\)\$/\1/p" <<<"$results"
}
count() { grep -c . || true; }
passed=$(tests_with OK | count)
failed=$(tests_with FAILED | count)
skipped=$(tests_with SKIPPED | count)
((failed)) && problems+=("$failed failed test(s): $(tests_with FAILED | tr '\n' ' ')")
((passed)) || problems+=("no test passed")
if grep -a -q -E 'Oops|BUG:|Kernel panic|general protection fault' <<<"$results"; then
  problems+=("the guest kernel reported: $(grep -a -m1 -E 'Oops|BUG:|Kernel panic|general protection fault' <<<"$results")")
fi

if ((${#problems[@]})); then
  echo "---- guest serial log ($log) ----"
  cat "$log"
  echo "---- end of guest serial log ----"
  printf 'vm: %s\n' "${problems[@]}"
  echo "vm: $passed passed, $failed failed, $skipped skipped"
  exit 1
fi
grep -a -E '^kqhal-vm: disk' <<<"$results"
grep -a -o -E '\[ *(OK|SKIPPED) *\] [^ ]+\.[^ ]+ \([0-9]+ ms\)' <<<"$results"
echo "vm: $passed passed, $failed failed, $skipped skipped"

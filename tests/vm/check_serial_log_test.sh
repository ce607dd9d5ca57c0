#!/bin/bash
# The serial-log judge on small logs in the serial console's form ("\r\n"
# line ends): what it decides and the names it reports.
#   check_serial_log_test.sh CHECK_SERIAL_LOG
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Writes the lines given on standard input to FILE with "\r\n" ends.
serial_log() { sed 's/$/\r/' >"$1"; }

# expect NAME LOG STATUS TEXT...: the judge exits with STATUS on LOG and
# prints every TEXT as a whole line.
expect() {
  local name=$1 log=$2 status=$3 output rc text
  shift 3
  output=$("$check" "$log" 2>&1)
  rc=$?
  if ((rc != status)); then
    echo "FAIL $name: exit status $rc, expected $status"$'\n'"$output"
    failures=$((failures + 1))
    return
  fi
  for text in "$@"; do
    if ! grep -q -x -F -- "$text" <<<"$output"; then
      echo "FAIL $name: no line \"$text\" in:"$'\n'"$output"
      failures=$((failures + 1))
    fi
  done
}

serial_log "$work/passed.log" <<'LOG'
kqhal-vm: tests begin at 5.01 s
[ RUN      ] MtdRawVm.WriteReadEraseRoundTrip
[       OK ] MtdRawVm.WriteReadEraseRoundTrip (26 ms)
[ RUN      ] MtdCostVm.Ratios
mtd cost: printed without a newline[       OK ] MtdCostVm.Ratios (196 ms)
[ RUN      ] Disks/DiskVm.AnswersTestUnitReady/sata
[  SKIPPED ] Disks/DiskVm.AnswersTestUnitReady/sata (1 ms)
[  PASSED  ] 2 tests.
kqhal-vm: tests end rc=0
LOG
expect "a passing run" "$work/passed.log" 0 \
  "[       OK ] MtdRawVm.WriteReadEraseRoundTrip (26 ms)" "[       OK ] MtdCostVm.Ratios (196 ms)" \
  "[  SKIPPED ] Disks/DiskVm.AnswersTestUnitReady/sata (1 ms)" "vm: 2 passed, 0 failed, 1 skipped"

serial_log "$work/failed.log" <<'LOG'
kqhal-vm: tests begin at 5.01 s
[ RUN      ] MtdRawVm.WriteReadEraseRoundTrip
[       OK ] MtdRawVm.WriteReadEraseRoundTrip (26 ms)
[ RUN      ] MtdRawVm.SpareRoundTrip
tests/vm/mtd_raw_vm_test.cpp:80: Failure
[  FAILED  ] MtdRawVm.SpareRoundTrip (8 ms)
[ RUN      ] Disks/DiskVm.SectorEngineThroughDirectIo/usb
[  FAILED  ] Disks/DiskVm.SectorEngineThroughDirectIo/usb, where GetParam() = 24-byte object <60-1A 06 00> (41 ms)
[  FAILED  ] 2 tests, listed below:
[  FAILED  ] MtdRawVm.SpareRoundTrip
[  FAILED  ] Disks/DiskVm.SectorEngineThroughDirectIo/usb, where GetParam() = 24-byte object <60-1A 06 00>
kqhal-vm: tests end rc=1
LOG
expect "failed tests, one of them parameterized" "$work/failed.log" 1 \
  "vm: the test program exited with 1" \
  "vm: 2 failed test(s): MtdRawVm.SpareRoundTrip Disks/DiskVm.SectorEngineThroughDirectIo/usb " \
  "vm: 1 passed, 2 failed, 0 skipped"

serial_log "$work/cut.log" <<'LOG'
kqhal-vm: tests begin at 5.01 s
[ RUN      ] MtdRawVm.WriteReadEraseRoundTrip
[       OK ] MtdRawVm.WriteReadEraseRoundTrip (26 ms)
[ RUN      ] MtdRawVm.SpareRoundTrip
[   12.345678] Unable to handle kernel NULL pointer dereference at virtual address 00000000
[   12.345679] Internal error: Oops: 5 [#1] SMP ARM
LOG
expect "a run the kernel cut short" "$work/cut.log" 1 \
  "vm: no closing line: the guest stopped or timed out before the tests finished" \
  "vm: the guest kernel reported: [   12.345679] Internal error: Oops: 5 [#1] SMP ARM"

((failures == 0)) && echo "check_serial_log: every case passed"
((failures == 0))

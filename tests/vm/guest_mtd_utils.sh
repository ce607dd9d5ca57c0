#!/bin/busybox sh
# Run by the guest's /init after the capture of the board, in the guests
# whose initramfs carries Debian's mtd-utils: the NAND driver is loaded
# again with the comparison's own chip layout (mtd_utils/operations.h: its
# partitions, with their factory-bad blocks, failing programs and erases and
# a page of garbage), every pair of mtd-utils and kqhal commands runs on it
# (the test program's --mtd-utils) and the results go into $1, which the
# spare disk carries out for the host to judge. Exits non-zero when the
# comparison could not be run.
. /etc/guest.conf
out=$1
say() { echo "kqhal-vm: mtd-utils: $*"; }
now() { cut -d' ' -f1 /proc/uptime; }

say "$(/usr/sbin/nandwrite --version | head -1) from $(now) s"
layout=$(/tests/kqhal_vm_tests --mtd-utils-layout) || { say "no layout"; exit 1; }
eval "$layout"
# The board's chip goes (the capture has it); its partition parser takes
# the comparison's list when loaded again.
rmmod nandsim || { say "rmmod nandsim failed"; exit 1; }
rmmod cmdlinepart || { say "rmmod cmdlinepart failed"; exit 1; }
insmod "/lib/modules/$(uname -r)/extra/cmdlinepart.ko" "mtdparts=\"$NAND_CHIP_NAME:$CMP_PARTS\"" ||
  { say "cmdlinepart with the comparison's partitions failed"; exit 1; }
modprobe nandsim "id_bytes=$NAND_ID_BYTES" "badblocks=$CMP_BAD_BLOCKS" "weakblocks=$CMP_WEAK_BLOCKS" \
  "weakpages=$CMP_WEAK_PAGES" "gravepages=$CMP_GRAVE_PAGES" || { say "nandsim with the comparison's faults failed"; exit 1; }
say "$(grep -c '^mtd' /proc/mtd) partitions loaded at $(now) s"
mkdir -p "$out"
/tests/kqhal_vm_tests --mtd-utils "$out" || { say "the comparison could not run"; exit 1; }
say "$(grep -c '"id"' "$out/results.json") pairs run by $(now) s"

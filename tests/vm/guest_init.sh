#!/bin/busybox sh
# The guest's /init: loads the drivers with the hardware of guest.conf,
# waits for the disks, runs the test program, prints its result
# between two marker lines on the serial console and powers off.
/bin/busybox mkdir -p /proc /sys /dev /tmp /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
. /etc/guest.conf

fail() {
  echo "kqhal-vm: setup failed: $*"
  poweroff -f
}
echo "kqhal-vm: kernel $(uname -r) ($(uname -m))"

. /etc/guest_modprobe.sh

# USB first: its enumeration runs on while the other drivers load; the
# mass-storage driver scans at once instead of after its default second.
modprobe ehci-pci || fail ehci-pci
modprobe usb-storage delay_use=0 || fail usb-storage
modprobe mtd || fail mtd
# insmod hands the kernel the text as it stands, whose parser keeps the
# quoted chip name with its spaces together (busybox modprobe would not).
insmod "/lib/modules/$(uname -r)/extra/cmdlinepart.ko" "mtdparts=\"$NAND_CHIP_NAME:$NAND_PARTS\"" ||
  fail cmdlinepart
# nandsim with the faults of guest.conf; $1 lists the blocks marked bad.
load_nandsim() {
  modprobe nandsim "id_bytes=$NAND_ID_BYTES" "badblocks=$1" "weakblocks=$NAND_WEAK_BLOCKS" \
    "gravepages=$NAND_GRAVE_PAGES" "weakpages=$NAND_WEAK_PAGES"
}
load_nandsim "$NAND_BAD_BLOCKS" || fail nandsim
for m in sd_mod sg ahci; do
  modprobe "$m" || fail "$m"
done
modprobe scsi_debug "dev_size_mb=$SCSI_DEBUG_MB" || fail scsi_debug

# USB enumeration and the SCSI scans finish after the modules return:
# wait until a disk hangs under every place guest.conf names. Prints the
# first place without one.
place_without_disk() {
  for place in $GUEST_DISK_LINKS; do
    found=
    for d in /sys/block/sd*; do
      case $(readlink "$d") in *"$place"*) found=1 ;; esac
    done
    [ -n "$found" ] || { echo "$place"; return 0; }
  done
  return 1
}
n=0
while missing=$(place_without_disk); do
  n=$((n + 1))
  [ $n -gt 600 ] && fail "no disk under $missing after 30 s: $(ls /sys/block)"
  sleep 0.05
done
for d in /sys/block/sd*; do echo "kqhal-vm: disk ${d##*/} -> $(readlink "$d")"; done
grep . /proc/mtd | sed 's/^/kqhal-vm: /'

program=/tests/kqhal_vm_tests
echo "kqhal-vm: suites: $($program --gtest_list_tests | grep -v '^ ' | tr -d '.' | tr '\n' ' ')"
echo "kqhal-vm: tests begin at $(cut -d' ' -f1 /proc/uptime) s"
$program --gtest_color=no --gtest_filter='-*AfterReload*'
rc=$?

# Tests named *AfterReload* run in a second process after the NAND driver
# was reloaded with the flash contents put back, as after a restart: the
# kernel attaches the chip anew and its bad-block table holds the blocks
# whose markers are set in the saved image.
if $program --gtest_list_tests --gtest_filter='*AfterReload*' | grep -q '^  '; then
  echo "kqhal-vm: reloading the NAND driver at $(cut -d' ' -f1 /proc/uptime) s"
  $program --save-flash /tmp/flash.img /tmp/flash.bad 15 || fail "saving the flash"
  rmmod nandsim || fail "rmmod nandsim"
  marked=$(cat /tmp/flash.bad)
  load_nandsim "${marked:-$NAND_BAD_BLOCKS}" || fail "reloading nandsim"
  echo "kqhal-vm: marked bad on reload: ${marked:-none}"
  $program --restore-flash /tmp/flash.img || fail "restoring the flash"
  $program --gtest_color=no --gtest_filter='*AfterReload*'
  rc=$((rc | $?))
fi
# The board the suites left, captured and carried out for the host; then,
# where the initramfs carries mtd-utils, the comparison with them, on the
# NAND driver loaded again with a chip of its own; both onto the spare disk.
sh /etc/guest_capture.sh || rc=$((rc | 4))
if [ -x /usr/sbin/nandwrite ]; then
  sh /etc/guest_mtd_utils.sh /tmp/capture/mtd_utils || rc=$((rc | 8))
fi
if [ -d /tmp/capture ]; then
  /tests/kqhal_vm_tests --pack /tmp/capture /dev/vda || rc=$((rc | 4))
  echo "kqhal-vm: capture: packed onto /dev/vda at $(cut -d' ' -f1 /proc/uptime) s"
fi
echo "kqhal-vm: tests end rc=$rc"
poweroff -f

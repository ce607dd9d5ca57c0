#!/bin/busybox sh
# Run by the guest's /init after the suites: the board they left (nandsim
# with its faults, the remap table and the records the suites wrote, the
# four disks) is captured with the kqhal tool as a field engineer captures
# a unit; beside the capture go the tool's own views of the board and the
# differential list of library calls, both run on this real kernel; the lot
# goes onto the spare disk, which the host reads back and replays
# (the vm_replay test; /init packs it after the comparison with mtd-utils,
# guest_mtd_utils.sh, where the guest runs one). Exits non-zero when a step
# fails.
. /etc/guest.conf
. /etc/guest_modprobe.sh
out=/tmp/capture
mkdir -p "$out/guest"
say() { echo "kqhal-vm: capture: $*"; }
now() { cut -d' ' -f1 /proc/uptime; }

# Version announcements for the library to read: the root file system's
# and the application set's (this kernel's command line and version line
# announce nothing of the board's).
echo "rootfs=0x0301 date:Jan 5 2024 time:10:20:30" >/rootfs_ver.txt
mkdir -p /appset/version
echo "appset=0x0107 date:Oct 9 2024 time:16:51:15," >/appset/version/appset_ver.txt

# The spare disk: virtio, so that the library, which looks for /dev/sd and
# /dev/mmcblk nodes, never sees it.
modprobe virtio_pci && modprobe virtio_blk || { say "no virtio disk driver"; exit 1; }
n=0
while [ ! -b /dev/vda ]; do
  n=$((n + 1))
  [ $n -gt 200 ] && { say "no spare disk /dev/vda"; exit 1; }
  sleep 0.05
done

say "begins at $(now) s"
kqhal sim capture "$out/board" --with-data "$KQHAL_VM_CAPTURE_SECTORS" | sed 's/^/kqhal-vm: capture: /'
[ -f "$out/board/board.json" ] || { say "the capture failed"; exit 1; }
say "captured at $(now) s"
# The tool's views before any read that moves the kernel's ECC statistics
# (the replay starts each command from those the capture ended with), the
# library's calls, then the map, whose reads do move them (it shows each
# block's own share).
view() {
  name=$1
  shift
  kqhal --json "$@" >"$out/guest/$name.json" 2>"$out/guest/$name.err"
  echo $? >"$out/guest/$name.code"
}
view disks disks
view nand_info nand info --bbm
view sysinfo_show sysinfo show
view bbm_show bbm show
say "the tool's views at $(now) s"
/tests/kqhal_vm_tests --calls "$out/guest/calls.json" || { say "the library calls failed"; exit 1; }
say "the library calls at $(now) s"
view nand_map nand map
say "the map at $(now) s"

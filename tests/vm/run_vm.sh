#!/bin/bash
# Boots the guest once under software emulation with the hardware of
# guest.conf and writes its serial console to RUN_DIR/serial.log. The disks
# are fresh sparse images in RUN_DIR. qemu is killed after TIMEOUT seconds.
# The emulator, its machine and the console come from arch.sh.
#   run_vm.sh ARCH KERNEL_DIR INITRAMFS RUN_DIR [TIMEOUT]
# Exits with qemu's status (124 on the timeout).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 kdir=$2 initramfs=$3 run=$4 limit=${5:-120}
. "$here/arch.sh"
. "$here/guest.conf"

mkdir -p "$run"
for disk in sata usb; do
  rm -f "$run/$disk.img"
  truncate -s "${DISK_IMAGE_MB}M" "$run/$disk.img"
done
rm -f "$run/large.img"
truncate -s "${KQHAL_VM_LARGE_DISK_GB}G" "$run/large.img"
# The spare disk the guest leaves its captured board on (vm_replay reads it).
rm -f "$run/capture.img"
truncate -s 256M "$run/capture.img"
rm -f "$run/serial.log"
status=0
timeout --kill-after=5 "$limit" "$vm_qemu" "${vm_machine[@]}" -m 512 -smp 1 -nodefaults -display none \
  -no-reboot -serial "file:$run/serial.log" \
  -kernel "$kdir/$vm_boot_file" -initrd "$initramfs" \
  -append "console=$vm_console panic=-1 quiet loglevel=4 rdinit=/init" \
  -device ahci,id=ahci \
  -drive "if=none,id=sata0,format=raw,file=$run/sata.img" \
  -device "ide-hd,bus=ahci.0,drive=sata0,serial=$KQHAL_VM_AHCI_SERIAL" \
  -drive "if=none,id=sata1,format=raw,file=$run/large.img" \
  -device ide-hd,bus=ahci.1,drive=sata1 \
  -device usb-ehci,id=ehci \
  -drive "if=none,id=usb0,format=raw,file=$run/usb.img" \
  -device usb-storage,bus=ehci.0,drive=usb0 \
  -drive "if=none,id=capture,format=raw,file=$run/capture.img" -device virtio-blk-pci,drive=capture || status=$?
exit "$status"

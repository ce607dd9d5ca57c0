#!/bin/bash
# The virtual-machine tier: builds the guest test program, prepares the
# kernel (cached under the build folder; downloads only the first time or
# after a kernel update), assembles the initramfs, boots the guest once and
# judges its serial log. Exits 77 (reported as skipped) without qemu.
#   vm.sh CMAKE BUILD_DIR GUEST_TARGET GUEST_PROGRAM
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin  # modinfo, depmod
here=$(cd "$(dirname "$0")" && pwd)
cmake=$1 build_dir=$2 target=$3 program=$4
if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "vm: SKIPPED: qemu-system-x86_64 is not installed (scripts/setup.sh installs it)"
  exit 77
fi
# With qemu present the tier runs: anything else missing is a setup fault.
for tool in busybox modinfo depmod cpio xz make; do
  command -v "$tool" >/dev/null || { echo "vm: $tool is missing (run scripts/setup.sh)"; exit 1; }
done
cache=$build_dir/vm
run=$cache/run
mkdir -p "$run"
"$cmake" --build "$build_dir" --target "$target" >"$run/build.log" 2>&1 || { cat "$run/build.log"; exit 1; }
kdir=$("$here/prepare_kernel.sh" "$cache") || { echo "vm: preparing the guest kernel failed"; exit 1; }
"$here/make_initramfs.sh" "$kdir" "$program" "$run/initramfs.cpio"
status=0
"$here/run_vm.sh" "$kdir" "$run/initramfs.cpio" "$run" 150 || status=$?
((status == 124)) && echo "vm: the guest did not power off within 150 s"
"$here/check_serial_log.sh" "$run/serial.log"

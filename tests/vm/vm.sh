#!/bin/bash
# The virtual-machine tier: builds the guest test program, prepares the
# kernel (cached under the build folder; downloads only the first time or
# after a kernel update), assembles the initramfs, boots the guest once and
# judges its serial log. Exits 77 (reported as skipped) without qemu. ARCH
# is the build's architecture (amd64 or armhf, see arch.sh): each build
# boots a guest of its own architecture, with its kernel cached in its own
# build folder.
#   vm.sh ARCH CMAKE BUILD_DIR GUEST_TARGET GUEST_PROGRAM GUEST_TOOL
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin  # modinfo, depmod
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 cmake=$2 build_dir=$3 target=$4 program=$5 guest_tool=$6
. "$here/arch.sh"
# No earlier run's capture may stand in for this run's (vm_replay reads it).
rm -f "$build_dir/vm/run/capture.img"
if ! command -v "$vm_qemu" >/dev/null; then
  echo "vm: SKIPPED: $vm_qemu is not installed (scripts/setup.sh installs it)"
  exit 77
fi
# With qemu present the tier runs: anything else missing is a setup fault.
tools=(modinfo depmod cpio xz make readelf "${vm_cross}gcc" "${vm_cross}strip")
[[ $vm_busybox == host ]] && tools+=(busybox)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "vm: $tool is missing (run scripts/setup.sh)"; exit 1; }
done
cache=$build_dir/vm
run=$cache/run
mkdir -p "$run"
"$cmake" --build "$build_dir" --target "$target" >"$run/build.log" 2>&1 || { cat "$run/build.log"; exit 1; }
kdir=$("$here/prepare_kernel.sh" "$arch" "$cache") || { echo "vm: preparing the guest kernel failed"; exit 1; }
"$here/kernel_abi.sh" "$arch" "$kdir" || { echo "vm: compiling the kernel's request numbers failed"; exit 1; }
"$here/make_initramfs.sh" "$arch" "$kdir" "$program" "$run/initramfs.cpio" "$guest_tool"
status=0
"$here/run_vm.sh" "$arch" "$kdir" "$run/initramfs.cpio" "$run" 150 || status=$?
((status == 124)) && echo "vm: the guest did not power off within 150 s"
"$here/check_serial_log.sh" "$run/serial.log"

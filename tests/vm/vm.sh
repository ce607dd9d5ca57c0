#!/bin/bash
# The virtual-machine tier, one guest: prepares the kernel of SERIES
# (kernels.sh; cached under the build folder, downloaded only the first
# time or after a kernel update), assembles the initramfs, boots the guest
# once and judges its serial log. Exits 77 (reported as skipped) without
# qemu, or when KQHAL_VM_KERNELS does not name the series. ARCH is the
# build's architecture (amd64, armhf or armel, see arch.sh): each build
# boots guests of its own architecture, its runs in its build folder,
# BUILD_DIR/vm/SERIES/run, and their kernels cached in KERNEL_CACHE/SERIES
# (BUILD_DIR/vm by default; the armhf and armel builds share one, as they
# boot the same kernels). The guest program and tool are built before
# (vm_programs.sh). The guests of kernels.sh's vm_mtd_utils_series carry
# Debian's mtd-utils too and compare the tool with them after the capture
# (guest_mtd_utils.sh; judged on the host by vm_mtd_utils_SERIES).
#   vm.sh ARCH SERIES BUILD_DIR GUEST_PROGRAM GUEST_TOOL KERNEL_CACHE
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin  # modinfo, depmod
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 series=$2 build_dir=$3 program=$4 guest_tool=$5 kernel_cache=$6/$series
. "$here/arch.sh"
. "$here/kernels.sh"
cache=$build_dir/vm/$series
run=$cache/run
# No earlier run's capture may stand in for this run's (vm_replay reads it).
rm -f "$run/capture.img"
if ! vm_series_chosen; then
  if [[ -n ${KQHAL_VM_KERNELS:-} ]]; then
    echo "vm: SKIPPED: KQHAL_VM_KERNELS=\"$KQHAL_VM_KERNELS\" does not name $series"
  else
    echo "vm: SKIPPED: $arch boots $vm_default_kernels unless KQHAL_VM_KERNELS names $series"
  fi
  exit 77
fi
if ! command -v "$vm_qemu" >/dev/null; then
  echo "vm: SKIPPED: $vm_qemu is not installed (scripts/setup.sh installs it)"
  exit 77
fi
# With qemu present the tier runs: anything else missing is a setup fault.
tools=(modinfo depmod cpio xz zstd make readelf objdump "${vm_cross}gcc" "${vm_cross}strip")
[[ $vm_busybox == host ]] && tools+=(busybox)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "vm: $tool is missing (run scripts/setup.sh)"; exit 1; }
done
[[ -x $program && -x $guest_tool ]] || { echo "vm: the guest program is not built (vm_programs)"; exit 1; }
mkdir -p "$run"
# One build at a time prepares a shared kernel; the others wait and reuse it.
mkdir -p "$kernel_cache"
exec {kernel_lock}>"$kernel_cache/.lock"
flock "$kernel_lock"
kdir=$("$here/prepare_kernel.sh" "$arch" "$series" "$kernel_cache") || { echo "vm: preparing the guest kernel failed"; exit 1; }
echo "vm: $arch guest on Linux $(basename "$kdir") ($vm_suite)"
"$here/kernel_abi.sh" "$arch" "$kdir" || { echo "vm: compiling the kernel's request numbers failed"; exit 1; }
exec {kernel_lock}>&-
mtd_utils=
if [[ $series == "$vm_mtd_utils_series" ]]; then
  mtd_utils=$("$here/prepare_mtd_utils.sh" "$arch" "$series" "$cache") || { echo "vm: preparing mtd-utils failed"; exit 1; }
  echo "vm: mtd-utils of $vm_suite for $arch, to compare the tool with"
fi
"$here/make_initramfs.sh" "$arch" "$kdir" "$program" "$run/initramfs.cpio" "$guest_tool" ${mtd_utils:+"$mtd_utils"}
# A guest takes 20-70 s here; on two cores busy with the other guests and
# builds, several times that.
limit=400
status=0
"$here/run_vm.sh" "$arch" "$kdir" "$run/initramfs.cpio" "$run" "$limit" || status=$?
((status == 124)) && echo "vm: the guest did not power off within $limit s"
"$here/check_serial_log.sh" "$run/serial.log"

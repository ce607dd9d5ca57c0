# shellcheck shell=bash
# The kernel generations the tier boots, one guest each per architecture,
# sourced by its scripts with `series` set to the kernel's series:
#   5.10  Debian 11 (bullseye), the oldest kernel Debian still serves and
#         the nearest to the board's own (no MEMREAD, no dma_alignment)
#   6.1   Debian 12 (bookworm)
#   6.12  Debian 13 (trixie)
# Sets:
#   vm_kernels      every series the tier knows, oldest first
#   vm_suite        the Debian suite that serves the series' kernel
#   vm_apt_sources  the lines of that suite's APT sources (its updates and
#                   its security archive: a supported kernel's fixes come
#                   through them)
#   vm_kernel_make_flags  what out-of-tree module builds add to make for
#                   this series (an array): the machine's compiler may be
#                   older than the one that built the kernel
#   vm_mtd_utils_series  the series whose guests compare the tool with the
#                   suite's mtd-utils (one per architecture, for CI's time):
#                   6.1, bookworm's mtd-utils 2.1.5
#   vm_default_kernels  the series a run boots unless KQHAL_VM_KERNELS
#                   names others: all of them, but for armel 6.1 alone (its
#                   guests boot the armhf build's kernels, which that build
#                   boots in all three generations; the programs differ
#                   only in float ABI, and CI's time is short)
# KQHAL_VM_KERNELS chooses the series a run boots:
#   KQHAL_VM_KERNELS="6.1" ctest --preset default -L vm
vm_kernels="5.10 6.1 6.12"
vm_mtd_utils_series=6.1
vm_default_kernels=$vm_kernels
if [[ ${arch:-} == armel ]]; then vm_default_kernels=6.1; fi
vm_kernel_make_flags=()
case ${series:?} in
  5.10) vm_suite=bullseye ;;
  6.1) vm_suite=bookworm ;;
  6.12)
    vm_suite=trixie
    # Built with GCC 14, whose -fmin-function-alignment GCC 12 lacks: the
    # modules take -falign-functions instead, as kernels built without it
    # do (function alignment is no part of the module ABI). Their BTF
    # (type information for BPF, which pahole would make) is left out, as
    # older headers leave it out without the kernel's vmlinux.
    vm_kernel_make_flags=(CONFIG_CC_HAS_MIN_FUNCTION_ALIGNMENT= CONFIG_DEBUG_INFO_BTF_MODULES=)
    ;;
  *)
    echo "vm: no guest kernel of the series \"$series\" (known: $vm_kernels)" >&2
    exit 1
    ;;
esac
vm_keyring=/usr/share/keyrings/debian-archive-keyring.gpg
vm_apt_sources="deb [signed-by=$vm_keyring] http://deb.debian.org/debian $vm_suite main
deb [signed-by=$vm_keyring] http://deb.debian.org/debian $vm_suite-updates main
deb [signed-by=$vm_keyring] http://deb.debian.org/debian-security $vm_suite-security main"

# Whether the run boots the series (KQHAL_VM_KERNELS, a list of series, or
# the default ones).
vm_series_chosen() {
  local chosen
  for chosen in ${KQHAL_VM_KERNELS:-$vm_default_kernels}; do
    [[ $chosen == "$series" ]] && return 0
  done
  return 1
}

# shellcheck shell=bash
# The one place where the tier's two guests differ, sourced by its scripts
# with `arch` set to the build's architecture (Debian's name for it):
#   amd64  Debian's amd64 kernel under qemu-system-x86_64, the PC's ABI;
#   armhf  Debian's 32-bit ARM "armmp" kernel under qemu-system-arm on the
#          "virt" machine, the board's own ABI (32-bit pointers, so the
#          request records that hold one have other sizes and numbers);
#   armel  the same guest and kernel (Debian's armhf package: an ARMv7
#          kernel runs the programs of both float ABIs, and the guest's are
#          static) with the soft-float build's programs.
# Both machines take the same PCI disks (AHCI, EHCI): virt has a generic
# PCI host built in. Sets:
#   vm_kernel_arch   the Debian architecture of the kernel's packages
#   vm_flavour       the kernel flavour, the suffix of Debian's package names
#   vm_qemu          the emulator
#   vm_machine       its machine, CPU and accelerator options (an array)
#   vm_console       the serial console's device in the guest
#   vm_boot_file     the kernel file qemu boots, in the prepared folder
#   vm_make_flags    what out-of-tree module builds add to make (an array;
#                    the compiler is the machine's, whichever one built the
#                    kernel)
#   vm_cross         the prefix of the build's cross tools (binutils, and
#                    the compiler of the modules)
#   vm_extra_modules modules Debian's kernel of this flavour does not ship,
#                    built from the kernel's source (an array)
#   vm_busybox       where the guest's static busybox comes from: "host"
#                    (/bin/busybox, of busybox-static) or "package" (this
#                    architecture's busybox-static, unpacked with the kernel)
case ${arch:?} in
  amd64)
    vm_kernel_arch=amd64
    vm_flavour=amd64
    vm_qemu=qemu-system-x86_64
    vm_machine=(-accel tcg)
    vm_console=ttyS0
    # The uncompressed kernel, booted through its PVH entry: decompressing
    # under emulation would cost seconds at every boot.
    vm_boot_file=vmlinux
    vm_make_flags=()
    vm_cross=
    vm_extra_modules=(cmdlinepart)
    vm_busybox=host
    ;;
  armhf | armel)
    vm_kernel_arch=armhf
    vm_flavour=armmp
    vm_qemu=qemu-system-arm
    # highmem=off keeps every device below 4 GiB, where a kernel without
    # LPAE finds it.
    vm_machine=(-M virt,highmem=off -cpu cortex-a15 -accel tcg)
    vm_console=ttyAMA0
    # Debian's zImage as shipped, which unpacks itself at boot.
    vm_boot_file=vmlinuz
    # The modules too are built with the build's own compiler: the kernel's
    # build system sets the kernel's float ABI itself.
    vm_cross=arm-linux-gnueabihf-
    if [[ $arch == armel ]]; then vm_cross=arm-linux-gnueabi-; fi
    vm_make_flags=(ARCH=arm "CROSS_COMPILE=$vm_cross")
    vm_extra_modules=(cmdlinepart scsi_debug)
    vm_busybox=package
    ;;
  *)
    echo "vm: no guest for the architecture \"$arch\"" >&2
    exit 1
    ;;
esac
vm_make_flags+=("CC=${vm_cross}gcc")

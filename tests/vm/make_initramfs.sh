#!/bin/bash
# Assembles the guest's initramfs: static busybox, /init with its settings,
# the test program, the kernel's request numbers and record sizes (for the
# ABI test), and the drivers the tests use with every module they depend
# on, indexed by depmod for busybox's modprobe; in the guests that compare
# the tool with mtd-utils, the programs and libraries prepare_mtd_utils.sh
# staged, at their paths. Uncompressed: the kernel unpacks it faster than
# it would decompress it under emulation.
#   make_initramfs.sh ARCH KERNEL_DIR GUEST_PROGRAM OUT_CPIO GUEST_TOOL [MTD_UTILS_ROOT]
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin  # modinfo, depmod
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 kdir=$2 program=$3 out=$4 tool=$5 mtd_utils=${6:-}
. "$here/arch.sh"
release=$(basename "$kdir")
# /lib/modules, or /usr/lib/modules in suites with a merged /usr (trixie).
modules_dir=$kdir/root/lib/modules/$release
[[ -d $modules_dir ]] || modules_dir=$kdir/root/usr/lib/modules/$release
# The drivers /init loads; their dependencies are found below.
drivers=(mtd nandsim scsi_debug sd_mod sg ahci ehci-pci usb-storage)
# The spare disk the capture of the board leaves on (guest_capture.sh).
drivers+=(virtio_pci virtio_blk)
busybox=/bin/busybox
[[ $vm_busybox == package ]] && busybox=$kdir/busybox

stage=$(mktemp -d "${out%/*}/initramfs.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage"/{bin,etc,tests,proc,sys,dev,tmp} "$stage/lib/modules/$release/extra"
cp "$busybox" "$stage/bin/busybox"
# A dynamic executable names its loader: the initramfs has none.
if readelf -l "$busybox" | grep -q 'program interpreter'; then
  echo "make_initramfs: $busybox is not static (install busybox-static)" >&2
  exit 1
fi
cp "$here/guest_init.sh" "$stage/init"
cp "$here/guest.conf" "$stage/etc/guest.conf"
# Without debug sections: the emulated kernel unpacks every byte.
"${vm_cross}strip" --strip-debug -o "$stage/tests/kqhal_vm_tests" "$program"
"${vm_cross}strip" --strip-debug -o "$stage/bin/kqhal" "$tool"
cp "$here/guest_capture.sh" "$stage/etc/guest_capture.sh"
cp "$here/guest_modprobe.sh" "$stage/etc/guest_modprobe.sh"
cp "$here/guest_mtd_utils.sh" "$stage/etc/guest_mtd_utils.sh"
# mtd-utils with its loader and libraries (dynamic programs: the only ones
# in the guest), where the comparison runs.
[[ -z $mtd_utils ]] || cp -a "$mtd_utils/." "$stage/"

# Module files by name (the kernel's, and those built for it; 6.12's come
# xz-compressed, which the guest's busybox cannot load: they go in
# unpacked), then the dependency closure of the driver list. Modules built
# into the kernel (modules.builtin) need no file: /init skips them.
declare -A path_of=() taken=()
while IFS= read -r f; do
  name=${f##*/}
  name=${name%.xz}
  path_of[${name%.ko}]=$f
done < <(find "$modules_dir/kernel" "$kdir/extra" -name '*.ko' -o -name '*.ko.xz')
while IFS= read -r f; do
  name=${f##*/}
  taken[${name%.ko}]=builtin
done <"$modules_dir/modules.builtin"
queue=("${drivers[@]}")
while ((${#queue[@]})); do
  m=${queue[0]}
  queue=("${queue[@]:1}")
  [[ -n ${taken[$m]:-} ]] && continue
  f=${path_of[$m]:-}
  [[ -n $f ]] || { echo "make_initramfs: no module $m in $release" >&2; exit 1; }
  taken[$m]=1
  case $f in
    "$modules_dir"/*) rel=${f#"$modules_dir"/} ;;
    *) rel=extra/${f##*/} ;;
  esac
  rel=${rel%.xz}
  mkdir -p "$stage/lib/modules/$release/${rel%/*}"
  case $f in
    *.xz) xz -dc "$f" >"$stage/lib/modules/$release/$rel" ;;
    *) cp "$f" "$stage/lib/modules/$release/$rel" ;;
  esac
  deps_text=$(modinfo -F depends "$f")
  IFS=, read -ra deps <<<"$deps_text"
  queue+=("${deps[@]}")
done
# The partition parser is loaded by path (see guest_init.sh), not by
# modprobe, so it is not in the driver list.
cp "$kdir/extra/cmdlinepart.ko" "$stage/lib/modules/$release/extra/"
cp "$kdir/kernel_abi.txt" "$stage/etc/kernel_abi.txt"
cp "$modules_dir"/modules.builtin "$modules_dir"/modules.builtin.modinfo "$modules_dir"/modules.order \
  "$stage/lib/modules/$release/"
depmod -b "$stage" "$release"

(cd "$stage" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) >"$out.tmp"
mv "$out.tmp" "$out"

#!/bin/bash
# Assembles the guest's initramfs: static busybox, /init with its settings,
# the test program, and the drivers the tests use with every module they
# depend on, indexed by depmod for busybox's modprobe. Uncompressed: the
# kernel unpacks it faster than it would decompress it under emulation.
#   make_initramfs.sh KERNEL_DIR GUEST_PROGRAM OUT_CPIO
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin  # modinfo, depmod
here=$(cd "$(dirname "$0")" && pwd)
kdir=$1 program=$2 out=$3
release=$(basename "$kdir")
modules_dir=$kdir/root/lib/modules/$release
# The drivers /init loads; their dependencies are found below.
drivers=(mtd nandsim scsi_debug sd_mod sg ahci ehci-pci usb-storage)

stage=$(mktemp -d "${out%/*}/initramfs.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage"/{bin,etc,tests,proc,sys,dev,tmp} "$stage/lib/modules/$release/extra"
cp /bin/busybox "$stage/bin/busybox"
if ldd "$stage/bin/busybox" >/dev/null 2>&1; then
  echo "make_initramfs: /bin/busybox is not static (install busybox-static)" >&2
  exit 1
fi
cp "$here/guest_init.sh" "$stage/init"
cp "$here/guest.conf" "$stage/etc/guest.conf"
# Without debug sections: the emulated kernel unpacks every byte.
strip --strip-debug -o "$stage/tests/kqhal_vm_tests" "$program"

# Module files by name, then the dependency closure of the driver list.
declare -A path_of=() taken=()
while IFS= read -r f; do
  name=${f##*/}
  path_of[${name%.ko}]=$f
done < <(find "$modules_dir/kernel" -name '*.ko')
queue=("${drivers[@]}")
while ((${#queue[@]})); do
  m=${queue[0]}
  queue=("${queue[@]:1}")
  [[ -n ${taken[$m]:-} ]] && continue
  f=${path_of[$m]:-}
  [[ -n $f ]] || { echo "make_initramfs: no module $m in $release" >&2; exit 1; }
  taken[$m]=1
  rel=${f#"$modules_dir"/}
  mkdir -p "$stage/lib/modules/$release/${rel%/*}"
  cp "$f" "$stage/lib/modules/$release/$rel"
  deps_text=$(modinfo -F depends "$f")
  IFS=, read -ra deps <<<"$deps_text"
  queue+=("${deps[@]}")
done
cp "$kdir/cmdlinepart/cmdlinepart.ko" "$stage/lib/modules/$release/extra/"
cp "$modules_dir"/modules.builtin "$modules_dir"/modules.builtin.modinfo "$modules_dir"/modules.order \
  "$stage/lib/modules/$release/"
depmod -b "$stage" "$release"

(cd "$stage" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) >"$out.tmp"
mv "$out.tmp" "$out"

#!/bin/bash
# Writes KERNEL_DIR/kernel_abi.txt: the guest kernel's request numbers and
# record sizes, one "NAME VALUE" line each (hexadecimal), compiled from
# kernel_abi.c by the kernel's build system with the guest kernel's own
# headers, for its architecture. Again only when kernel_abi.c changed.
#   kernel_abi.sh ARCH KERNEL_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 kdir=$2
. "$here/arch.sh"
series=$(basename "$kdir" | cut -d. -f1-2)
. "$here/kernels.sh"
out=$kdir/kernel_abi.txt
[[ -s $out && $out -nt $here/kernel_abi.c ]] && exit 0

release=$(basename "$kdir")
build=$kdir/build/kernel_abi
rm -rf "$build"
mkdir -p "$build"
cp "$here/kernel_abi.c" "$build/"
echo 'obj-m := kernel_abi.o' >"$build/Kbuild"
make -s -C "$kdir/headers/usr/src/linux-headers-$release" M="$build" "${vm_make_flags[@]}" "${vm_kernel_make_flags[@]}" kernel_abi.s >&2
# `.ascii "->NAME #VALUE text"` (ARM) or `.ascii "->NAME $VALUE text"`
# (x86); a request number above 0x7fffffff comes out negative.
lines=()
while read -r name value; do
  lines+=("$(printf '%s 0x%x' "$name" $((value & 0xffffffff)))")
done < <(sed -n 's/^[[:space:]]*\.ascii[[:space:]]*"->\([^ ]*\) [#$]\{0,1\}\(-\{0,1\}[0-9]*\) .*/\1 \2/p' "$build/kernel_abi.s")
((${#lines[@]})) || { echo "kernel_abi: no values in $build/kernel_abi.s" >&2; exit 1; }
printf '%s\n' "${lines[@]}" >"$out.tmp"
mv "$out.tmp" "$out"
rm -rf "$build"

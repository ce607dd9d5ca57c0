#!/bin/bash
# Fetches Debian's current amd64 kernel (the linux-image-amd64 dependency)
# with its modules, unpacks it under CACHE without installing anything, and
# builds the command-line partition parser cmdlinepart.ko, which Debian
# does not ship as a module, from the one source file it needs and the
# matching headers. Idempotent: a release already prepared is reused, and
# with no package lists (no network) the last prepared release is kept.
#   prepare_kernel.sh CACHE
# Prints the prepared release's folder on success.
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin  # dpkg-deb and friends on a user PATH
cache=$(mkdir -p "$1" && cd "$1" && pwd)

# (The awk scripts read to the end: a reader that stops early would end its
# writer with SIGPIPE, a failure under pipefail.)
release=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '/Depends: linux-image-[0-9]/ && !found { sub("linux-image-", "", $2); print $2; found = 1 }')
if [[ -z $release ]]; then
  if [[ -s $cache/current ]]; then
    echo "$cache/$(cat "$cache/current")"
    exit 0
  fi
  echo "prepare_kernel: no linux-image-amd64 in the package lists (run apt-get update)" >&2
  exit 1
fi
dir=$cache/$release
if [[ -e $dir/ready && -s $dir/vmlinux && -s $dir/cmdlinepart/cmdlinepart.ko ]]; then
  echo "$release" >"$cache/current"
  echo "$dir"
  exit 0
fi

version=$(apt-cache show --no-all-versions "linux-image-$release" | awk '/^Version:/ && !found { print $2; found = 1 }')
series=$(echo "$release" | cut -d. -f1-2)            # 6.1
abi=${release%-amd64}                                  # 6.1.0-59
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/root" "$dir/headers" "$dir/cmdlinepart"
(
  cd "$dir/debs"
  apt-get download -q "linux-image-$release" "linux-headers-$release" "linux-headers-$abi-common" \
    "linux-kbuild-$series=$version" "linux-source-$series=$version" 2>&1 |
    { grep -v '^W: Download is performed unsandboxed' || true; } >&2
)
dpkg -x "$dir"/debs/linux-image-"$release"_*.deb "$dir/root"
for deb in "$dir"/debs/linux-headers-*.deb "$dir"/debs/linux-kbuild-*.deb; do
  dpkg -x "$deb" "$dir/headers"
done
# The one source file, streamed out of the source tarball inside the package.
dpkg-deb --fsys-tarfile "$dir"/debs/linux-source-"$series"_*.deb |
  tar -xO "./usr/src/linux-source-$series.tar.xz" |
  tar -xJO "linux-source-$series/drivers/mtd/parsers/cmdlinepart.c" >"$dir/cmdlinepart/cmdlinepart.c"
rm -rf "$dir/debs"

# The headers' Makefile includes the common part by its installed path.
kdir=$dir/headers/usr/src/linux-headers-$release
echo "include $dir/headers/usr/src/linux-headers-$abi-common/Makefile" >"$kdir/Makefile"
echo 'obj-m := cmdlinepart.o' >"$dir/cmdlinepart/Kbuild"
make -s -C "$kdir" M="$dir/cmdlinepart" CONFIG_MTD_CMDLINE_PARTS=m modules >&2 2> >(grep -v 'Skipping BTF' >&2)
test -s "$dir/cmdlinepart/cmdlinepart.ko"

# qemu boots the uncompressed kernel through its PVH entry, which saves
# the decompression under emulation: the xz payload of the bzImage.
image=$dir/root/boot/vmlinuz-$release
payload=$(LC_ALL=C grep -m1 -obUa $'\xfd7zXZ' "$image" | cut -d: -f1)
payload=${payload%%$'\n'*}
# (Through a file: xz stops reading at the end of its stream, which would
# end a pipe's writer with SIGPIPE.)
tail -c +$((payload + 1)) "$image" >"$dir/vmlinux.xz"
xz -dc --single-stream <"$dir/vmlinux.xz" >"$dir/vmlinux"
rm -f "$dir/vmlinux.xz"
test -s "$dir/vmlinux"

touch "$dir/ready"
echo "$release" >"$cache/current"
echo "$dir"

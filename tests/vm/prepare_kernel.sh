#!/bin/bash
# Fetches Debian's current kernel of a series (kernels.sh: the suite that
# serves it) for the architecture's flavour (the linux-image-FLAVOUR
# dependency) with its modules, unpacks it under CACHE without installing
# anything, and builds the modules Debian does not ship for that flavour
# (see arch.sh) from the source files they need and the matching headers.
# Idempotent: a release already prepared is reused, and with no package
# lists (no network) the last prepared release is kept.
#   prepare_kernel.sh ARCH SERIES CACHE
# Prints the prepared release's folder on success.
#
# Every package comes through a private APT setup of the suite and the
# architecture under CACHE (apt-ARCH: its own sources, lists, status file
# and cache), so the machine's sources, architectures and packages stay as
# they are. The kernel's build tools (linux-kbuild) run here, so they are
# the suite's amd64 build; where they need a newer C library than the
# machine's, they run on the suite's own C library, unpacked beside them
# (its loader named on each tool's command line).
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin  # dpkg-deb and friends on a user PATH
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 series=$2
cache=$(mkdir -p "$3" && cd "$3" && pwd)
. "$here/arch.sh"
. "$here/kernels.sh"
host_arch=amd64

. "$here/apt_setup.sh"
host_apt=(env "APT_CONFIG=$(apt_for "$host_arch")")
# (The armel build boots the armhf kernel: vm_kernel_arch.)
guest_apt=(env "APT_CONFIG=$(apt_for "$vm_kernel_arch")")

# The first "Depends:" of the guest's package $1 that starts with $2. (The
# awk scripts read to the end: a reader that stops early would end its
# writer with SIGPIPE, a failure under pipefail.)
dependency() {
  "${guest_apt[@]}" apt-cache depends "$1" 2>/dev/null |
    awk -v p="$2" '$1 == "Depends:" && index($2, p) == 1 && !found { print $2; found = 1 }'
}

release=$(dependency "linux-image-$vm_flavour" linux-image-)
release=${release#linux-image-}
if [[ -z $release ]]; then
  if [[ -s $cache/current ]]; then
    echo "$cache/$(cat "$cache/current")"
    exit 0
  fi
  echo "prepare_kernel: no linux-image-$vm_flavour in $vm_suite for $vm_kernel_arch (no package lists?)" >&2
  exit 1
fi
dir=$cache/$release
# Whether the kernel to boot and every extra module are in place.
complete() {
  local m
  [[ -s $dir/$vm_boot_file ]] || return 1
  for m in "${vm_extra_modules[@]}"; do
    [[ -s $dir/extra/$m.ko ]] || return 1
  done
}
if [[ -e $dir/ready ]] && complete; then
  echo "$release" >"$cache/current"
  echo "$dir"
  exit 0
fi

version=$("${guest_apt[@]}" apt-cache show --no-all-versions "linux-image-$release" |
  awk '/^Version:/ && !found { print $2; found = 1 }')
# The headers name their common part and the build tools of their release
# (linux-headers-6.1.0-59-common, linux-kbuild-6.1; in trixie
# linux-headers-6.12.43+deb13-common, linux-kbuild-6.12.43+deb13).
common=$(dependency "linux-headers-$release" linux-headers-)
kbuild=$(dependency "linux-headers-$release" linux-kbuild-)
[[ -n $common && -n $kbuild ]] || { echo "prepare_kernel: linux-headers-$release names no common part or kbuild" >&2; exit 1; }
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/root" "$dir/headers" "$dir/extra"
guest_packages=("linux-image-$release" "linux-headers-$release" "$common" "linux-source-$series=$version")
[[ $vm_busybox == package ]] && guest_packages+=(busybox-static)
(
  cd "$dir/debs"
  download "${guest_apt[@]}" apt-get download -q "${guest_packages[@]}"
  download "${host_apt[@]}" apt-get download -q "$kbuild=$version"
)
dpkg -x "$dir"/debs/linux-image-"$release"_*.deb "$dir/root"
for deb in "$dir"/debs/linux-headers-*.deb "$dir"/debs/linux-kbuild-*.deb; do
  dpkg -x "$deb" "$dir/headers"
done
if [[ $vm_busybox == package ]]; then
  dpkg -x "$dir"/debs/busybox-static_*.deb "$dir/busybox-root"
  # /bin/busybox, or /usr/bin/busybox in suites with a merged /usr.
  for f in "$dir/busybox-root/bin/busybox" "$dir/busybox-root/usr/bin/busybox"; do
    [[ -f $f ]] && mv "$f" "$dir/busybox"
  done
  rm -rf "$dir/busybox-root"
fi

# Build tools linked against a newer C library than the machine's run on
# the suite's own: its libc6 (and the libraries the tools need) unpacked
# under headers/libc, each tool replaced by a script that starts the real
# one through that loader.
newest_glibc() { objdump -T "$@" 2>/dev/null | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -1; }
mapfile -t tools < <(find "$dir/headers/usr/lib/$kbuild" -type f -perm -u+x -exec sh -c \
  'for f; do head -c4 "$f" | grep -q ELF && echo "$f"; done' _ {} +)
needed=$(newest_glibc "${tools[@]}")
have=$(getconf GNU_LIBC_VERSION | awk '{ print $2 }')
if [[ -n $needed && $(printf '%s\n%s\n' "$needed" "$have" | sort -V | tail -1) != "$have" ]]; then
  libs=(libc6)
  readelf -d "${tools[@]}" 2>/dev/null | grep -q 'libelf.so' && libs+=(libelf1t64)
  readelf -d "${tools[@]}" 2>/dev/null | grep -q 'libz.so' && libs+=(zlib1g)
  readelf -d "${tools[@]}" 2>/dev/null | grep -q 'libzstd.so' && libs+=(libzstd1)
  readelf -d "${tools[@]}" 2>/dev/null | grep -q 'libcrypto.so' && libs+=(libssl3t64)
  (cd "$dir/debs" && download "${host_apt[@]}" apt-get download -q "${libs[@]}")
  libc=$dir/headers/libc
  for p in "${libs[@]}"; do dpkg -x "$dir"/debs/"${p}"_*.deb "$libc"; done
  libdir=$libc/usr/lib/x86_64-linux-gnu
  for tool in "${tools[@]}"; do
    mv "$tool" "$tool.real"
    # (--argv0: a tool that runs its siblings by its own name, as objtool
    # does, sees the name it was started by.)
    printf '#!/bin/sh\nexec %q --library-path %q --argv0 "$0" "$0.real" "$@"\n' "$libdir/ld-linux-x86-64.so.2" \
      "$libdir" >"$tool"
    chmod +x "$tool"
  done
  echo "prepare_kernel: $kbuild needs the C library $needed (the machine's is $have): its tools run on $vm_suite's" >&2
fi

# The source files of each extra module (the first one is the module's
# own), and the configuration symbol that builds it as a module.
module_sources() {
  case $1 in
    cmdlinepart) echo CONFIG_MTD_CMDLINE_PARTS drivers/mtd/parsers/cmdlinepart.c ;;
    scsi_debug) echo CONFIG_SCSI_DEBUG drivers/scsi/scsi_debug.c drivers/scsi/sd.h drivers/scsi/scsi_logging.h ;;
    *) echo "prepare_kernel: no sources known for the module $1" >&2; return 1 ;;
  esac
}
# The files, streamed out of the source tarball inside the package.
members=()
for m in "${vm_extra_modules[@]}"; do
  read -ra sources <<<"$(module_sources "$m")"
  members+=("${sources[@]:1}")
done
mkdir -p "$dir/source"
dpkg-deb --fsys-tarfile "$dir"/debs/linux-source-"$series"_*.deb |
  tar -xO "./usr/src/linux-source-$series.tar.xz" |
  tar -xJ -C "$dir/source" --strip-components=1 "${members[@]/#/linux-source-$series/}"
rm -rf "$dir/debs"

# The headers' Makefile includes the common part by its installed path.
kdir=$dir/headers/usr/src/linux-headers-$release
echo "include $dir/headers/usr/src/$common/Makefile" >"$kdir/Makefile"
for m in "${vm_extra_modules[@]}"; do
  read -ra sources <<<"$(module_sources "$m")"
  build=$dir/build/$m
  mkdir -p "$build"
  for f in "${sources[@]:1}"; do
    cp "$dir/source/$f" "$build/"
  done
  echo "obj-m := $m.o" >"$build/Kbuild"
  make -s -C "$kdir" M="$build" "${vm_make_flags[@]}" "${vm_kernel_make_flags[@]}" "${sources[0]}=m" modules >&2 2> >(grep -v 'Skipping BTF' >&2)
  cp "$build/$m.ko" "$dir/extra/"
done
rm -rf "$dir/source" "$dir/build"

image=$dir/root/boot/vmlinuz-$release
if [[ $vm_boot_file == vmlinux ]]; then
  # The bzImage's payload is the compressed kernel: its place and length
  # are in the boot header (payload_offset at 0x248, payload_length at
  # 0x24c, from the protected-mode code after the setup sectors).
  le32() { od -An -t u4 -j "$1" -N 4 "$image" | tr -d ' '; }
  setup_sects=$(od -An -t u1 -j $((0x1f1)) -N 1 "$image" | tr -d ' ')
  ((setup_sects)) || setup_sects=4
  start=$(((setup_sects + 1) * 512 + $(le32 $((0x248)))))
  # Without the kernel's size, which the build appends to the stream.
  length=$(($(le32 $((0x24c))) - 4))
  # (Through a file: the decompressors stop reading at the end of their
  # stream, which would end a pipe's writer with SIGPIPE.)
  dd if="$image" of="$dir/vmlinux.payload" iflag=skip_bytes,count_bytes skip="$start" count="$length" bs=1M status=none
  case $(od -An -t x1 -N 4 "$dir/vmlinux.payload" | tr -d ' ') in
    fd377a58) xz -dc --single-stream <"$dir/vmlinux.payload" >"$dir/vmlinux" ;;
    28b52ffd) zstd -dcq <"$dir/vmlinux.payload" >"$dir/vmlinux" ;;
    *) echo "prepare_kernel: $image holds a payload neither xz nor zstd" >&2; exit 1 ;;
  esac
  rm -f "$dir/vmlinux.payload"
else
  cp "$image" "$dir/$vm_boot_file"
fi
complete

touch "$dir/ready"
echo "$release" >"$cache/current"
echo "$dir"

#!/bin/bash
# Fetches Debian's current kernel of the architecture's flavour (the
# linux-image-FLAVOUR dependency) with its modules, unpacks it under CACHE
# without installing anything, and builds the modules Debian does not ship
# for that flavour (see arch.sh) from the source files they need and the
# matching headers. Idempotent: a release already prepared is reused, and
# with no package lists (no network) the last prepared release is kept.
#   prepare_kernel.sh ARCH CACHE
# Prints the prepared release's folder on success.
#
# The packages of another architecture than the machine's come through a
# private APT setup under CACHE/apt (its own architecture, lists, status
# file and cache), so the machine's architectures and packages stay as
# they are. Only the kernel's build tools (linux-kbuild) are the machine's
# own: they run here.
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin  # dpkg-deb and friends on a user PATH
here=$(cd "$(dirname "$0")" && pwd)
arch=$1
cache=$(mkdir -p "$2" && cd "$2" && pwd)
. "$here/arch.sh"

# apt-get and apt-cache for the guest's packages: the machine's own, or
# the private setup (its lists refreshed when the machine's were).
guest_apt=()
if ((vm_private_apt)); then
  apt_dir=$cache/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
  touch "$apt_dir/status"
  cat >"$apt_dir/apt.conf" <<EOF
APT::Architecture "$vm_kernel_arch";
APT::Architectures { "$vm_kernel_arch"; };
Dir::State "$apt_dir";
Dir::State::Lists "$apt_dir/lists";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir";
Dir::Cache::archives "$apt_dir/archives";
EOF
  guest_apt=(env "APT_CONFIG=$apt_dir/apt.conf")
  if [[ ! -e $apt_dir/updated || /var/lib/apt/lists -nt $apt_dir/updated ]]; then
    if "${guest_apt[@]}" apt-get -q update >"$apt_dir/update.log" 2>&1; then
      touch "$apt_dir/updated"
    else
      echo "prepare_kernel: apt-get update for $vm_kernel_arch failed (see $apt_dir/update.log)" >&2
    fi
  fi
fi

# Without the apt-get warning that root downloads unsandboxed.
download() {
  "$@" 2>&1 | { grep -v '^W: Download is performed unsandboxed' || true; } >&2
}

# (The awk scripts read to the end: a reader that stops early would end its
# writer with SIGPIPE, a failure under pipefail.)
release=$("${guest_apt[@]}" apt-cache depends "linux-image-$vm_flavour" 2>/dev/null |
  awk '/Depends: linux-image-[0-9]/ && !found { sub("linux-image-", "", $2); print $2; found = 1 }')
if [[ -z $release ]]; then
  if [[ -s $cache/current ]]; then
    echo "$cache/$(cat "$cache/current")"
    exit 0
  fi
  echo "prepare_kernel: no linux-image-$vm_flavour for $vm_kernel_arch in the package lists (run apt-get update)" >&2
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
series=$(echo "$release" | cut -d. -f1-2)            # 6.1
abi=${release%-"$vm_flavour"}                          # 6.1.0-59
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/root" "$dir/headers" "$dir/extra"
guest_packages=("linux-image-$release" "linux-headers-$release" "linux-headers-$abi-common"
  "linux-source-$series=$version")
[[ $vm_busybox == package ]] && guest_packages+=(busybox-static)
(
  cd "$dir/debs"
  download "${guest_apt[@]}" apt-get download -q "${guest_packages[@]}"
  download apt-get download -q "linux-kbuild-$series=$version"
)
dpkg -x "$dir"/debs/linux-image-"$release"_*.deb "$dir/root"
for deb in "$dir"/debs/linux-headers-*.deb "$dir"/debs/linux-kbuild-*.deb; do
  dpkg -x "$deb" "$dir/headers"
done
if [[ $vm_busybox == package ]]; then
  dpkg -x "$dir"/debs/busybox-static_*.deb "$dir/busybox-root"
  mv "$dir/busybox-root/bin/busybox" "$dir/busybox"
  rm -rf "$dir/busybox-root"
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
echo "include $dir/headers/usr/src/linux-headers-$abi-common/Makefile" >"$kdir/Makefile"
for m in "${vm_extra_modules[@]}"; do
  read -ra sources <<<"$(module_sources "$m")"
  build=$dir/build/$m
  mkdir -p "$build"
  for f in "${sources[@]:1}"; do
    cp "$dir/source/$f" "$build/"
  done
  echo "obj-m := $m.o" >"$build/Kbuild"
  make -s -C "$kdir" M="$build" "${vm_make_flags[@]}" "${sources[0]}=m" modules >&2 2> >(grep -v 'Skipping BTF' >&2)
  cp "$build/$m.ko" "$dir/extra/"
done
rm -rf "$dir/source" "$dir/build"

image=$dir/root/boot/vmlinuz-$release
if [[ $vm_boot_file == vmlinux ]]; then
  # The xz payload of the bzImage is the uncompressed kernel.
  payload=$(LC_ALL=C grep -m1 -obUa $'\xfd7zXZ' "$image" | cut -d: -f1)
  payload=${payload%%$'\n'*}
  # (Through a file: xz stops reading at the end of its stream, which would
  # end a pipe's writer with SIGPIPE.)
  tail -c +$((payload + 1)) "$image" >"$dir/vmlinux.xz"
  xz -dc --single-stream <"$dir/vmlinux.xz" >"$dir/vmlinux"
  rm -f "$dir/vmlinux.xz"
else
  cp "$image" "$dir/$vm_boot_file"
fi
complete

touch "$dir/ready"
echo "$release" >"$cache/current"
echo "$dir"

#!/bin/bash
# Fetches Debian's mtd-utils of the series' suite for the guest's programs'
# architecture, with the shared libraries its programs load, through the
# tier's private APT setup (apt_setup.sh), and unpacks them with dpkg -x:
# nothing is installed on the host. Stages under CACHE the files the guest's
# initramfs takes, at their paths in the packages: the four programs the
# comparison runs (nandwrite, nanddump, flash_erase, mtdinfo), the program
# interpreter they name and every library `readelf -d` names, followed
# through the libraries' own needs. Idempotent: a version already staged is
# reused, and without package lists (no network) the last staged one.
#   prepare_mtd_utils.sh ARCH SERIES CACHE
# Prints the staged folder (a root to copy into the initramfs) on success.
set -euo pipefail
export PATH=$PATH:/usr/sbin:/sbin  # dpkg-deb on a user PATH
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 series=$2
cache=$(mkdir -p "$3" && cd "$3" && pwd)
. "$here/kernels.sh"
. "$here/apt_setup.sh"
programs=(nandwrite nanddump flash_erase mtdinfo)
# The programs are of the build's own architecture (armel's on the armhf
# kernel too: an ARMv7 kernel runs both float ABIs).
apt=(env "APT_CONFIG=$(apt_for "$arch")")

version=$("${apt[@]}" apt-cache show --no-all-versions mtd-utils 2>/dev/null |
  awk '/^Version:/ && !found { print $2; found = 1 }')
if [[ -z $version ]]; then
  if [[ -s $cache/mtd-utils-current ]]; then
    echo "$cache/$(cat "$cache/mtd-utils-current")/guest"
    exit 0
  fi
  echo "prepare_mtd_utils: no mtd-utils in $vm_suite for $arch (no package lists?)" >&2
  exit 1
fi
name=mtd-utils-$arch-${version#*:}
dir=$cache/$name
if [[ -e $dir/ready ]]; then
  echo "$name" >"$cache/mtd-utils-current"
  echo "$dir/guest"
  exit 0
fi
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/root" "$dir/guest"
# The package and what it depends on (the C library and the compression
# and UUID libraries some of its programs use), first alternatives only.
mapfile -t packages < <("${apt[@]}" apt-cache depends mtd-utils 2>/dev/null |
  awk '$1 == "Depends:" && $2 !~ /^</ { print $2 }')
packages=(mtd-utils "${packages[@]}")
(cd "$dir/debs" && download "${apt[@]}" apt-get download -q "${packages[@]}")
for deb in "$dir"/debs/*.deb; do dpkg -x "$deb" "$dir/root"; done
rm -rf "$dir/debs"

# $1, an absolute path in the unpacked packages, with every symbolic link
# on the way followed inside them: prints the file's path under root/.
resolve() {
  local path=$1 hops=0 target
  while [[ -L $dir/root$path ]]; do
    ((++hops > 16)) && { echo "prepare_mtd_utils: $path: too many links" >&2; return 1; }
    target=$(readlink "$dir/root$path")
    [[ $target == /* ]] || target=$(dirname "$path")/$target
    path=$target
  done
  [[ -f $dir/root$path ]] || return 1
  echo "$path"
}
# Copies the file at absolute path $1 (its link followed) to the same path
# in the staged root.
stage() {
  local real
  real=$(resolve "$1") || { echo "prepare_mtd_utils: $1 is not in the packages" >&2; return 1; }
  mkdir -p "$dir/guest$(dirname "$1")"
  cp "$dir/root$real" "$dir/guest$1"
}
# The library directories of the architecture in the packages.
mapfile -t libdirs < <(cd "$dir/root" && find lib usr/lib -mindepth 1 -maxdepth 1 -type d -name '*-linux-gnu*' 2>/dev/null)
queue=()
for p in "${programs[@]}"; do
  stage "/usr/sbin/$p"
  queue+=("$dir/guest/usr/sbin/$p")
  interpreter=$(readelf -l "$dir/guest/usr/sbin/$p" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
  [[ -z $interpreter || -e $dir/guest$interpreter ]] || stage "$interpreter"
done
# Every library named, where the loader looks for it (the architecture's
# library directories), and the libraries those name.
while ((${#queue[@]})); do
  f=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r lib; do
    found=
    for d in "${libdirs[@]}"; do
      if [[ -e $dir/guest/$d/$lib ]]; then found=1; break; fi
      if resolve "/$d/$lib" >/dev/null; then
        stage "/$d/$lib"
        queue+=("$dir/guest/$d/$lib")
        found=1
        break
      fi
    done
    [[ -n $found ]] || { echo "prepare_mtd_utils: ${f##*/} needs $lib, which no package of ${packages[*]} holds" >&2; exit 1; }
  done < <(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done
rm -rf "$dir/root"
touch "$dir/ready"
echo "$name" >"$cache/mtd-utils-current"
echo "$dir/guest"

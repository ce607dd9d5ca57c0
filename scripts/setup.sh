#!/usr/bin/env bash
# Installs the Debian packages kqhal needs:
#   bash scripts/setup.sh demo   what building the library and its demo needs;
#   bash scripts/setup.sh        that, plus what the test tiers and the
#                                benchmarks need (the same as "test").
# Installs only the packages that are missing and upgrades no package already
# present. Installing needs root: run as root, or as a user with sudo, through
# which the script then runs itself again; with nothing missing it needs
# neither. A package manager already running is waited for.
set -euo pipefail

mode=${1:-test}
# The tool parses its command line with CLI11 and writes JSON (and the
# simulated board its description) with nlohmann-json.
demo_packages=(cmake ninja-build g++ libcli11-dev nlohmann-json3-dev)
test_packages=(
  pkg-config binutils util-linux
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # The tool's tests check its SVG pictures with xmllint, and render its
  # unit report in headless Chromium.
  libxml2-utils chromium
  zlib1g-dev clang libclang-rt-14-dev
  # The virtual-machine tier: the emulators of its two guests (the PC's and
  # the board's 32-bit ARM), the guest's busybox, the initramfs and module
  # tools (zstd unpacks 6.12's kernel), and a compiler for the modules the
  # guest kernels lack. Without
  # --no-install-recommends (install_missing) qemu-system-arm would pull in
  # a desktop stack and upgrade unrelated libraries.
  qemu-system-x86 qemu-system-arm busybox-static cpio kmod xz-utils zstd make gcc
)
# The 32-bit ARM tiers: the cross compilers of both float ABIs (hard-float
# armhf, soft-float armel) and the user-mode emulator, when available.
optional_packages=(g++-arm-linux-gnueabihf g++-arm-linux-gnueabi qemu-user)

case "$mode" in
  demo) required=("${demo_packages[@]}"); optional=() ;;
  test) required=("${demo_packages[@]}" "${test_packages[@]}"); optional=("${optional_packages[@]}") ;;
  *) echo "usage: bash scripts/setup.sh [demo|test]" >&2; exit 2 ;;
esac

lock_wait_seconds=600

# Prints those of the named packages that are not installed, one a line.
missing_of() {
  local p
  for p in "$@"; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || echo "$p"
  done
}

# apt-get update, waiting while another apt holds the package lists' lock
# (DPkg::Lock::Timeout covers the dpkg lock only, not that one).
update_lists() {
  local deadline=$((SECONDS + lock_wait_seconds)) errors
  while true; do
    if errors=$(apt-get -q update 2>&1 >/dev/null); then
      return 0
    fi
    if ! grep -q "Could not get lock" <<<"$errors" || [ "$SECONDS" -ge "$deadline" ]; then
      echo "$errors" >&2
      return 1
    fi
    echo "setup: waiting for the package manager's lock"
    sleep 5
  done
}

# Installs the named packages that are missing; upgrades none already present.
install_missing() {
  DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout="$lock_wait_seconds" \
    install --no-upgrade --no-install-recommends "$@"
}

mapfile -t missing < <(missing_of "${required[@]}")
mapfile -t missing_optional < <(missing_of "${optional[@]}")
if [ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ]; then
  echo "setup: every package the $mode setup needs is installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    all_missing=("${missing[@]}" "${missing_optional[@]}")
    echo "setup: installing ${all_missing[*]} needs root; running through sudo"
    exec sudo -- bash "$(readlink -f "${BASH_SOURCE[0]}")" "$mode"
  fi
  if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: not root and no sudo: the 32-bit ARM tiers' tools (${missing_optional[*]}) stay missing; those tiers will be skipped"
    exit 0
  fi
  echo "setup: installing ${missing[*]} needs root, and sudo is not installed: run this as root" >&2
  exit 1
fi

update_lists
if [ ${#missing[@]} -gt 0 ]; then
  install_missing "${missing[@]}"
fi
if [ ${#missing_optional[@]} -gt 0 ]; then
  install_missing "${missing_optional[@]}" ||
    echo "setup: the 32-bit ARM tiers' tools are not installable here; those tiers will be skipped"
fi

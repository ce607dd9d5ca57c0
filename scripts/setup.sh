#!/usr/bin/env bash
# Installs what building, testing and benchmarking kqhal needs on a fresh
# Debian machine. Run as root (or through sudo).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  binutils util-linux
)
# The 32-bit ARM tier: cross compiler and user-mode emulator, when available.
optional=(g++-arm-linux-gnueabihf qemu-user)
if [ "${KQHAL_SKIP_APT:-0}" != 1 ]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${packages[@]}"
  apt-get install -y -q --no-install-recommends "${optional[@]}" ||
    echo "setup: the 32-bit ARM tier's tools are not installable here; that tier will be skipped"
fi

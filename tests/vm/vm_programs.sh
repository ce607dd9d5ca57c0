#!/bin/bash
# Builds the guest's test program and tool once for every guest of the
# tier (vm.sh boots them, several at a time under ctest -j). Exits 77
# (skipped) without qemu, as the guests do.
#   vm_programs.sh ARCH CMAKE BUILD_DIR TARGET
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=$1 cmake=$2 build_dir=$3 target=$4
. "$here/arch.sh"
if ! command -v "$vm_qemu" >/dev/null; then
  echo "vm: SKIPPED: $vm_qemu is not installed (scripts/setup.sh installs it)"
  exit 77
fi
mkdir -p "$build_dir/vm"
"$cmake" --build "$build_dir" --target "$target" >"$build_dir/vm/build.log" 2>&1 || { cat "$build_dir/vm/build.log"; exit 1; }

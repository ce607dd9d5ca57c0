#!/usr/bin/env bash
# Builds kqhal and runs every test tier:
#   unit   - on the simulated board, always;
#   linux  - on the real kernel (loop devices, the real shell); its tests
#            skip themselves, saying why, without root or loop devices;
#   vm     - the library in qemu guests on Debian's amd64 kernels of three
#            generations (5.10, 6.1, 6.12; KQHAL_VM_KERNELS chooses), against
#            their MTD and storage drivers (skipped without qemu-system-x86);
#   armhf  - the unit tier cross-built for 32-bit ARM under qemu-arm, and
#            the vm tier on Debian's 32-bit ARM kernels (the board's ABI)
#            under qemu-system-arm, when the cross compiler and qemu-user
#            are installed;
#   armel  - the same for the soft-float ABI: its unit tier under qemu-arm,
#            its vm tier's programs on the same 32-bit ARM kernel (6.1
#            unless KQHAL_VM_KERNELS names more);
# the unit and linux tiers once more under AddressSanitizer (with its leak
# checker) and UBSan; the thread tests under ThreadSanitizer; and every fuzz
# target for a few seconds from its seed corpus, when clang's libFuzzer is
# installed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# Each stage prints its title, and what the one before it took, so a run's
# log shows where its time went.
stage_name= stage_start=$SECONDS
stage() {
  [ -z "$stage_name" ] || echo "== $stage_name took $((SECONDS - stage_start)) s"
  stage_name=$1 stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

stage "default build: all tiers"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"

stage "sanitize build: unit and linux tiers"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$jobs"
ctest --preset sanitize -j"$jobs"

stage "tsan build: the thread tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
# ThreadSanitizer stops with "unexpected memory mapping" where the kernel
# randomises mmap with more than 28 bits. The tests turn randomisation off
# for themselves where the system lets them (tests/threads/without_aslr.sh);
# where that is refused and we may, the setting is lowered for the run.
rnd_bits=/proc/sys/vm/mmap_rnd_bits
saved_rnd_bits=
if [ -w "$rnd_bits" ] && [ "$(cat "$rnd_bits")" -gt 28 ] && ! setarch "$(uname -m)" -R true 2>/dev/null; then
  saved_rnd_bits=$(cat "$rnd_bits")
  echo 28 >"$rnd_bits"
  trap 'echo "$saved_rnd_bits" >"$rnd_bits"' EXIT
fi
ctest --preset tsan -j"$jobs"
if [ -n "$saved_rnd_bits" ]; then
  echo "$saved_rnd_bits" >"$rnd_bits"
  trap - EXIT
fi

# The board's two possible float ABIs: hard-float (armhf) and soft-float
# (armel), each with its own cross compiler.
for abi in armhf:arm-linux-gnueabihf armel:arm-linux-gnueabi; do
  preset=${abi%%:*} triplet=${abi#*:}
  if command -v "$triplet-g++" >/dev/null && command -v qemu-arm >/dev/null; then
    stage "$preset build: unit tier under qemu-arm, vm tier on the 32-bit ARM kernel"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
    ctest --preset "$preset" -j"$jobs"
  else
    echo "== $preset tier skipped: $triplet-g++ or qemu-arm is not installed"
  fi
done

if command -v clang++ >/dev/null; then
  stage "fuzz build: every parser of outside input, from its seeds"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j"$jobs"
  ctest --preset fuzz -j"$jobs"
else
  echo "== fuzz targets skipped: clang is not installed"
fi
stage ""
echo "== every stage: $SECONDS s"

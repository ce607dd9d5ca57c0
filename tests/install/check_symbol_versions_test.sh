#!/usr/bin/env bash
# The symbol-version check refuses what would not load on an old C library:
# each row builds a small shared library with the build's own C compiler and
# flags of the library (64-bit file offsets) and expects the check to pass,
# or to fail naming the symbol and version that the row plants.
# usage: check_symbol_versions_test.sh CC READELF CEILING
set -euo pipefail
cc=$1 readelf=$2 ceiling=$3
check=$(dirname "$0")/check_symbol_versions.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# what is planted|what the check must say ("" = it passes)|the fixture's code
rows=(
  "no newer call||int f(int fd) { return close(fd); }"
  "fcntl with 64-bit offsets (fcntl64)|fcntl64|int f(int fd) { return fcntl(fd, F_GETFL); }"
  "clock_gettime bound to its librt version|clock_gettime@GLIBC_2.4|__asm__(\".symver clock_gettime,clock_gettime@GLIBC_2.4\"); int f(struct timespec* ts) { return clock_gettime(CLOCK_MONOTONIC, ts); }"
)
for row in "${rows[@]}"; do
  IFS='|' read -r what expected code <<<"$row"
  printf '#include <fcntl.h>\n#include <time.h>\n#include <unistd.h>\n%s\n' "$code" >"$work/fixture.c"
  if ! "$cc" -D_GNU_SOURCE -D_FILE_OFFSET_BITS=64 -shared -fPIC -o "$work/libfixture.so" "$work/fixture.c" 2>"$work/cc.log"; then
    echo "FAIL: $what: the fixture does not build:"; cat "$work/cc.log"; status=1; continue
  fi
  if out=$(bash "$check" "$readelf" "$work/libfixture.so" "$ceiling" 2>&1); then
    if [ -n "$expected" ]; then
      echo "FAIL: $what: passed the check: $out"; status=1
    else
      echo "ok: $what: $out"
    fi
  elif [ -z "$expected" ]; then
    echo "FAIL: $what: refused: $out"; status=1
  elif [[ $out != *"$expected"* ]]; then
    echo "FAIL: $what: refused without naming $expected: $out"; status=1
  else
    echo "ok: $what: $out"
  fi
done
exit "$status"

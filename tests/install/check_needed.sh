#!/usr/bin/env bash
# Checks the shared libraries a shared library needs at run time (its
# NEEDED entries): each must match one of the allowed patterns, and the C
# library must be among them (so that an unreadable listing cannot pass).
# usage: check_needed.sh READELF LIBRARY PATTERN...
set -euo pipefail
readelf=$1 library=$2
shift 2
mapfile -t needed < <("$readelf" -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
status=0
found_libc=0
for name in "${needed[@]}"; do
  [ "$name" = libc.so.6 ] && found_libc=1
  allowed=0
  for pattern in "$@"; do
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    if [[ $name == $pattern ]]; then allowed=1; fi
  done
  if [ "$allowed" = 0 ]; then
    echo "$library needs $name, which is not allowed (allowed: $*)"
    status=1
  fi
done
if [ "$found_libc" = 0 ]; then
  echo "$library: no NEEDED entry for libc.so.6 (entries: ${needed[*]:-none})"
  status=1
fi
[ "$status" = 0 ] && echo "$library needs: ${needed[*]}"
exit "$status"

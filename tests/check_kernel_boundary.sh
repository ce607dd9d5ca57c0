#!/usr/bin/env bash
# Fails when an object of the library outside the kernel boundary references
# one of the raw platform calls that only src/os/ may make.
set -u
nm=$1
objects=$2
forbidden='^(open|open64|read|write|lseek|lseek64|ioctl|readlink|access|stat|stat64|fopen|fopen64|popen|clock_gettime|memalign|malloc|posix_memalign)$'
status=0
IFS=';' read -ra list <<<"$objects"
for obj in "${list[@]}"; do
  case "$obj" in */os/*) continue ;; esac
  hits=$("$nm" -u "$obj" | awk '{print $2}' | sed 's/@.*//' | grep -E "$forbidden")
  if [ -n "$hits" ]; then
    echo "$obj calls the platform directly: $hits"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "checked ${#list[@]} objects: only the kernel boundary calls the platform"
exit $status

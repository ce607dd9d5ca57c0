#!/usr/bin/env bash
# Runs a program with address-space randomisation turned off (setarch -R),
# or as it is where the system refuses that (a container whose seccomp
# profile forbids the personality change): the launcher of the test
# binaries in a ThreadSanitizer build (see tests/CMakeLists.txt).
# usage: without_aslr.sh PROGRAM [ARGS...]
set -u
arch=$(uname -m)
if command -v setarch >/dev/null && setarch "$arch" -R true 2>/dev/null; then
  exec setarch "$arch" -R "$@"
fi
exec "$@"

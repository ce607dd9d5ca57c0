# shellcheck shell=sh
# Sourced by the guest's /init and its capture: modprobe, except for a
# driver built into the kernel (modules.builtin, as the 32-bit ARM 5.10
# kernel has the MTD core): the busybox of older suites does not read that
# list and would look for the driver's file.
modprobe() {
  if grep -q -e "/$1.ko\$" -e "/$(echo "$1" | tr - _).ko\$" "/lib/modules/$(uname -r)/modules.builtin"; then
    return 0
  fi
  /bin/busybox modprobe "$@"
}

#!/usr/bin/env bash
# Checks what a shared library needs of the C library by symbol version:
# the library loads on a C library as old as CEILING (GLIBC_2.7, say) only
# when every version it needs (its .gnu.version_r section) is CEILING or
# older. Also refuses the calls that an old C library did not hold itself,
# bound to an old version: C libraries from 2.34 on took in librt's,
# libpthread's and libdl's calls, under a new version and their old ones,
# so binding an old one (clock_gettime@GLIBC_2.4, say) passes the version
# check here and fails to load there, where the call is librt's (the
# library needs no librt, libpthread or libdl). The pthread calls that the
# C library always held (forwarders to libpthread) are allowed.
# Names each offending symbol with its version.
# usage: check_symbol_versions.sh READELF LIBRARY CEILING
set -euo pipefail
readelf=$1 library=$2 ceiling=$3

# "NAME@VERSION" of every undefined versioned symbol, one a line.
mapfile -t bindings < <("$readelf" --dyn-syms -W "$library" |
  awk '$7 == "UND" && $8 ~ /@/ { sub(/@@/, "@", $8); print $8 }' | sort -u)
# The needed version names, from the version needs section only (the
# library's own version definitions are not needs).
mapfile -t versions < <("$readelf" -V -W "$library" |
  awk '/^Version needs section/ { inside = 1; next }
       /^Version .* section/ { inside = 0 }
       inside && /Name:/ { for (i = 1; i < NF; ++i) if ($i == "Name:") print $(i + 1) }' | sort -u)

# Whether version $1 (GLIBC_a.b[.c]) is $ceiling or older.
not_newer() {
  [[ $1 =~ ^GLIBC_[0-9]+(\.[0-9]+)*$ ]] || return 1
  [ "$(printf '%s\n%s\n' "${1#GLIBC_}" "${ceiling#GLIBC_}" | sort -V | tail -n1)" = "${ceiling#GLIBC_}" ]
}
# The symbols bound to version $1, separated by spaces.
symbols_of() {
  local b out=()
  for b in "${bindings[@]}"; do
    [ "${b#*@}" = "$1" ] && out+=("${b%%@*}")
  done
  echo "${out[*]:-none}"
}

status=0
if [ ${#versions[@]} -eq 0 ]; then
  echo "$library: no version needs found (is this a shared library linked against the C library?)"
  status=1
fi
for v in "${versions[@]}"; do
  if ! not_newer "$v"; then
    echo "$library needs $v, newer than $ceiling (or no C library version): $(symbols_of "$v")"
    status=1
  fi
done

# Calls of librt, libpthread and libdl before 2.34; the pthread calls the
# C library itself held.
moved='^(clock_(getres|gettime|settime|nanosleep|getcpuclockid)|timer_[a-z]+|mq_[a-z]+|aio_[a-z0-9]+|lio_listio[0-9]*|shm_(open|unlink)|pthread_[a-z_]+|sem_[a-z]+|dl(open|close|sym|vsym|error|addr|info|mopen))$'
forwarded='^pthread_(mutex_(init|destroy|lock|unlock)|cond_(init|destroy|signal|broadcast|wait|timedwait)|attr_(init|destroy)|self|equal|exit|setcancelstate|setcanceltype)$'
for b in "${bindings[@]}"; do
  name=${b%%@*}
  # (A binding newer than the ceiling is refused above already.)
  if not_newer "${b#*@}" && [[ $name =~ $moved && ! $name =~ $forwarded ]]; then
    echo "$library binds $b: an old C library has no $name, which lived in librt, libpthread or libdl until 2.34"
    status=1
  fi
done
[ "$status" = 0 ] && echo "$library needs ${versions[*]}: none newer than $ceiling"
exit "$status"
